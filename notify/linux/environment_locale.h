#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace velk::notify {

// The ICU locale id for currency formatting: LC_ALL, else LC_MONETARY, else LANG (the
// first that is set and not empty); "en_US" for C, POSIX or nothing.
std::string monetaryLocaleFromEnvironment();

// "de_DE.UTF-8@euro" → "de_DE"; C and POSIX give "en_US".
std::string icuLocaleFromPosix(std::string_view posixLocale);

// Where the compiled notification texts are: VELK_NOTIFY_TEXTS if set, else "texts" beside
// the executable, else "../share/velk/notify/texts" from it.
std::filesystem::path notifyTextsDirectory();

}  // namespace velk::notify
