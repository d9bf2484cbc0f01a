#include "common/request.h"

#include "common/curl_url.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <memory>

namespace velk {
namespace {

using url_api::UrlHandle;
using CurlText = url_api::Text;

std::optional<std::string> urlPart(CURLU* url, CURLUPart part, unsigned int flags = 0) {
    return url_api::part(url, part, flags);
}

UrlHandle parseURL(std::string_view text) { return url_api::parse(text); }

std::string lowered(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

// Dotted-decimal with four parts; libcurl has already normalised other IPv4 spellings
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
    const std::string name = lowered(host);
    return name == "localhost" || name == "[::1]" || isIPv4Loopback(name);
}

std::string percentEncoded(std::string_view text) {
    if (text.empty()) {
        return {};  // a length of 0 would make curl_easy_escape measure the text itself
    }
    // curl_easy_escape leaves exactly RFC 3986's unreserved characters as they are.
    CurlText escaped(
        curl_easy_escape(nullptr, text.data(), static_cast<int>(text.size())));
    return escaped ? std::string(escaped.get()) : std::string();
}

std::string joinedQuery(std::span<const QueryItem> query) {
    std::string joined;
    for (const QueryItem& item : query) {
        if (!joined.empty()) {
            joined += '&';
        }
        joined += percentEncoded(item.name);
        joined += '=';
        joined += percentEncoded(item.value);
    }
    return joined;
}

std::optional<std::string> composeURL(const std::string& base, const ServicePath& path,
                                      std::span<const QueryItem> query) {
    UrlHandle url = parseURL(base);
    if (!url) {
        return std::nullopt;
    }
    std::optional<std::string> scheme = urlPart(url.get(), CURLUPART_SCHEME);
    std::optional<std::string> host = urlPart(url.get(), CURLUPART_HOST);
    if (!scheme || !host) {
        return std::nullopt;
    }
    if (std::optional<std::string> zone = urlPart(url.get(), CURLUPART_ZONEID); zone && !host->empty()) {
        host->insert(host->size() - 1, "%25" + *zone);
    }
    // The text is put together here rather than by libcurl, which would rewrite the
    // percent-encoding of the path and query in lower case.
    std::string composed = *scheme + "://" + *host;
    if (std::optional<std::string> port = urlPart(url.get(), CURLUPART_PORT)) {
        composed += ":" + *port;
    }
    // The base is an origin, perhaps with a path prefix; its own query, fragment and
    // credentials are not carried into requests.
    std::string basePath = urlPart(url.get(), CURLUPART_PATH).value_or("");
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
    // What libcurl cannot parse could not be sent either.
    if (!parseURL(composed)) {
        return std::nullopt;
    }
    return composed;
}

}  // namespace

bool isPermittedServiceURL(std::string_view text) {
    UrlHandle url = parseURL(text);
    if (!url) {
        return false;
    }
    const std::string scheme = lowered(urlPart(url.get(), CURLUPART_SCHEME).value_or(""));
    const std::optional<std::string> host = urlPart(url.get(), CURLUPART_HOST);
    if (!host || host->empty()) {
        return false;
    }
    if (scheme == "https") {
        return true;
    }
    // Plain http carries the bearer token in the clear, so it may never leave the machine.
    return scheme == "http" && isLoopbackHost(*host);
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
