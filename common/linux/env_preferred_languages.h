#pragma once

#include "common/linux/environment.h"
#include "common/port/preferred_languages.h"

namespace velk {

// The preferred languages of the locale environment: LANGUAGE (a colon-separated list) when
// it names any, else the first of LC_ALL, LC_MESSAGES and LANG that is set. "C" and "POSIX"
// name no language; "zh_TW.UTF-8" becomes "zh-TW" (codeset and @modifier dropped).
class EnvPreferredLanguages final : public PreferredLanguages {
public:
    explicit EnvPreferredLanguages(linux_platform::EnvironmentLookup environment);
    std::vector<std::string> languages() const override;

private:
    linux_platform::EnvironmentLookup environment_;
};

namespace linux_platform {
// A locale name as a language tag; empty for "C", "POSIX" and names that are no tag.
std::optional<std::string> languageTagOfLocale(std::string_view locale);
}  // namespace linux_platform

}  // namespace velk
