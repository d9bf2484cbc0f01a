#pragma once

#include <optional>
#include <string>
#include <string_view>

// URL parsing for the core (the service address, the request builder, the shared items).
// parse() is declared here without any parser's headers; its one implementation is the HTTP
// stack's, libcurl's URL API in common/linux/curl_url.cpp, so that every address requested is
// read alike. The checks of a URL's form below are plain code (common/url.cpp), so that a
// program that only tells links from other text does not load the HTTP stack.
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

// Whether `text` is an absolute URL with any scheme and an authority: "scheme://", a host
// (a name, an IPv4 address or a bracketed IPv6 one; only a file URL may leave it out), an
// optional numeric port, then any bytes but control characters and the space. Nothing parse()
// refuses passes, except a file URL naming a host.
bool isAbsoluteURL(std::string_view text);

// Whether `text` has the form of a URL without an authority: a scheme, ":" and only the
// characters a URL may hold, "%" with two hex digits ("mailto:x", "localhost:8080").
bool hasHostlessURLForm(std::string_view text);

}  // namespace velk::url
