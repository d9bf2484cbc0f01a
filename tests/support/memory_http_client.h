#pragma once

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/port/http_client.h"

// An HTTP client that answers from memory, for unit tests of code that only needs answers:
// the notification handlers, the provider's core. End-to-end and fault tests use real HTTP
// on loopback instead (loopback_server.h, velk_service_process.h).
//
//   MemoryHttpClient http;
//   http.respond("/api/velk/v1/files", {200, R"({"files":[]})"});
//   ... code under test sends through `http` ...
//   http.requests().back().target;   // "/api/velk/v1/files?x=1"
namespace velk::testing {

class MemoryHttpClient final : public HttpClient {
public:
    struct Answer {
        Answer(int status_ = 200, std::string body_ = {}, std::vector<HttpHeader> headers_ = {})
            : status(status_), body(std::move(body_)), headers(std::move(headers_)) {}
        int status;
        std::string body;
        std::vector<HttpHeader> headers;  // names in lower case
    };

    struct Sent {
        HttpRequest request;
        std::string target;  // path and query as sent, still percent-encoded
        std::string path;    // the path, decoded
    };

    // Answers requests for exactly this decoded path; a later call replaces an earlier one.
    // Paths without an answer get a 404 with an empty body.
    void respond(const std::string& path, Answer answer);
    // Requests for this path fail as an unreachable service does: no answer at all.
    void refuse(const std::string& path);

    std::vector<Sent> requests() const;

    std::optional<HttpResponse> send(const HttpRequest& request) override;
    std::optional<StreamResult> streamLines(const HttpRequest& request,
                                            const std::function<StreamControl(const HttpResponseHead&)>& onHead,
                                            const std::function<StreamControl(std::string_view line)>& onLine) override;
    // The body in small pieces, cut where a transfer may cut it.
    std::optional<StreamResult> streamBody(const HttpRequest& request,
                                           const std::function<StreamControl(const HttpResponseHead&)>& onHead,
                                           const std::function<StreamControl(std::string_view bytes)>& onBytes) override;
    std::optional<DownloadResult> download(const HttpRequest& request,
                                           const std::filesystem::path& destination) override;

private:
    // Records the request and finds its answer; none for a refused path.
    std::optional<Answer> answerFor(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::map<std::string, std::optional<Answer>, std::less<>> answers_;
    std::vector<Sent> sent_;
};

}  // namespace velk::testing
