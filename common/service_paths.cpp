/*
 * Turns identifiers into percent-encoded request paths. Endpoints that hold an identifier go
 * through join, and those with a literal path through fixed. join encodes the identifier alone, so
 * the slashes of prefix and suffix stay separators. No state is kept between calls.
 */
#include "common/service_paths.h"

#include <algorithm>

namespace velk::service_paths {
namespace {

bool isUnreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

// The high four bits pick the first digit and the low four the second: '/' is 0x2F and gives
// "%2F".
void appendPercentEncoded(std::string& out, unsigned char c) {
    static constexpr char hex[] = "0123456789ABCDEF";
    out += '%';
    out += hex[c >> 4];
    out += hex[c & 0x0F];
}

// Prefix and suffix are copied as they are, so they must already be valid path text. matter("a/b")
// gives "/api/velk/v1/matters/a%2Fb", still one segment after "matters".
ServicePath join(std::string_view prefix, std::string_view identifier, std::string_view suffix = {}) {
    ServicePath path;
    // An encoded byte takes three characters, so this is the longest the path can get.
    path.encoded.reserve(prefix.size() + identifier.size() * 3 + suffix.size());
    path.encoded += prefix;
    path.encoded += encodeSegment(identifier);
    path.encoded += suffix;
    return path;
}

ServicePath fixed(std::string_view path) { return ServicePath{std::string(path)}; }

}  // namespace

// ".." becomes "%2E%2E", while "v1.2" keeps its dot. '%' is encoded as well, so callers pass raw
// identifiers: "%41" would become "%2541".
std::string encodeSegment(std::string_view identifier) {
    // "." and ".." would be removed or climb a level when a URL is normalised, so a segment of
    // dots alone keeps none of them literal.
    const bool onlyDots =
        !identifier.empty() && std::all_of(identifier.begin(), identifier.end(), [](char c) { return c == '.'; });
    std::string out;
    out.reserve(identifier.size() * 3);
    for (char ch : identifier) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c) && !(onlyDots && c == '.')) {
            out += ch;
        } else {
            appendPercentEncoded(out, c);
        }
    }
    return out;
}

// Unlike encodeSegment, this leaves a text of dots alone unchanged. A space becomes "%20", not
// '+'.
std::string percentEncode(std::string_view text) {
    std::string out;
    out.reserve(text.size() * 3);
    for (char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (isUnreserved(c)) {
            out += ch;
        } else {
            appendPercentEncoded(out, c);
        }
    }
    return out;
}

ServicePath turnStream(std::string_view runId) { return join("/api/velk/v1/turns/", runId, "/stream"); }
ServicePath matter(std::string_view matterId) { return join("/api/velk/v1/matters/", matterId); }
ServicePath choices() { return fixed("/api/velk/v1/choices"); }
ServicePath commsCard(std::string_view cardId) { return join("/api/velk/v1/comms/cards/", cardId); }
ServicePath tonight() { return fixed("/api/velk/v1/brain/tonight"); }
ServicePath original(std::string_view originalId) { return join("/api/velk/v1/originals/", originalId); }
ServicePath callerClaims() { return fixed("/api/velk/v1/local/claims"); }
ServicePath folderAsks() { return fixed("/api/velk/v1/local/asks"); }
ServicePath files() { return fixed("/api/velk/v1/files"); }
ServicePath fileContent(std::string_view fileId) { return join("/api/velk/v1/files/", fileId, "/content"); }

}  // namespace velk::service_paths
