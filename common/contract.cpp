#include "common/contract.h"

#include <algorithm>
#include <simdjson.h>

#include "common/identifiers.h"
#include "common/text.h"

namespace velk::contract {

std::optional<std::filesystem::path> groupContainerURL(const ContractPorts& ports) {
    return ports.storage.containerDirectory(identifiers::applicationGroup());
}

std::optional<std::filesystem::path> avatarURL(const ContractPorts& ports, std::string_view slug) {
    // The slug arrives in a push payload; it must not name a file outside the container.
    if (slug.find('/') != std::string_view::npos || slug.find('\0') != std::string_view::npos) return std::nullopt;
    auto container = groupContainerURL(ports);
    if (!container) return std::nullopt;
    return *container / ("avatar-" + std::string(slug) + ".png");
}

std::optional<Bytes> avatarBytes(const ContractPorts& ports, std::string_view slug) {
    std::optional<std::filesystem::path> path = avatarURL(ports, slug);
    if (!path) return std::nullopt;
    return ports.storage.readSmallFile(*path, avatarLimit);
}

std::unique_ptr<SettingsStore> groupSettings(const ContractPorts& ports) {
    return ports.storage.openSuite(identifiers::applicationGroup());
}

std::optional<std::string> sessionToken(const ContractPorts& ports) {
    const SecretQuery query{identifiers::keychainService(), identifiers::keychainAccount(),
                            identifiers::keychainAccessGroup()};
    auto bytes = ports.secrets.findPassword(query);
    if (!bytes) return std::nullopt;
    std::string token(bytes->begin(), bytes->end());
    if (!simdjson::validate_utf8(token)) return std::nullopt;
    // The token goes verbatim into a header line: a line break would end that line and
    // start another header, and a NUL would cut the credential short.
    if (token.find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return std::nullopt;
    return token;
}

void authorize(HttpRequest& request, std::string_view token) {
    std::erase_if(request.headers, [](const HttpHeader& header) { return text::equalsIgnoringASCIICase(header.first, "Authorization"); });
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
}

}  // namespace velk::contract
