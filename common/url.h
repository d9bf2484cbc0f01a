#pragma once

#include <optional>
#include <string>
#include <string_view>

// URL parsing for the core (the service address, the request builder, the shared items).
// Declared here without any parser's headers; the one implementation is libcurl's URL API,
// in common/linux/curl_url.cpp, so that every part of the program reads a URL alike.
namespace velk::url {

enum class Schemes {
    Fetchable,  // only the schemes the HTTP stack can request
    Any,        // any syntactically valid scheme
};

// The parts of an absolute URL as the parser normalises them ("127.1" as "127.0.0.1", an
// IPv6 host in brackets).
struct Parts {
    std::string scheme;
    std::optional<std::string> host;    // none for e.g. "file:///tmp"
    std::optional<std::string> zoneId;  // an IPv6 host's zone, without the "%25"
    std::optional<std::string> port;    // as written; none when the URL names none
    std::string path;
    bool operator==(const Parts&) const = default;
};

// `text` parsed as an absolute URL; nothing when it is not one or holds a NUL.
std::optional<Parts> parse(std::string_view text, Schemes schemes = Schemes::Fetchable);

// Whether `text` parses as an absolute URL with any scheme (holding no NUL).
bool isAbsoluteURL(std::string_view text);

}  // namespace velk::url
