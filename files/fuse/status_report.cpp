/*
 * Turns successive catalog outcomes into lines for the user, writing only when an outcome differs
 * from the one before. A failure opens or continues an absence, whose start awaySince_ keeps; the
 * next success reports that start and clears it. The cause's wording and the time format come from
 * static helpers that touch none of this state.
 */
#include "files/fuse/status_report.h"

#include <ctime>

namespace velk::files::fuse {

std::string StatusReport::describe(const CatalogStatus& status) {
    using Outcome = CatalogStatus::Outcome;
    switch (status.outcome) {
    case Outcome::fetched: return "the service answers";
    case Outcome::noSession: return "there is no Velk session (sign in to Velk)";
    case Outcome::noAddress: return "no service address (\"velk.base\" is not set in the shared settings)";
    case Outcome::unusableAddress:
        return "the service address in \"velk.base\" is not usable (https, or http to this machine only)";
    case Outcome::unreachable: return "the service does not answer";
    case Outcome::refused:
        if (status.httpStatus == 401 || status.httpStatus == 403)
            return "the service did not accept the session (HTTP " + std::to_string(status.httpStatus) +
                   "; sign in to Velk again)";
        return "the service answered HTTP " + std::to_string(status.httpStatus);
    case Outcome::unreadable: return "the service's answer is not a catalog";
    case Outcome::tooLarge:
        return "the service's catalog is larger than " + std::to_string(catalogByteLimit >> 30) + " GiB";
    }
    return "unknown reason";
}

std::string StatusReport::localTime(std::chrono::system_clock::time_point at) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
    std::tm parts{};
    char text[32] = {};
    // The format takes 19 characters for a four-digit year, well within the buffer; strftime
    // returns 0 when the text does not fit.
    if (!localtime_r(&seconds, &parts) || std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &parts) == 0)
        return "an unknown time";
    return text;
}

void StatusReport::operator()(const CatalogStatus& status) {
    // Held through the output too, so that lines from two threads cannot mix.
    std::lock_guard guard(lock_);
    if (last_ == status) return;
    const bool firstSuccess = !last_ && status.outcome == CatalogStatus::Outcome::fetched;
    // Recorded even when nothing is printed, so that a failure after a silent first success counts
    // as a change.
    last_ = status;
    if (firstSuccess) return;
    const auto now = clock_.now();
    if (status.outcome == CatalogStatus::Outcome::fetched) {
        output_ << "VelkMacFiles: the service answers again at " << localTime(now) << " (away since "
                << localTime(awaySince_.value_or(now)) << ")" << std::endl;
        awaySince_.reset();
        return;
    }
    // A new cause keeps the first start: unreachable at 10:00, then refused at 10:05, both say
    // away since 10:00.
    if (!awaySince_) awaySince_ = now;
    output_ << "VelkMacFiles: the service is away since " << localTime(*awaySince_) << ": " << describe(status)
            << "; the files show as last listed" << std::endl;
}

}  // namespace velk::files::fuse
