#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// Texts kept as compiled ICU resource bundles: one per language ("en.res", "zh_Hant.res", ...)
// in one folder, each a table of keys to texts. The notifications and the share sheet each
// keep such a folder; which bundle serves a user is each one's own rule.
namespace velk::text_bundles {

// The text stored for `key` in the bundle `bundleName` of `directory`, as UTF-8; nothing
// when the folder, the bundle or the key is missing. Only that bundle is read: no fallback
// to a parent locale.
std::optional<std::string> text(const std::filesystem::path& directory, std::string_view bundleName,
                                std::string_view key);

}  // namespace velk::text_bundles
