/*
 * Derives the currency locale and the texts folder from the process environment. A variable set to
 * an empty string counts as unset, so the search moves on to the next one.
 */
#include "notify/linux/environment_locale.h"

#include <cstdlib>

#include "common/linux/texts_directory.h"

namespace velk::notify {
namespace {

constexpr std::string_view fallbackLocale = "en_US";

std::optional<std::string> environmentValue(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr || *value == '\0') return std::nullopt;
    return std::string(value);
}

}  // namespace

std::string icuLocaleFromPosix(std::string_view posixLocale) {
    // The suffix is cut before the name is tested, so "C.UTF-8" becomes "C" and gives the
    // fallback.
    std::string_view name = posixLocale.substr(0, posixLocale.find_first_of(".@"));
    if (name.empty() || name == "C" || name == "POSIX") return std::string(fallbackLocale);
    return std::string(name);
}

std::string monetaryLocaleFromEnvironment() {
    for (const char* variable : {"LC_ALL", "LC_MONETARY", "LANG"}) {
        // The first variable with a value decides, even when it is "C": LC_ALL=C gives "en_US"
        // although LANG is "de_DE".
        if (std::optional<std::string> value = environmentValue(variable)) return icuLocaleFromPosix(*value);
    }
    return std::string(fallbackLocale);
}

std::filesystem::path notifyTextsDirectory() { return linux_platform::textsDirectory("VELK_NOTIFY_TEXTS", "notify"); }

}  // namespace velk::notify
