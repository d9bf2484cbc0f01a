/*
 * Turns locale environment variables into an ordered list of language tags. Each list entry or
 * single value goes through languageTagOfLocale, which strips and checks it, and those it rejects
 * are left out. The list variable is tried first; the single-valued ones are read only when it
 * yields no tag.
 */
#include "common/linux/env_preferred_languages.h"

#include <algorithm>
#include <cctype>

namespace velk {

namespace linux_platform {

std::optional<std::string> languageTagOfLocale(std::string_view locale) {
    // language[_territory][.codeset][@modifier]
    locale = locale.substr(0, locale.find('@'));
    locale = locale.substr(0, locale.find('.'));
    if (locale.empty() || locale == "C" || locale == "POSIX") return std::nullopt;
    std::string tag(locale);
    std::ranges::replace(tag, '_', '-');
    const bool wellFormed = std::ranges::all_of(tag, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '-';
    });
    // front() and back() need a non-empty tag, which the earlier empty() check ensures: ".UTF-8"
    // has already returned there.
    if (!wellFormed || tag.front() == '-' || tag.back() == '-') return std::nullopt;
    return tag;
}

}  // namespace linux_platform

EnvPreferredLanguages::EnvPreferredLanguages(linux_platform::EnvironmentLookup environment)
    : environment_(std::move(environment)) {}

std::vector<std::string> EnvPreferredLanguages::languages() const {
    std::vector<std::string> tags;
    if (auto list = environment_("LANGUAGE")) {
        std::string_view rest = *list;
        while (!rest.empty()) {
            std::size_t colon = rest.find(':');
            if (auto tag = linux_platform::languageTagOfLocale(rest.substr(0, colon))) tags.push_back(std::move(*tag));
            // After the last entry colon is npos, and npos + 1 wraps to 0, which would repeat that
            // entry forever.
            rest = colon == std::string_view::npos ? std::string_view{} : rest.substr(colon + 1);
        }
        if (!tags.empty()) return tags;
    }
    // The locale categories in their order of precedence: the first one set decides,
    // even when it names no language.
    for (std::string_view name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        auto value = environment_(name);
        if (!value || value->empty()) continue;
        if (auto tag = linux_platform::languageTagOfLocale(*value)) tags.push_back(std::move(*tag));
        break;
    }
    return tags;
}

}  // namespace velk
