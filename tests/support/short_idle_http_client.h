/*
 * Forwards requests to a real curl client after replacing their idle time-out. The four overrides
 * pass the request through shortened(), which changes a copy, so the caller's own request keeps
 * its value. Callbacks, destination and results are handed on as they are.
 */
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "common/linux/curl_http_client.h"

namespace velk::testing {

// The real curl client with the idle time-out cut short, so a stalled peer costs a moment
// instead of the extensions' 20 or 30 seconds. Everything else goes through unchanged.
class ShortIdleHttpClient final : public HttpClient {
public:
    // A test whose peer pauses on purpose for longer than 400 ms, yet should succeed, has to pass
    // a larger value.
    explicit ShortIdleHttpClient(std::chrono::milliseconds idle = std::chrono::milliseconds(400)) : idle_(idle) {}

    std::optional<HttpResponse> send(const HttpRequest& request) override { return curl_.send(shortened(request)); }
    std::optional<StreamResult> streamLines(const HttpRequest& request,
                                            const std::function<StreamControl(const HttpResponseHead&)>& onHead,
                                            const std::function<StreamControl(std::string_view)>& onLine) override {
        return curl_.streamLines(shortened(request), onHead, onLine);
    }
    std::optional<StreamResult> streamBody(const HttpRequest& request,
                                           const std::function<StreamControl(const HttpResponseHead&)>& onHead,
                                           const std::function<StreamControl(std::string_view)>& onBytes) override {
        return curl_.streamBody(shortened(request), onHead, onBytes);
    }
    std::optional<DownloadResult> download(const HttpRequest& request,
                                           const std::filesystem::path& destination) override {
        return curl_.download(shortened(request), destination);
    }

private:
    // Taking the request by value makes the copy. The time-out is replaced whatever it was, even
    // if it was shorter than idle_, while other limits such as maxBodyBytes stay in force.
    HttpRequest shortened(HttpRequest request) const {
        request.idleTimeout = idle_;
        return request;
    }
    std::chrono::milliseconds idle_;
    CurlHttpClient curl_;
};

}  // namespace velk::testing
