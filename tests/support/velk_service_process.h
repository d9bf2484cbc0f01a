#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

#include "tests/support/fake_platform.h"

// The substitute service (tools/velk-service) as a child process of a test: started on a
// free loopback port with the test's fixture folder and token, stopped and reaped when the
// object goes away. The binary is taken from VELK_SERVICE_BINARY, else looked for beside
// the test binary's build folder.
namespace velk::testing {

struct TlsFiles {
    std::filesystem::path certFile;
    std::filesystem::path keyFile;
    bool operator==(const TlsFiles&) const = default;
};

// One request as the service logged it. The log never holds the token itself.
struct LoggedRequest {
    std::string method;
    std::string path;   // as received, still percent-encoded
    std::string query;  // as received, without the "?"; empty when there was none
    bool authorization = false;  // an "Authorization" header was present
    bool authorized = false;     // it matched the service's token (always true without --token)
    int authorizationHeaders = 0;
    std::string accept;  // the "Accept" header; empty when absent
    int status = 0;      // the status the service chose
    bool operator==(const LoggedRequest&) const = default;
};

class VelkServiceProcess {
public:
    // An aggregate: both `{dir, token}` and designated initializers work.
    struct Options {
        std::filesystem::path dataDir;
        // Empty: every request is served whatever its "Authorization" header holds.
        std::string token = {};
        std::optional<TlsFiles> tls = std::nullopt;
        std::string host = "127.0.0.1";
    };

    // Starts the service and waits for its address; throws std::runtime_error when it
    // cannot be started, so the test fails with the reason.
    explicit VelkServiceProcess(Options options);
    ~VelkServiceProcess();
    VelkServiceProcess(const VelkServiceProcess&) = delete;
    VelkServiceProcess& operator=(const VelkServiceProcess&) = delete;

    // "http://127.0.0.1:PORT" (or "https://…" with TLS), without a trailing "/".
    const std::string& baseURL() const { return baseURL_; }
    int port() const { return port_; }
    // Every request served so far, in arrival order. A request is logged before any byte
    // of its answer is sent, so a request that has completed is always in the list.
    std::vector<LoggedRequest> requests() const;
    // Forgets the requests logged so far.
    void clearRequests();
    // Stops the service with SIGTERM (SIGKILL if it does not end within 10 s) and reaps it.
    // Returns its exit status, -1 when it had to be killed or was already stopped.
    int stop();

    // The sample data shipped with the service (tools/velk-service/sample in the source tree).
    static std::filesystem::path sampleData();
    // Copies the sample data into `folder`, for a test that changes fixtures.
    static void copySampleData(const std::filesystem::path& folder);

private:
    TemporaryFolder scratch_;
    std::filesystem::path logFile_;
    pid_t pid_ = -1;
    int port_ = 0;
    std::string baseURL_;
    std::size_t forgotten_ = 0;  // log lines that clearRequests() has set aside
};

}  // namespace velk::testing
