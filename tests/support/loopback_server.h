#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <httplib.h>

#include "tests/support/test_ca.h"

// Servers on 127.0.0.1, port 0, for tests that need real HTTP.
//
//   LoopbackServer server;                       // or LoopbackServer server(certificates) for https
//   server.respond("/api/velk/v1/files", {200, R"({"files":[]})"});
//   server.route("/other", [](const httplib::Request&, httplib::Response& res) { ... });
//   server.start();
//   ... send to server.baseURL() + "/api/velk/v1/files" ...
//   server.requests();                           // what arrived, in order
//
// RawLoopbackServer hands each connection to a script for byte-level control: a body sent
// one byte at a time, silence, CR and LF in separate packets, a reset in mid-body.
namespace velk::testing {

struct RecordedRequest {
    std::string method;
    std::string target;  // as sent: path and query, still percent-encoded
    std::string path;    // decoded
    std::vector<std::pair<std::string, std::string>> headers;  // names in lower case, in order
    int headerCount(std::string_view name) const;
    std::optional<std::string> header(std::string_view name) const;  // the first with that name
};

struct CannedResponse {
    CannedResponse(int status_ = 200, std::string body_ = {}, std::string contentType_ = "application/json",
                   std::vector<std::pair<std::string, std::string>> headers_ = {})
        : status(status_), body(std::move(body_)), contentType(std::move(contentType_)), headers(std::move(headers_)) {}
    int status;
    std::string body;
    std::string contentType;
    std::vector<std::pair<std::string, std::string>> headers;
};

class LoopbackServer {
public:
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    LoopbackServer();                                              // plain http
    explicit LoopbackServer(const TestCertificates& certificates);  // https with that certificate
    ~LoopbackServer();
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    // Answers every method on exactly this (decoded) path; later calls replace earlier ones,
    // also while running. Paths without a route answer 404.
    void route(const std::string& path, Handler handler);
    void respond(const std::string& path, CannedResponse response);

    // Binds 127.0.0.1 on a free port and serves on a background thread.
    void start();
    int port() const { return port_; }
    // "http://127.0.0.1:PORT" (or https), without a trailing "/"; `host` may be "localhost".
    std::string baseURL(std::string_view host = "127.0.0.1") const;

    std::vector<RecordedRequest> requests() const;

private:
    void handle(const httplib::Request& request, httplib::Response& response);

    std::unique_ptr<httplib::Server> server_;
    bool tls_ = false;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::map<std::string, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

class RawLoopbackServer;

// One accepted connection, as seen by a script.
class RawConnection {
public:
    // The request head up to and including its blank line; empty when the peer closed first
    // or the server is stopping.
    std::string readRequestHead();
    // False when the peer has gone away.
    bool send(std::string_view bytes);
    // Waits, unless the server is stopping (then returns false at once).
    bool waitFor(std::chrono::milliseconds duration);
    // Ends the connection with a TCP reset instead of an orderly close.
    void reset();

private:
    friend class RawLoopbackServer;
    RawConnection(RawLoopbackServer& server, int fd) : server_(server), fd_(fd) {}
    RawLoopbackServer& server_;
    int fd_;
    std::string buffered_;
};

class RawLoopbackServer {
public:
    using Script = std::function<void(RawConnection&)>;

    // Listens at once on 127.0.0.1 (or `address`, a local IPv4 address) on a free port; each
    // connection runs `script` on its own thread and is closed when the script returns.
    explicit RawLoopbackServer(Script script, const std::string& address = "127.0.0.1");
    ~RawLoopbackServer();
    RawLoopbackServer(const RawLoopbackServer&) = delete;
    RawLoopbackServer& operator=(const RawLoopbackServer&) = delete;

    int port() const { return port_; }
    std::string baseURL(std::string_view host = {}) const;
    int connections() const { return connections_.load(); }
    std::vector<std::string> requestHeads() const;

private:
    friend class RawConnection;
    void acceptLoop();
    bool stopping() const { return stopping_.load(); }

    Script script_;
    std::string address_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::atomic<int> connections_{0};
    std::thread acceptor_;
    mutable std::mutex mutex_;
    std::condition_variable stopped_;
    std::vector<std::thread> workers_;
    std::vector<std::string> heads_;
};

// A non-loopback IPv4 address of this machine, for showing that nothing is sent off
// loopback in the clear; empty when the machine has none.
std::optional<std::string> nonLoopbackAddress();

}  // namespace velk::testing
