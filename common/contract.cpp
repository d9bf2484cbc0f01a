#include "common/contract.h"

#include <algorithm>
#include <simdjson.h>

#include "common/build_settings.h"
#include "common/identifiers.h"
#include "common/text.h"
#include "common/url.h"

namespace velk::contract {

namespace {

bool isSchemeCharacter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// What a URL may hold after its scheme: unreserved and reserved characters, and "%" with two
// hex digits.
bool isURLRest(std::string_view rest) {
    constexpr std::string_view marks = "-._~!$&'()*+,;=:@/?#[]";
    for (std::size_t i = 0; i < rest.size(); ++i) {
        const char c = rest[i];
        if (c == '%') {
            if (i + 2 >= rest.size() || !isHexDigit(rest[i + 1]) || !isHexDigit(rest[i + 2])) return false;
            i += 2;
        } else if (!isSchemeCharacter(c) && marks.find(c) == std::string_view::npos) {
            return false;
        }
    }
    return true;
}

// Whether `text` parses as an absolute URL, with any scheme, with or without a host. Only a
// text that does not parse counts as no address; an address with a refused scheme or no host
// stays an address (and is refused by the request builder) rather than silently becoming the
// default one, which would send the session to a service the user did not choose.
// libcurl, which reads every URL here, takes only URLs with an authority ("//"), so hostless
// ones ("mailto:x", "localhost:8080", a scheme, a colon and a path) are told by their form:
// a letter, scheme characters, ":" and the characters a URL may hold.
bool parsesAsURL(std::string_view text) {
    if (url::parse(text, url::Schemes::Any)) return true;
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return false;
    const std::string_view scheme = text.substr(0, colon);
    const bool letterFirst = (scheme[0] >= 'a' && scheme[0] <= 'z') || (scheme[0] >= 'A' && scheme[0] <= 'Z');
    return letterFirst && std::ranges::all_of(scheme, isSchemeCharacter) && isURLRest(text.substr(colon + 1));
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
    if (auto settings = groupSettings(ports)) {
        SettingsRead read = settings->readObject(settings_keys::base);
        // An address that cannot be read is not known to be absent: the default might be a
        // service the user never chose, so there is no address at all.
        if (read.unreadable) return std::nullopt;
        const auto* text = read.value ? read.value->get<std::string>() : nullptr;
        if (text && parsesAsURL(*text)) return *text;
    }
    if (fallback == AddressFallback::BuiltInDefault) return std::string(build::defaultServiceAddress);
    return std::nullopt;
}

void authorize(HttpRequest& request, std::string_view token) {
    std::erase_if(request.headers, [](const HttpHeader& header) { return text::equalsIgnoringASCIICase(header.first, "Authorization"); });
    request.headers.emplace_back("Authorization", "Bearer " + std::string(token));
}

}  // namespace velk::contract
