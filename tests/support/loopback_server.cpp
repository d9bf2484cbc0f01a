/*
 * Runs two kinds of local server for tests. LoopbackServer wraps cpp-httplib: one catch-all
 * handler records each request it gets, then looks up the path in a table of routes.
 * RawLoopbackServer works on bare sockets: an accepting thread starts a worker for each
 * connection, and the worker runs the test's script on a RawConnection, which can send arbitrary
 * bytes, pause or reset. A mutex in each server guards what its threads share with the test, and
 * both destructors stop and join their threads.
 */
#include "tests/support/loopback_server.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

#include "common/text.h"

namespace velk::testing {
namespace {

// cpp-httplib files the peer's and its own address among the request headers.
bool isServerAnnotation(const std::string& name) {
    // Matches lower-case names only, so handle() lowers each name before asking.
    return name == "remote_addr" || name == "remote_port" || name == "local_addr" || name == "local_port";
}

}  // namespace

int RecordedRequest::headerCount(std::string_view name) const {
    // handle() stores header names in lower case, so lowering the wanted name makes the match
    // ignore case. Repeated headers are kept as separate entries and each one counts.
    const std::string wanted = text::loweredASCII(name);
    return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                          [&](const auto& header) { return header.first == wanted; }));
}

std::optional<std::string> RecordedRequest::header(std::string_view name) const {
    const std::string wanted = text::loweredASCII(name);
    // With repeated headers the first one recorded wins.
    for (const auto& [key, value] : headers) {
        if (key == wanted) {
            return value;
        }
    }
    return std::nullopt;
}

LoopbackServer::LoopbackServer() : server_(std::make_unique<httplib::Server>()) {}

LoopbackServer::LoopbackServer(const TestCertificates& certificates)
    : server_(std::make_unique<httplib::SSLServer>(certificates.certFile.c_str(), certificates.keyFile.c_str())),
      tls_(true) {
    if (!server_->is_valid()) {
        throw std::runtime_error("loopback server: the TLS certificate or key cannot be used");
    }
}

LoopbackServer::~LoopbackServer() {
    // The thread exists only after start(). stop() makes listen_after_bind() return, without which
    // the join would wait forever.
    if (thread_.joinable()) {
        server_->stop();
        thread_.join();
    }
}

void LoopbackServer::route(const std::string& path, Handler handler) {
    // Routes may be added or replaced while the server runs; a request already being handled keeps
    // its own copy of the old handler.
    std::lock_guard lock(mutex_);
    routes_[path] = std::move(handler);
}

void LoopbackServer::respond(const std::string& path, CannedResponse canned) {
    // The response is captured by value because the route is used long after this call returns.
    route(path, [canned](const httplib::Request&, httplib::Response& response) {
        response.status = canned.status;
        for (const auto& [name, value] : canned.headers) {
            response.set_header(name, value);
        }
        response.set_content(canned.body, canned.contentType.c_str());
    });
}

void LoopbackServer::start() {
    // The pattern matches every path, line breaks included, so that unknown paths are recorded
    // too. It is registered for GET, so a POST does not reach handle().
    server_->Get(R"([\s\S]*)", [this](const httplib::Request& request, httplib::Response& response) {
        handle(request, response);
    });
    // One request per connection: nothing lingers in keep-alive when the server stops.
    server_->set_keep_alive_max_count(1);
    // The system picks a free port. Binding happens before the thread starts, so the port is known
    // and a failure can be thrown to the caller.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("loopback server: cannot bind 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() only works on a running server; the socket already listens, so nothing is lost.
    while (!server_->is_running()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

std::string LoopbackServer::baseURL(std::string_view host) const {
    // The port is set by start(), so call this afterwards. The host is only put into the text; it
    // does not change where the server listens.
    return std::string(tls_ ? "https://" : "http://") + std::string(host) + ":" + std::to_string(port_);
}

std::vector<RecordedRequest> LoopbackServer::requests() const {
    std::lock_guard lock(mutex_);
    return requests_;
}

void LoopbackServer::handle(const httplib::Request& request, httplib::Response& response) {
    RecordedRequest recorded{request.method, request.target, request.path, {}};
    for (const auto& [name, value] : request.headers) {
        std::string key = text::loweredASCII(name);
        if (!isServerAnnotation(key)) {
            recorded.headers.emplace_back(std::move(key), value);
        }
    }
    // The request is recorded before any answer goes out, so a test that has its response also
    // finds the request. The handler is copied under the lock but runs after its release: a slow
    // one does not block requests(), and it may call route() itself.
    Handler handler;
    {
        std::lock_guard lock(mutex_);
        requests_.push_back(std::move(recorded));
        if (auto found = routes_.find(request.path); found != routes_.end()) {
            handler = found->second;
        }
    }
    if (handler) {
        handler(request, response);
    } else {
        response.status = 404;
    }
}

// Returns one request head, blank line included, and keeps whatever followed for the next call. If
// "GET / HTTP/1.1\r\n\r\nGET" has arrived, the end is found at 14, 18 bytes are returned and "GET"
// stays buffered. An empty result means the connection closed, failed or was reset, or the server
// is stopping.
std::string RawConnection::readRequestHead() {
    while (true) {
        if (auto end = buffered_.find("\r\n\r\n"); end != std::string::npos) {
            std::string head = buffered_.substr(0, end + 4);
            buffered_.erase(0, end + 4);
            std::lock_guard lock(server_.mutex_);
            server_.heads_.push_back(head);
            return head;
        }
        if (fd_ < 0 || server_.stopping()) {
            return {};
        }
        pollfd waiting{fd_, POLLIN, 0};
        // The wait is cut into 100 ms slices so that an idle connection notices the server
        // stopping and the destructor can join its worker.
        if (::poll(&waiting, 1, 100) <= 0) {
            continue;
        }
        char chunk[4096];
        const ssize_t got = ::recv(fd_, chunk, sizeof chunk, 0);
        // Zero means the peer closed its side, a negative value an error; no complete head is
        // buffered in either case.
        if (got <= 0) {
            return {};
        }
        buffered_.append(chunk, static_cast<size_t>(got));
    }
}

bool RawConnection::send(std::string_view bytes) {
    while (!bytes.empty()) {
        if (fd_ < 0) {
            return false;
        }
        // send() may take only part of the bytes, hence the loop. MSG_NOSIGNAL makes a closed peer
        // an ordinary error here, where SIGPIPE would end the test process.
        const ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) {
            return false;
        }
        bytes.remove_prefix(static_cast<size_t>(sent));
    }
    return true;
}

bool RawConnection::waitFor(std::chrono::milliseconds duration) {
    std::unique_lock lock(server_.mutex_);
    // True when the whole duration passed, false when the server began to stop. The predicate runs
    // with the mutex held, so stopping() must not lock it.
    return !server_.stopped_.wait_for(lock, duration, [this] { return server_.stopping(); });
}

void RawConnection::reset() {
    if (fd_ < 0) {
        return;
    }
    // Lingering with a timeout of zero makes close() drop unsent data and send a reset, so the
    // peer sees an aborted connection and not an orderly end.
    linger abortive{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &abortive, sizeof abortive);
    ::close(fd_);
    // Marks the socket as gone: later reads and sends give up, and the worker does not close a
    // descriptor number that may already be in use again.
    fd_ = -1;
}

RawLoopbackServer::RawLoopbackServer(Script script, const std::string& address)
    : script_(std::move(script)), address_(address) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    // Port 0 lets the kernel choose; getsockname() below fetches the choice.
    local.sin_port = 0;
    if (listener_ < 0 || ::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1 ||
        ::bind(listener_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 || ::listen(listener_, 16) != 0) {
        // The destructor does not run when a constructor throws, so the socket is closed by hand.
        if (listener_ >= 0) {
            ::close(listener_);
        }
        throw std::runtime_error("raw loopback server: cannot listen on " + address);
    }
    socklen_t length = sizeof local;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&local), &length);
    port_ = ntohs(local.sin_port);
    acceptor_ = std::thread([this] { acceptLoop(); });
}

RawLoopbackServer::~RawLoopbackServer() {
    {
        // Setting the flag under the mutex keeps waitFor() from missing the wake-up between
        // testing the flag and going to sleep.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stopped_.notify_all();
    // Only the accepting thread adds to `workers_` and uses the listener, so it has to finish
    // before the listener is closed and the workers are walked through. A script that blocks
    // outside RawConnection's waits holds up the joins below.
    acceptor_.join();
    ::close(listener_);
    for (std::thread& worker : workers_) {
        worker.join();
    }
}

std::string RawLoopbackServer::baseURL(std::string_view host) const {
    return "http://" + (host.empty() ? address_ : std::string(host)) + ":" + std::to_string(port_);
}

std::vector<std::string> RawLoopbackServer::requestHeads() const {
    std::lock_guard lock(mutex_);
    return heads_;
}

void RawLoopbackServer::acceptLoop() {
    while (!stopping()) {
        pollfd waiting{listener_, POLLIN, 0};
        // The short timeout lets the loop see the stop flag without needing a connection to wake
        // it.
        if (::poll(&waiting, 1, 50) <= 0) {
            continue;
        }
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            continue;
        }
        // Without Nagle's delay small sends leave at once, so a script that answers in pieces
        // controls their timing better.
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        ++connections_;
        // Each connection has its own thread, so a script that stalls does not hold up the others.
        // The worker closes the socket unless the script has already reset it.
        workers_.emplace_back([this, fd] {
            RawConnection connection(*this, fd);
            script_(connection);
            if (connection.fd_ >= 0) {
                ::close(connection.fd_);
            }
        });
    }
}

std::optional<std::string> nonLoopbackAddress() {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return std::nullopt;
    }
    std::optional<std::string> found;
    for (ifaddrs* entry = list; entry && !found; entry = entry->ifa_next) {
        // An interface can have no address at all, so the null test has to come before the family
        // is read.
        if (!entry->ifa_addr || entry->ifa_addr->sa_family != AF_INET || (entry->ifa_flags & IFF_LOOPBACK) ||
            !(entry->ifa_flags & IFF_UP)) {
            continue;
        }
        char text[INET_ADDRSTRLEN] = {};
        const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        // The address text is tested as well as the interface flag, so a 127.x address on another
        // interface is passed over. The first match ends the loop.
        if (::inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) && std::string_view(text).substr(0, 4) != "127.") {
            found = text;
        }
    }
    ::freeifaddrs(list);
    return found;
}

}  // namespace velk::testing
