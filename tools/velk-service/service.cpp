/*
 * Answers HTTP requests from fixture files and serves the request log, all inside one handler that
 * runs before httplib's routing. For a fixture request the handler splits the raw target, fills a
 * LogEntry, settles the status, logs it and only then prepares the response. File and stream
 * bodies are produced by callbacks that httplib runs after the handler has returned, so each
 * callback shares ownership of its open file. Event streams also keep a reference to the
 * ShutdownSignal, which another thread can trigger to cut their pauses short.
 */
#include "tools/velk-service/service.h"

#include <array>
#include <fstream>
#include <memory>
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include "tools/velk-service/fixtures.h"

namespace velk::service {
namespace {

// Large enough to keep a disk read efficient, small enough that a big file never sits in memory.
constexpr std::size_t fileChunkSize = 64 * 1024;

struct Target {
    std::string path;
    std::string query;
};

// Splits at the first "?" only: "/a?b?c" gives path "/a" and query "b?c". Nothing is decoded here,
// so the log and the fixture lookup both see the text as it was sent.
Target splitTarget(const std::string& target) {
    auto mark = target.find('?');
    if (mark == std::string::npos) return {target, {}};
    return {target.substr(0, mark), target.substr(mark + 1)};
}

// SHA-256 fills the first 32 bytes of the array; the rest stay zero from the initializer, so two
// results can be compared over the whole array.
std::array<unsigned char, EVP_MAX_MD_SIZE> sha256(const std::string& text) {
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    EVP_Digest(text.data(), text.size(), digest.data(), &length, EVP_sha256(), nullptr);
    return digest;
}

// The message goes into the JSON text unescaped, so it must hold no quotes, backslashes or control
// characters.
void answerError(httplib::Response& response, int status, const char* message) {
    response.status = status;
    response.set_content(std::string("{\"error\":\"") + message + "\"}\n", "application/json");
}

// Streams a fixture file from disk in chunks.
bool answerWithFile(httplib::Response& response, const Fixture& fixture) {
    auto in = std::make_shared<std::ifstream>(fixture.file, std::ios::binary);
    std::error_code error;
    // The size becomes the response's declared length. The overload with an error code reports a
    // missing file as false instead of throwing.
    auto size = std::filesystem::file_size(fixture.file, error);
    if (!*in || error) return false;
    response.status = fixture.status;
    response.set_content_provider(
        static_cast<std::size_t>(size), contentTypeFor(fixture),
        [in](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
            std::array<char, fileChunkSize> buffer;
            // An earlier short read would leave the end-of-file flag set and make the next read
            // fail.
            in->clear();
            in->seekg(static_cast<std::streamoff>(offset));
            // A 100,000-byte file goes out in two calls: 65,536 bytes from offset 0, then the
            // remaining 34,464 from offset 65,536.
            in->read(buffer.data(), static_cast<std::streamsize>(std::min(length, buffer.size())));
            auto got = in->gcount();
            // A file cut short since it was measured: end the connection rather than pad.
            if (got <= 0) return false;
            return sink.write(buffer.data(), static_cast<std::size_t>(got));
        });
    return true;
}

// Sends an event-stream fixture one line per chunk, obeying its pause directives.
bool answerWithEventStream(httplib::Response& response, const Fixture& fixture, ShutdownSignal& shutdown) {
    auto in = std::make_shared<std::ifstream>(fixture.file, std::ios::binary);
    if (!*in) return false;
    response.status = fixture.status;
    response.set_header("Cache-Control", "no-cache");
    response.set_chunked_content_provider(
        contentTypeFor(fixture), [in, &shutdown](std::size_t, httplib::DataSink& sink) {
            // Checked before each line, so a stream without pauses also ends soon after shutdown
            // begins or the client leaves.
            if (shutdown.triggered() || !sink.is_writable()) return false;
            std::string line;
            if (!std::getline(*in, line)) {
                // Only this path finishes the chunked body properly; returning false elsewhere
                // breaks the connection, which the client can tell from a normal end.
                sink.done();
                return true;
            }
            if (auto directive = parseStreamDirective(line)) {
                switch (directive->kind) {
                case StreamDirective::Kind::Delay:
                    // True after the full pause lets httplib call again for the next line; false
                    // on shutdown ends the stream here.
                    return shutdown.waitFor(std::chrono::milliseconds(directive->milliseconds));
                case StreamDirective::Kind::Stall:
                    // Silence, then a connection that breaks without the stream's end.
                    shutdown.waitFor(std::chrono::milliseconds(directive->milliseconds));
                    return false;
                case StreamDirective::Kind::Drop:
                    return false;
                }
            }
            // getline removed the line break. Putting it back also keeps blank lines, which
            // separate events, and gives a last line without a break one of its own.
            line += '\n';
            return sink.write(line.data(), line.size());
        });
    return true;
}

}  // namespace

bool ShutdownSignal::waitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(mutex_);
    // The predicate form ignores spurious wakeups and returns at once when the signal was
    // triggered before the wait began.
    return !changed_.wait_for(lock, duration, [this] { return triggered_; });
}

void ShutdownSignal::trigger() {
    {
        // Setting the flag under the mutex keeps a waiter from missing the notification between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        triggered_ = true;
    }
    changed_.notify_all();
}

bool ShutdownSignal::triggered() const {
    std::lock_guard lock(mutex_);
    return triggered_;
}

bool bearerMatches(const httplib::Request& request, const std::string& token) {
    if (request.get_header_value_count("Authorization") != 1) return false;
    // Hashing both sides gives CRYPTO_memcmp inputs of equal size whatever the length of the
    // header.
    auto given = sha256(request.get_header_value("Authorization"));
    // HTTP drops whitespace at the end of a header value, so the wire cannot carry a token's
    // trailing blanks (or the space after "Bearer" for an empty token): compare likewise.
    std::string wanted = "Bearer " + token;
    while (!wanted.empty() && (wanted.back() == ' ' || wanted.back() == '\t')) wanted.pop_back();
    // By now the token "abc " has become "Bearer abc", and an empty token plain "Bearer".
    auto expected = sha256(wanted);
    return CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

void installRoutes(httplib::Server& server, const ServiceOptions& options, RequestLog& log, ShutdownSignal& shutdown) {
    // Everything is answered here, before httplib's own routing: its routes match the
    // decoded path, and fixtures must be found from the path exactly as it was sent.
    server.set_pre_routing_handler([&options, &log, &shutdown](const httplib::Request& request,
                                                               httplib::Response& response) {
        auto target = splitTarget(request.target);
        // Handled before a LogEntry is made, so reading the log does not add to it.
        if (target.path == "/_velk/log") {
            if (request.method != "GET") {
                answerError(response, 405, "method not allowed");
            } else {
                response.set_content(log.jsonLines(), "application/x-ndjson");
            }
            return httplib::Server::HandlerResponse::Handled;
        }

        LogEntry entry;
        entry.method = request.method;
        entry.path = target.path;
        entry.query = target.query;
        entry.authorizationHeaders = static_cast<int>(request.get_header_value_count("Authorization"));
        entry.authorization = entry.authorizationHeaders > 0;
        // Without a configured token this is true even when no header came, so 401 cannot arise.
        entry.authorized = !options.token || bearerMatches(request, *options.token);
        entry.accept = request.get_header_value("Accept");

        std::optional<Fixture> fixture;
        // The method is judged before the token, and the token before the lookup. A refused
        // request therefore leaves `fixture` empty, which the answering branches below rely on.
        if (request.method != "GET") {
            entry.status = 405;
        } else if (!entry.authorized) {
            entry.status = 401;
        } else if ((fixture = findFixture(options.dataDir, target.path, target.query))) {
            entry.status = fixture->status;
        } else {
            entry.status = 404;
        }
        log.append(entry);

        bool answered = false;
        // Test the fixture before the status: a sidecar may itself hold 401 or 405, and such an
        // answer must come from the fixture, not from the built-in errors.
        if (fixture) {
            switch (fixture->kind) {
            case FixtureKind::Json:
            case FixtureKind::File: answered = answerWithFile(response, *fixture); break;
            case FixtureKind::EventStream: answered = answerWithEventStream(response, *fixture, shutdown); break;
            case FixtureKind::StatusOnly:
                response.status = fixture->status;
                answered = true;
                break;
            }
            if (!answered) answerError(response, 500, "fixture unreadable");
        } else if (entry.status == 405) {
            answerError(response, 405, "method not allowed");
        } else if (entry.status == 401) {
            response.set_header("WWW-Authenticate", "Bearer");
            answerError(response, 401, "unauthorized");
        } else {
            answerError(response, 404, "not found");
        }
        return httplib::Server::HandlerResponse::Handled;
    });
}

}  // namespace velk::service
