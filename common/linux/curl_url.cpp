/*
 * Wraps libcurl's URL parser so that its handles and strings are released automatically, and
 * builds the general URL parser on top of it. url::parse() fills a handle through
 * libcurl_url::parse() and then copies the parts out one by one with part().
 */
#include "common/linux/curl_url.h"

#include "common/url.h"

namespace velk {

namespace libcurl_url {
namespace {

struct TextDeleter {
    void operator()(char* text) const { curl_free(text); }
};

}  // namespace

std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags) {
    char* raw = nullptr;
    if (curl_url_get(url, which, &raw, flags) != CURLUE_OK || raw == nullptr) return std::nullopt;
    // Takes ownership before the copy, so libcurl's string is freed even if building the
    // std::string throws.
    const std::unique_ptr<char, TextDeleter> owned(raw);
    return std::string(raw);
}

Handle parse(std::string_view text, unsigned int flags) {
    if (text.find('\0') != std::string_view::npos) return nullptr;
    Handle url(curl_url());
    if (!url || curl_url_set(url.get(), CURLUPART_URL, std::string(text).c_str(), flags) != CURLUE_OK) return nullptr;
    return url;
}

}  // namespace libcurl_url

namespace url {

std::optional<Parts> parse(std::string_view text, Schemes schemes) {
    const libcurl_url::Handle handle =
        libcurl_url::parse(text, schemes == Schemes::Any ? CURLU_NON_SUPPORT_SCHEME : 0U);
    if (!handle) return std::nullopt;
    std::optional<std::string> scheme = libcurl_url::part(handle.get(), CURLUPART_SCHEME);
    if (!scheme) return std::nullopt;
    // Only the scheme is required; a missing path becomes empty text.
    return Parts{
        .scheme = std::move(*scheme),
        .host = libcurl_url::part(handle.get(), CURLUPART_HOST),
        .zoneId = libcurl_url::part(handle.get(), CURLUPART_ZONEID),
        .port = libcurl_url::part(handle.get(), CURLUPART_PORT),
        .path = libcurl_url::part(handle.get(), CURLUPART_PATH).value_or(""),
    };
}

}  // namespace url
}  // namespace velk
