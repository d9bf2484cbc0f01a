#pragma once

#include <filesystem>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>

#include "common/port/preferred_languages.h"

namespace velk::notify {

namespace text_keys {
inline constexpr std::string_view approveCardTitle = "VELK_PUSH_APPROVE_CARD_TITLE";
inline constexpr std::string_view approveCardBody = "VELK_PUSH_APPROVE_CARD_BODY";
inline constexpr std::string_view approveCardCVC = "VELK_PUSH_APPROVE_CARD_CVC";
inline constexpr std::string_view actTitle = "VELK_PUSH_ACT_TITLE";
inline constexpr std::string_view callerClaimFrom = "VELK_PUSH_CALLER_CLAIM_FROM";
inline constexpr std::string_view callerClaimUnknown = "VELK_PUSH_CALLER_CLAIM_UNKNOWN";
}  // namespace text_keys

// The notification texts, kept as ICU resource bundles (one per language, e.g. "en.res",
// "zh_Hant.res") in one folder. The first preferred language with a translation of the key
// wins, else English; a key found nowhere gives the key itself, so a missing text shows.
class LocalizedTexts {
public:
    LocalizedTexts(std::filesystem::path bundleDirectory, const PreferredLanguages& languages)
        : directory_(std::move(bundleDirectory)), languages_(languages) {}

    // The text for `key` with its placeholders filled: each "%@" takes the next argument,
    // "%N$@" the N-th; "%%" is a percent sign.
    std::string localized(std::string_view key, std::initializer_list<std::string_view> arguments = {}) const;

    // The format stored for `key` in the bundle `bundleName` ("en", "zh_Hans", ...).
    std::optional<std::string> format(std::string_view bundleName, std::string_view key) const;

private:
    std::filesystem::path directory_;
    const PreferredLanguages& languages_;
};

// The bundle that serves a language tag: "zh-TW" and "zh-Hant" → "zh_Hant", "zh" and
// "zh-CN" → "zh_Hans", "ja-JP" → "ja".
std::string bundleNameForLanguage(std::string_view languageTag);

// Fills "%@" and "%N$@" placeholders; the arguments are never scanned for placeholders.
std::string fillFormat(std::string_view format, std::initializer_list<std::string_view> arguments);

}  // namespace velk::notify
