#pragma once

#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include <httplib.h>

#include "tools/velk-service/request_log.h"

namespace velk::service {

struct ServiceOptions {
    std::filesystem::path dataDir;
    // Empty: any "Authorization" header (or none) is accepted.
    std::optional<std::string> token;
};

// Lets pauses in event streams end early when the service shuts down, so stopping never
// waits for a long "#stall".
class ShutdownSignal {
public:
    // False when the service began shutting down during the wait.
    bool waitFor(std::chrono::milliseconds duration);
    void trigger();
    bool triggered() const;

private:
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    bool triggered_ = false;
};

// Answers every request from the fixture files (read afresh per request) and the
// /_velk/log hook. The objects passed in must outlive the server.
void installRoutes(httplib::Server& server, const ServiceOptions& options, RequestLog& log, ShutdownSignal& shutdown);

// Whether the request carries exactly one "Authorization" header equal to "Bearer " + token,
// compared without leaking where the first difference lies.
bool bearerMatches(const httplib::Request& request, const std::string& token);

}  // namespace velk::service
