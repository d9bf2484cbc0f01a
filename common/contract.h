#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/port/app_group.h"
#include "common/port/http_client.h"
#include "common/port/secret_store.h"
#include "common/port/settings_store.h"

// The state shared with the main application: container, settings suite, session item and
// service address. Nothing is cached: every call asks the storage and secret ports afresh.
namespace velk {

// The platform facilities the contract reads; owned by main() or by a test.
struct ContractPorts {
    AppGroupStorage& storage;
    SecretStore& secrets;
};

namespace settings_keys {
inline constexpr std::string_view base = "velk.base";
inline constexpr std::string_view uiLanguage = "velk.ui.language";
inline constexpr std::string_view shareVoices = "velk.share.voices";
inline constexpr std::string_view fileProviderLocal = "velk.fp.local";
inline constexpr std::string_view fileProviderKnownPrefix = "velk.fp.known.";
}  // namespace settings_keys

enum class AddressFallback { BuiltInDefault, None };

namespace contract {

std::optional<std::filesystem::path> groupContainerURL(const ContractPorts& ports);
// Container + "avatar-" + slug + ".png"; empty without a container, and for a slug that
// could leave the container (one holding "/" or NUL).
std::optional<std::filesystem::path> avatarURL(const ContractPorts& ports, std::string_view slug);
// The largest assistant picture read: avatars are small images; a larger file means no
// picture.
inline constexpr std::size_t avatarLimit = 8 << 20;
// The picture at avatarURL when it is a regular file of at most avatarLimit bytes; empty
// when there is none, or it is another kind of file, larger or unreadable.
std::optional<Bytes> avatarBytes(const ContractPorts& ports, std::string_view slug);
// A fresh store object for the group's suite; nullptr when there is no suite and can be none.
std::unique_ptr<SettingsStore> groupSettings(const ContractPorts& ports);
// The session item's data as UTF-8 text, verbatim; empty when missing, not UTF-8, or
// holding a CR, LF or NUL (which a header line cannot carry).
std::optional<std::string> sessionToken(const ContractPorts& ports);
// "velk.base" when it parses as an absolute URL (with any scheme, with or without a host: the
// request builder refuses what it cannot use); else the built-in default or nothing. Nothing
// at all when the suite exists but cannot be read: the address is then unknown, not absent.
std::optional<std::string> serviceBaseURL(const ContractPorts& ports, AddressFallback fallback);
// Sets the one "Authorization" header to "Bearer " + token, replacing any earlier one.
void authorize(HttpRequest& request, std::string_view token);

}  // namespace contract
}  // namespace velk
