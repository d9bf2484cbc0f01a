#include "files/fuse/status_report.h"

namespace velk::files::fuse {

std::string StatusReport::describe(const CatalogStatus& status) {
    using Outcome = CatalogStatus::Outcome;
    const std::string cannot = "the files cannot be listed: ";
    switch (status.outcome) {
    case Outcome::fetched: return "the service answers again";
    case Outcome::noSession: return cannot + "there is no Velk session (sign in to Velk)";
    case Outcome::noAddress: return cannot + "no service address (\"velk.base\" is not set in the shared settings)";
    case Outcome::unusableAddress:
        return cannot + "the service address in \"velk.base\" is not usable (https, or http to this machine only)";
    case Outcome::unreachable: return cannot + "the service does not answer";
    case Outcome::refused:
        if (status.httpStatus == 401 || status.httpStatus == 403)
            return cannot + "the service did not accept the session (HTTP " + std::to_string(status.httpStatus) +
                   "; sign in to Velk again)";
        return cannot + "the service answered HTTP " + std::to_string(status.httpStatus);
    case Outcome::unreadable: return cannot + "the service's answer is not a catalog";
    case Outcome::tooLarge:
        return cannot + "the service's catalog is larger than " + std::to_string(catalogByteLimit >> 30) + " GiB";
    }
    return cannot + "unknown reason";
}

void StatusReport::operator()(const CatalogStatus& status) {
    std::lock_guard guard(lock_);
    if (last_ == status) return;
    const bool firstSuccess = !last_ && status.outcome == CatalogStatus::Outcome::fetched;
    last_ = status;
    if (firstSuccess) return;
    output_ << "VelkMacFiles: " << describe(status) << std::endl;
}

}  // namespace velk::files::fuse
