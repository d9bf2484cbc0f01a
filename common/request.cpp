#include "common/request.h"

#include <algorithm>
#include <charconv>
#include <memory>

#include "common/text.h"
#include "common/url.h"

namespace velk {
namespace {

// Dotted-decimal with four parts; the URL parser has already normalised other IPv4 spellings
// ("127.1", "0x7f.0.0.1") into this form.
bool isIPv4Loopback(std::string_view host) {
    int parts = 0;
    int first = -1;
    const char* cursor = host.data();
    const char* end = host.data() + host.size();
    while (cursor < end) {
        int value = 0;
        auto [next, error] = std::from_chars(cursor, end, value);
        if (error != std::errc() || next == cursor || value < 0 || value > 255) {
            return false;
        }
        if (parts == 0) {
            first = value;
        }
        ++parts;
        cursor = next;
        if (cursor < end) {
            if (*cursor != '.' || parts == 4) {
                return false;
            }
            ++cursor;
            if (cursor == end) {
                return false;
            }
        }
    }
    return parts == 4 && first == 127;
}

bool isLoopbackHost(const std::string& host) {
    const std::string name = text::loweredASCII(host);
    return name == "localhost" || name == "[::1]" || isIPv4Loopback(name);
}

std::string joinedQuery(std::span<const QueryItem> query) {
    std::string joined;
    for (const QueryItem& item : query) {
        if (!joined.empty()) {
            joined += '&';
        }
        joined += service_paths::percentEncode(item.name);
        joined += '=';
        joined += service_paths::percentEncode(item.value);
    }
    return joined;
}

std::optional<std::string> composeURL(const std::string& base, const ServicePath& path,
                                      std::span<const QueryItem> query) {
    std::optional<url::Parts> url = url::parse(base);
    if (!url || !url->host) {
        return std::nullopt;
    }
    std::string host = *url->host;
    if (url->zoneId && !host.empty()) {
        host.insert(host.size() - 1, "%25" + *url->zoneId);
    }
    // The text is put together here rather than by the parser, which would rewrite the
    // percent-encoding of the path and query in lower case.
    std::string composed = url->scheme + "://" + host;
    if (url->port) {
        composed += ":" + *url->port;
    }
    // The base is an origin, perhaps with a path prefix; its own query, fragment and
    // credentials are not carried into requests.
    std::string basePath = url->path;
    while (!basePath.empty() && basePath.back() == '/') {
        basePath.pop_back();
    }
    composed += basePath;
    if (path.encoded.empty() || path.encoded.front() != '/') {
        composed += '/';
    }
    composed += path.encoded;
    if (!query.empty()) {
        composed += '?';
        composed += joinedQuery(query);
    }
    // What the parser cannot parse could not be sent either.
    if (!url::parse(composed)) {
        return std::nullopt;
    }
    return composed;
}

}  // namespace

bool isPermittedServiceURL(std::string_view text) {
    const std::optional<url::Parts> url = url::parse(text);
    if (!url || !url->host || url->host->empty()) {
        return false;
    }
    const std::string scheme = text::loweredASCII(url->scheme);
    if (scheme == "https") {
        return true;
    }
    // Plain http carries the bearer token in the clear, so it may never leave the machine.
    return scheme == "http" && isLoopbackHost(*url->host);
}

std::optional<HttpRequest> authorizedRequest(const ContractPorts& ports, const ServicePath& path,
                                             std::span<const QueryItem> query, const RequestPolicy& policy) {
    // The token comes first: without a session not even the address is looked up.
    std::optional<std::string> token = contract::sessionToken(ports);
    if (!token) {
        return std::nullopt;
    }
    std::optional<std::string> base = contract::serviceBaseURL(ports, policy.fallback);
    if (!base) {
        return std::nullopt;
    }
    std::optional<std::string> url = composeURL(*base, path, query);
    if (!url || !isPermittedServiceURL(*url)) {
        return std::nullopt;
    }
    HttpRequest request;
    request.url = std::move(*url);
    request.idleTimeout = policy.timeout;
    contract::authorize(request, *token);
    return request;
}

}  // namespace velk
