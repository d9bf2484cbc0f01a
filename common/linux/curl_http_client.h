#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/port/http_client.h"

namespace velk {

struct CurlHttpClientOptions {
    // An extra CA file trusted besides the system's (VELK_CA_BUNDLE); for tests.
    std::optional<std::filesystem::path> extraCaBundle;
};

// The HTTP stack on libcurl: TLS always verified, plain http only to loopback hosts,
// redirects followed by hand (at most 5, never to plain http off loopback, and the
// "Authorization" header dropped when the host changes).
class CurlHttpClient final : public HttpClient {
public:
    explicit CurlHttpClient(CurlHttpClientOptions options = {});
    // The client the programs use, with the extra authority of VELK_CA_BUNDLE when it is set.
    static std::unique_ptr<CurlHttpClient> fromEnvironment();
    ~CurlHttpClient() override;

    std::optional<HttpResponse> send(const HttpRequest& request) override;
    std::optional<StreamResult> streamLines(const HttpRequest& request,
                                            const std::function<StreamControl(const HttpResponseHead&)>& onHead,
                                            const std::function<StreamControl(std::string_view line)>& onLine) override;
    std::optional<StreamResult> streamBody(const HttpRequest& request,
                                           const std::function<StreamControl(const HttpResponseHead&)>& onHead,
                                           const std::function<StreamControl(std::string_view bytes)>& onBytes) override;
    std::optional<DownloadResult> download(const HttpRequest& request,
                                           const std::filesystem::path& destination) override;

private:
    CurlHttpClientOptions options_;
    // The system's trusted authorities plus the extra one, as one PEM text; empty when no
    // extra authority is configured (libcurl then uses the system's bundle directly).
    std::optional<std::string> caBundle_;
};

}  // namespace velk
