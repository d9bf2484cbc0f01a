#pragma once

#include <curl/curl.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

// The one owner of libcurl's URL handles: the parser behind common/url.h and the HTTP
// client's origin and redirect handling.
namespace velk::libcurl_url {

struct HandleDeleter {
    void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Handle = std::unique_ptr<CURLU, HandleDeleter>;

// One part of a parsed URL; empty when the URL has no such part.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned int flags = 0);

// `text` parsed as an absolute URL, with curl_url_set's `flags`; nullptr when it is not one
// or holds a NUL (which libcurl would take as the end of the text).
Handle parse(std::string_view text, unsigned int flags = 0);

}  // namespace velk::libcurl_url
