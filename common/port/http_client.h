#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace velk {

using HttpHeader = std::pair<std::string, std::string>;

// One GET request, fully formed. Built by the request builder (common/request.h).
struct HttpRequest {
    std::string url;
    std::vector<HttpHeader> headers;
    // The request fails when no byte arrives for this long (connecting and TLS included);
    // a long response that keeps sending is never cut off.
    std::chrono::milliseconds idleTimeout{30'000};
    // The most bytes of body `send` takes: a longer answer is a failed request (checked
    // against the announced length first, then while the body arrives).
    std::size_t maxBodyBytes = std::numeric_limits<std::size_t>::max();
    // The most bytes of one line `streamLines` keeps: a longer line is delivered cut to this
    // size when its break arrives, and the rest of it is never held in memory.
    std::size_t maxLineBytes = std::numeric_limits<std::size_t>::max();
    bool operator==(const HttpRequest&) const = default;
};

struct HttpResponseHead {
    int status = 0;
    // Header names in lower case, in the order they arrived.
    std::vector<HttpHeader> headers;
};

struct HttpResponse {
    HttpResponseHead head;
    std::string body;
};

enum class StreamControl { Continue, Stop };

// How a streamed request ended once the head had arrived.
enum class StreamEnd {
    Finished,   // the body ended normally
    Stopped,    // a callback asked to stop
    Failed,     // the connection broke or went idle past the time-out
};

// The HTTP stack. Every call is synchronous and may be made from any thread.
// An empty result means the request failed before a complete HTTP response head arrived
// (refused address, transport error, time-out, TLS failure, refused redirect).
class HttpClient {
public:
    virtual ~HttpClient() = default;

    // Whole response at once.
    virtual std::optional<HttpResponse> send(const HttpRequest& request) = 0;

    // The head first, then the body as lines. A line ends at LF, at CR or at CRLF (also when
    // the pair is split between two reads); the break is not part of the line, and a last
    // line without a break is delivered when the body ends. `onLine` is called only when
    // `onHead` returned Continue.
    struct StreamResult {
        HttpResponseHead head;
        StreamEnd end = StreamEnd::Finished;
    };
    virtual std::optional<StreamResult> streamLines(
        const HttpRequest& request,
        const std::function<StreamControl(const HttpResponseHead&)>& onHead,
        const std::function<StreamControl(std::string_view line)>& onLine) = 0;

    // The head first, then the body in the pieces it arrives in, none of it kept: for a
    // large answer that its reader takes apart as it comes. `onBytes` is called only when
    // `onHead` returned Continue.
    virtual std::optional<StreamResult> streamBody(
        const HttpRequest& request,
        const std::function<StreamControl(const HttpResponseHead&)>& onHead,
        const std::function<StreamControl(std::string_view bytes)>& onBytes) = 0;

    // Streams the body to `destination` without holding it in memory. The file appears at
    // `destination` in one atomic step, and only when the status is 200 and the whole body
    // was written; otherwise nothing is left behind. A write failure is reported like a
    // transport failure: an empty result.
    struct DownloadResult {
        HttpResponseHead head;
        bool saved = false;
    };
    virtual std::optional<DownloadResult> download(const HttpRequest& request,
                                                   const std::filesystem::path& destination) = 0;
};

}  // namespace velk
