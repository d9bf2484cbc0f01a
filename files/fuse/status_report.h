#pragma once

#include <chrono>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "common/port/clock.h"
#include "files/provider_api.h"

namespace velk::files::fuse {

// What the mount tells its user about the service. While the service is away the mount
// shows the files as last listed, so the reason, and since when, goes to stderr: once per
// cause, when it first shows and whenever it changes; and when the service answers again.
// A first fetch that succeeds says nothing.
class StatusReport {
public:
    StatusReport(std::ostream& output, const Clock& clock) : output_(output), clock_(clock) {}

    // Safe to call from any thread.
    void operator()(const CatalogStatus& status);

    // Why the service gave no catalog, without the program's name.
    static std::string describe(const CatalogStatus& status);
    // A moment as the user's clock shows it, to the second.
    static std::string localTime(std::chrono::system_clock::time_point at);

private:
    std::ostream& output_;
    const Clock& clock_;
    std::mutex lock_;
    std::optional<CatalogStatus> last_;
    std::optional<std::chrono::system_clock::time_point> awaySince_;
};

}  // namespace velk::files::fuse
