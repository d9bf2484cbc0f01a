#include "common/url.h"

#include <algorithm>
#include <charconv>

#include "common/text.h"

// The syntax check for shared items. It is read by the share on every start, before its
// window, so it is plain code: the share loads no HTTP stack to tell a link from a file.
// It follows the URL parser of the HTTP stack (url::parse) where that parser is strict
// (an authority after "//", a host of host characters, a numeric port) and is as lenient
// as it after the host, where links carry any printable byte (UTF-8 included).
namespace velk::url {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHexDigit(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isSchemeCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '+' || c == '-' || c == '.'; }

// Control characters and the space: no URL holds them unencoded.
bool isJunk(char c) {
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
}

// Letters, digits, "-", ".", "_" and "~": the ASCII of a host name, and of an IPv6 zone.
bool isNameCharacter(char c) { return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// A host name: name characters and the bytes of a non-ASCII (internationalised) name.
bool isHostName(std::string_view host) {
    return !host.empty() &&
           std::ranges::all_of(host, [](char c) { return isNameCharacter(c) || static_cast<unsigned char>(c) >= 0x80; });
}

bool isIPv4(std::string_view text) {
    int parts = 0;
    while (true) {
        const std::size_t dot = text.find('.');
        const std::string_view part = text.substr(0, dot);
        unsigned value = 0;
        const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
        if (part.empty() || part.size() > 3 || error != std::errc{} || end != part.data() + part.size() || value > 255) {
            return false;
        }
        ++parts;
        if (dot == std::string_view::npos) return parts == 4;
        text.remove_prefix(dot + 1);
    }
}

// RFC 4291's text form: eight groups of up to four hex digits, one "::" standing for one or
// more zero groups, the last two groups possibly written as an IPv4 address.
bool isIPv6(std::string_view text) {
    const std::size_t gap = text.find("::");
    if (gap != std::string_view::npos && text.find("::", gap + 1) != std::string_view::npos) return false;
    int groups = 0;
    auto countGroups = [&](std::string_view side, bool lastSide) {
        if (side.empty()) return true;
        while (true) {
            const std::size_t colon = side.find(':');
            const std::string_view group = side.substr(0, colon);
            if (colon == std::string_view::npos && lastSide && group.find('.') != std::string_view::npos) {
                groups += 2;
                return isIPv4(group);
            }
            if (group.empty() || group.size() > 4 || !std::ranges::all_of(group, isHexDigit)) return false;
            ++groups;
            if (colon == std::string_view::npos) return true;
            side.remove_prefix(colon + 1);
        }
    };
    if (gap == std::string_view::npos) return countGroups(text, true) && groups == 8;
    return countGroups(text.substr(0, gap), false) && countGroups(text.substr(gap + 2), true) && groups <= 7;
}

// "[address]" or "[address%25zone]".
bool isIPLiteral(std::string_view host) {
    if (host.size() < 2 || host.front() != '[' || host.back() != ']') return false;
    std::string_view address = host.substr(1, host.size() - 2);
    // The zone as RFC 6874 writes it ("%25eth0") or as it is commonly pasted ("%eth0").
    if (const std::size_t zone = address.find('%'); zone != std::string_view::npos) {
        const std::string_view name = address.substr(address.substr(zone).starts_with("%25") ? zone + 3 : zone + 1);
        if (name.empty() || !std::ranges::all_of(name, isNameCharacter)) return false;
        address = address.substr(0, zone);
    }
    return isIPv6(address);
}

bool isPort(std::string_view port) {
    if (port.empty()) return true;
    unsigned value = 0;
    const auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    return port.size() <= 5 && std::ranges::all_of(port, isDigit) && error == std::errc{} && value <= 65535;
}

// The authority after "//": an optional user part up to the "@", then the host and an
// optional port. Only a file URL may leave the host out.
bool isAuthority(std::string_view authority, bool file) {
    if (const std::size_t at = authority.find('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
    if (authority.empty()) return file;
    std::string_view host = authority;
    std::string_view port;
    if (authority.front() == '[') {
        const std::size_t close = authority.find(']');
        if (close == std::string_view::npos) return false;
        host = authority.substr(0, close + 1);
        const std::string_view after = authority.substr(close + 1);
        if (!after.empty() && after.front() != ':') return false;
        if (!after.empty()) port = after.substr(1);
        return isIPLiteral(host) && isPort(port);
    }
    if (const std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
        host = authority.substr(0, colon);
        port = authority.substr(colon + 1);
    }
    return isHostName(host) && isPort(port);
}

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

// The scheme before the first colon: a letter, then scheme characters.
std::optional<std::string_view> schemeOf(std::string_view text) {
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos || colon == 0) return std::nullopt;
    const std::string_view scheme = text.substr(0, colon);
    if (!isAlpha(scheme.front()) || !std::ranges::all_of(scheme, isSchemeCharacter)) return std::nullopt;
    return scheme;
}

}  // namespace

bool hasHostlessURLForm(std::string_view text) {
    const auto scheme = schemeOf(text);
    return scheme && isURLRest(text.substr(scheme->size() + 1));
}

bool isAbsoluteURL(std::string_view text) {
    if (std::ranges::any_of(text, isJunk)) return false;
    const auto scheme = schemeOf(text);
    // Schemes are short: a colon further in belongs to something else ("a long text: …").
    constexpr std::size_t longestScheme = 40;
    if (!scheme || scheme->size() > longestScheme) return false;
    std::string_view rest = text.substr(scheme->size() + 1);
    if (!rest.starts_with("//")) return false;
    rest.remove_prefix(2);
    const std::string_view authority = rest.substr(0, rest.find_first_of("/?#"));
    return isAuthority(authority, text::equalsIgnoringASCIICase(*scheme, "file"));
}

}  // namespace velk::url
