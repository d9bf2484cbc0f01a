#pragma once

#include <mutex>
#include <optional>
#include <ostream>
#include <string>

#include "files/provider_api.h"

namespace velk::files::fuse {

// What the mount tells its user about the service: a listing that fails shows only EIO,
// so the reason goes to stderr, once per cause, when it first shows and whenever it
// changes. A fetch that succeeds says nothing unless it ends a failure.
class StatusReport {
public:
    explicit StatusReport(std::ostream& output) : output_(output) {}

    // Safe to call from any thread.
    void operator()(const CatalogStatus& status);

    // The line for a status, without the program's name.
    static std::string describe(const CatalogStatus& status);

private:
    std::ostream& output_;
    std::mutex lock_;
    std::optional<CatalogStatus> last_;
};

}  // namespace velk::files::fuse
