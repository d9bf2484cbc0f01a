#include "common/contract.h"

#include <algorithm>
#include <simdjson.h>

#include "common/build_settings.h"
#include "common/identifiers.h"
#include "common/text.h"
#include "common/url.h"

namespace velk::contract {

namespace {

// Whether `text` is an absolute URL with a scheme and a host. Any scheme is accepted here:
// which schemes may actually be requested is the request builder's decision, so an address
// with a refused scheme stays an address (and is refused) rather than silently becoming the
// default one.
bool isAddress(std::string_view text) {
    const std::optional<url::Parts> parts = url::parse(text, url::Schemes::Any);
    return parts && parts->host && !parts->host->empty();
}

}  // namespace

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

std::optional<std::string> serviceBaseURL(const ContractPorts& ports, AddressFallback fallback) {
    std::optional<std::string> address;
    if (auto settings = groupSettings(ports)) {
        auto text = settings->stringForKey(settings_keys::base);
        if (text && isAddress(*text)) address = std::move(text);
    }
    if (!address && fallback == AddressFallback::BuiltInDefault) address = std::string(build::defaultServiceAddress);
    return address;
}

void authorize(HttpRequest& request, std::string_view token) {
    std::erase_if(request.headers, [](const HttpHeader& header) { return text::equalsIgnoringASCIICase(header.first, "Authorization"); });
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
}

}  // namespace velk::contract
