/*
 * Answers HTTP requests from a map held in memory and keeps a list of what was asked. send,
 * streamLines, streamBody and download get their answer through answerFor, which cuts the URL down
 * to target and decoded path, logs the request and looks the path up under the mutex. An empty
 * optional in the map marks a refused path, while a path missing from the map becomes a 404. The
 * answer is handed out as a copy and the lock is released before callbacks run, so a callback may
 * itself use the client.
 */
#include "tests/support/memory_http_client.h"

#include <fstream>

#include "common/linux/line_splitter.h"

namespace velk::testing {
namespace {

// "scheme://authority/path?query" → "/path?query".
std::string targetOf(std::string_view url) {
    const std::size_t authority = url.find("://");
    if (authority == std::string_view::npos) return std::string(url);
    const std::size_t path = url.find_first_of("/?#", authority + 3);
    if (path == std::string_view::npos) return "/";
    std::string_view rest = url.substr(path);
    rest = rest.substr(0, rest.find('#'));
    return (rest.starts_with('/') ? "" : "/") + std::string(rest);
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

std::string decodedPath(std::string_view target) {
    const std::string_view path = target.substr(0, target.find('?'));
    std::string decoded;
    for (std::size_t i = 0; i < path.size(); ++i) {
        // Both digits must be there and valid, otherwise the "%" is copied as it stands: "%2F"
        // gives 2 * 16 + 15 = 47, a slash, but "a%2" stays "a%2".
        if (path[i] == '%' && i + 2 < path.size() && hexValue(path[i + 1]) >= 0 && hexValue(path[i + 2]) >= 0) {
            decoded.push_back(static_cast<char>(hexValue(path[i + 1]) * 16 + hexValue(path[i + 2])));
            i += 2;
        } else {
            decoded.push_back(path[i]);
        }
    }
    return decoded;
}

HttpResponseHead headOf(const MemoryHttpClient::Answer& answer) { return HttpResponseHead{answer.status, answer.headers}; }

}  // namespace

void MemoryHttpClient::respond(const std::string& path, Answer answer) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::move(answer));
}

void MemoryHttpClient::refuse(const std::string& path) {
    std::lock_guard lock(mutex_);
    answers_.insert_or_assign(path, std::nullopt);
}

std::vector<MemoryHttpClient::Sent> MemoryHttpClient::requests() const {
    std::lock_guard lock(mutex_);
    return sent_;
}

std::optional<MemoryHttpClient::Answer> MemoryHttpClient::answerFor(const HttpRequest& request) {
    Sent sent{request, targetOf(request.url), {}};
    sent.path = decodedPath(sent.target);
    std::lock_guard lock(mutex_);
    const auto found = answers_.find(sent.path);
    // The lookup comes first because this move empties sent.path. The request is logged before the
    // outcome is decided, so refused and unknown paths show up in requests() too.
    sent_.push_back(std::move(sent));
    if (found == answers_.end()) return Answer(404);
    return found->second;
}

std::optional<HttpResponse> MemoryHttpClient::send(const HttpRequest& request) {
    std::optional<Answer> answer = answerFor(request);
    // Like the real client, a body over the request's limit is a failed request.
    if (!answer || answer->body.size() > request.maxBodyBytes) return std::nullopt;
    return HttpResponse{headOf(*answer), std::move(answer->body)};
}

std::optional<HttpClient::StreamResult> MemoryHttpClient::streamLines(
    const HttpRequest& request, const std::function<StreamControl(const HttpResponseHead&)>& onHead,
    const std::function<StreamControl(std::string_view line)>& onLine) {
    // The body in pieces, as it would arrive, split into lines as the real client does.
    LineSplitter lines(onLine, request.maxLineBytes);
    // The splitter sees the same pieces as a streamBody caller, so a line longer than one piece
    // reaches it in several feeds.
    std::optional<StreamResult> result =
        streamBody(request, onHead, [&](std::string_view bytes) { return lines.feed(bytes); });
    // finish() runs when the body was delivered to its end. A Stop from it turns Finished into
    // Stopped, so stopping there is reported like stopping in mid-body.
    if (result && result->end == StreamEnd::Finished && lines.finish() == StreamControl::Stop)
        result->end = StreamEnd::Stopped;
    return result;
}

std::optional<HttpClient::StreamResult> MemoryHttpClient::streamBody(
    const HttpRequest& request, const std::function<StreamControl(const HttpResponseHead&)>& onHead,
    const std::function<StreamControl(std::string_view bytes)>& onBytes) {
    const std::optional<Answer> answer = answerFor(request);
    if (!answer) return std::nullopt;
    StreamResult result{headOf(*answer), StreamEnd::Finished};
    // A Stop at the head ends the call before onBytes has seen a byte.
    if (onHead(result.head) == StreamControl::Stop) {
        result.end = StreamEnd::Stopped;
        return result;
    }
    constexpr std::size_t piece = 1000;
    const std::string_view body = answer->body;
    // A body of 2500 bytes arrives as 1000, 1000 and 500, since substr shortens the last piece. An
    // empty body makes no call to onBytes.
    for (std::size_t offset = 0; offset < body.size(); offset += piece) {
        if (onBytes(body.substr(offset, piece)) == StreamControl::Stop) {
            result.end = StreamEnd::Stopped;
            break;
        }
    }
    return result;
}

std::optional<HttpClient::DownloadResult> MemoryHttpClient::download(const HttpRequest& request,
                                                                     const std::filesystem::path& destination) {
    const std::optional<Answer> answer = answerFor(request);
    if (!answer) return std::nullopt;
    DownloadResult result{headOf(*answer), false};
    // Other statuses still return their head, with saved false and the destination untouched.
    if (answer->status != 200) return result;
    // Written beside the destination and renamed, so the file appears whole or not at all.
    std::filesystem::path partial = destination;
    partial += ".partial";
    {
        // The inner block closes the stream before the rename below.
        std::ofstream out(partial, std::ios::binary | std::ios::trunc);
        out.write(answer->body.data(), static_cast<std::streamsize>(answer->body.size()));
        if (!out.flush()) {
            std::error_code ignored;
            std::filesystem::remove(partial, ignored);
            return std::nullopt;
        }
    }
    std::error_code renamed;
    std::filesystem::rename(partial, destination, renamed);
    if (renamed) {
        // The error code is reused here to keep remove from throwing; the call has failed whatever
        // it reports.
        std::filesystem::remove(partial, renamed);
        return std::nullopt;
    }
    result.saved = true;
    return result;
}

}  // namespace velk::testing
