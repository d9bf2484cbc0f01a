/*
 * Runs the service as a child process and deals with it through a pipe, signals and a log file.
 * The constructor finds the binary, builds the command line, forks and blocks until the child's
 * first line of output arrives, which becomes the base URL. requests() and clearRequests() work
 * from the log file, with forgotten_ as the number of leading lines to skip. stop() ends and reaps
 * the child; the destructor and the constructor's failure path call it as well, so it must bear
 * being called twice.
 */
#include "tests/support/velk_service_process.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string_view>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "common/json.h"

namespace velk::testing {
namespace {

// Long enough for a loaded 2-core machine; the service is normally ready in milliseconds.
constexpr auto startDeadline = std::chrono::seconds(30);
// How long stop() waits after SIGTERM before it turns to SIGKILL.
constexpr auto stopDeadline = std::chrono::seconds(10);

std::filesystem::path serviceBinary() {
    if (const char* configured = std::getenv("VELK_SERVICE_BINARY"); configured && *configured) {
        // A configured path that does not exist is passed over, and the search below still runs.
        if (std::filesystem::exists(configured)) return configured;
    }
    // Run by hand rather than through CTest: look upwards from the test binary for the
    // build tree's tools folder.
    std::error_code error;
    // The link names the running test binary, so the search does not depend on the working
    // directory. If it cannot be read, the folder is empty, the loop is skipped and the throw
    // follows.
    auto folder = std::filesystem::read_symlink("/proc/self/exe", error).parent_path();
    for (; !folder.empty() && folder != folder.root_path(); folder = folder.parent_path()) {
        auto candidate = folder / "tools" / "velk-service" / "velk-service";
        if (std::filesystem::is_regular_file(candidate, error)) return candidate;
    }
    throw std::runtime_error("velk-service binary not found; set VELK_SERVICE_BINARY or build the velk-service target");
}

// Reads the first stdout line of the child, giving up at the deadline or when the child
// closes its end (it failed to start).
std::string readFirstLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + startDeadline;
    for (;;) {
        // Worked out afresh on each pass, so output that trickles in cannot push the deadline
        // back.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) throw std::runtime_error("velk-service did not print its address in time");
        pollfd waiting{fd, POLLIN, 0};
        int ready = ::poll(&waiting, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;
        char byte = 0;
        ssize_t got = ::read(fd, &byte, 1);
        if (got < 0 && errno == EINTR) continue;
        // A read of 0 means that no write end is open any more. That can happen because the parent
        // closes its own copy before it starts reading.
        if (got <= 0) throw std::runtime_error("velk-service exited before it was ready");
        if (byte == '\n') return line;
        line.push_back(byte);
    }
}

int portOf(const std::string& url) {
    auto colon = url.rfind(':');
    if (colon == std::string::npos) return 0;
    return std::atoi(url.c_str() + colon + 1);
}

LoggedRequest readLogLine(json::Parser& parser, std::string_view line) {
    LoggedRequest request;
    auto object = parser.parseObject(line);
    // A line that does not parse still yields an entry with default values, so the list keeps one
    // entry for each log line.
    if (!object) return request;
    auto text = [&](std::string_view key) { return std::string(object->text(key).value_or("")); };
    request.method = text("method");
    request.path = text("path");
    request.query = text("query");
    request.authorization = object->flag("authorization").value_or(false);
    request.authorized = object->flag("authorized").value_or(false);
    request.authorizationHeaders = static_cast<int>(object->integer("authorization_headers").value_or(0));
    request.accept = text("accept");
    request.status = static_cast<int>(object->integer("status").value_or(0));
    return request;
}

}  // namespace

VelkServiceProcess::VelkServiceProcess(Options options) {
    const auto binary = serviceBinary();
    logFile_ = scratch_.path() / "requests.log";

    // Port 0 asks the system for a free port; the real one is learnt from the URL the service
    // prints.
    std::vector<std::string> arguments{binary.string(), "--data", options.dataDir.string(), "--port", "0",
                                       "--host", options.host, "--log", logFile_.string()};
    if (!options.token.empty()) {
        arguments.insert(arguments.end(), {"--token", options.token});
    }
    if (options.tls) {
        arguments.insert(arguments.end(), {"--tls-cert", options.tls->certFile.string(),
                                           "--tls-key", options.tls->keyFile.string()});
    }
    // execv wants a null-terminated array of mutable pointers. They point into `arguments`, which
    // must not change after this, and building them before the fork leaves the child with plain
    // system calls.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);

    int output[2];
    // O_CLOEXEC keeps both pipe ends out of the service. The copy that dup2 puts on stdout does
    // not carry the flag and survives execv.
    if (::pipe2(output, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    const pid_t parent = ::getpid();
    pid_ = ::fork();
    if (pid_ < 0) {
        ::close(output[0]);
        ::close(output[1]);
        throw std::runtime_error("fork failed");
    }
    if (pid_ == 0) {
        // The service must not outlive a test process that crashes.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        // Had the parent died before prctl took effect, no signal would come. The child would then
        // have a new parent, which this comparison detects.
        if (::getppid() != parent) ::_exit(127);
        ::dup2(output[1], STDOUT_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(output[1]);
    try {
        baseURL_ = readFirstLine(output[0]);
    } catch (...) {
        ::close(output[0]);
        // The destructor does not run for a constructor that throws, so the child has to be ended
        // here.
        stop();
        throw;
    }
    ::close(output[0]);
    port_ = portOf(baseURL_);
}

VelkServiceProcess::~VelkServiceProcess() { stop(); }

int VelkServiceProcess::stop() {
    // Also guards the kill below: a pid of -1 would address every process the test may signal.
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + stopDeadline;
    int status = 0;
    int result = -1;
    for (;;) {
        pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal has no exit status, and the result stays -1.
            if (WIFEXITED(status)) result = WEXITSTATUS(status);
            break;
        }
        if (done < 0 && errno != EINTR) break;
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Once reaped, the number may be given to another process, so it must not be signalled again.
    pid_ = -1;
    return result;
}

std::vector<LoggedRequest> VelkServiceProcess::requests() const {
    std::vector<LoggedRequest> logged;
    std::ifstream in(logFile_);
    json::Parser parser;
    std::string line;
    std::size_t index = 0;
    while (std::getline(in, line)) {
        // With forgotten_ at 3, the lines with index 0, 1 and 2 are skipped.
        if (index++ < forgotten_) continue;
        logged.push_back(readLogLine(parser, line));
    }
    return logged;
}

void VelkServiceProcess::clearRequests() {
    std::ifstream in(logFile_);
    std::string line;
    std::size_t count = 0;
    while (std::getline(in, line)) ++count;
    // Remembers a line count instead of emptying the file, which the running service still writes
    // to.
    forgotten_ = count;
}

std::filesystem::path VelkServiceProcess::sampleData() {
    return std::filesystem::path(VELK_SAMPLE_DATA_DIR);
}

// Files of the same name in `folder` are overwritten; others already there stay.
void VelkServiceProcess::copySampleData(const std::filesystem::path& folder) {
    std::filesystem::copy(sampleData(), folder,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::overwrite_existing);
}

}  // namespace velk::testing
