#pragma once

#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <deque>

// What the service was asked, for tests and the demo. An entry records whether an
// "Authorization" header came and whether it matched, never its value.
namespace velk::service {

struct LogEntry {
    std::string method;
    std::string path;   // as received, still percent-encoded
    std::string query;  // as received, without the "?"
    bool authorization = false;
    bool authorized = false;
    int authorizationHeaders = 0;
    std::string accept;
    int status = 0;
    bool operator==(const LogEntry&) const = default;
};

std::string toJsonLine(const LogEntry& entry);

// Kept in memory and, when a file is given, appended to it line by line; each entry is
// on disk before the answer's first byte is sent.
class RequestLog {
public:
    // The in-memory copy keeps only this many recent entries; the file keeps them all.
    static constexpr std::size_t maxKept = 50'000;

    explicit RequestLog(std::optional<std::filesystem::path> file);

    // False when the log file could not be written (the entry is still kept in memory).
    bool append(const LogEntry& entry);
    // One JSON object per line, in arrival order.
    std::string jsonLines() const;

private:
    mutable std::mutex mutex_;
    std::optional<std::filesystem::path> file_;
    std::deque<std::string> lines_;  // the most recent entries, at most maxKept
};

}  // namespace velk::service
