/*
 * Turns each LogEntry into one line of JSON and keeps that same text in memory and, when a file
 * was given, at the file's end. Appends and reads share one mutex, so lines from concurrent
 * requests stand in the same order in both places.
 */
#include "tools/velk-service/request_log.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace velk::service {

std::string toJsonLine(const LogEntry& entry) {
    nlohmann::ordered_json line = {
        {"method", entry.method},
        {"path", entry.path},
        {"query", entry.query},
        {"authorization", entry.authorization},
        {"authorized", entry.authorized},
        {"authorization_headers", entry.authorizationHeaders},
        {"accept", entry.accept},
        {"status", entry.status},
    };
    // Paths come from outside and need not be UTF-8; replace what is not.
    return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

RequestLog::RequestLog(std::optional<std::filesystem::path> file) : file_(std::move(file)) {}

bool RequestLog::append(const LogEntry& entry) {
    auto line = toJsonLine(entry);
    std::lock_guard lock(mutex_);
    lines_.push_back(line);
    // One push needs at most one pop: the 50,001st line drops the oldest and leaves 50,000.
    if (lines_.size() > maxKept) lines_.pop_front();
    if (!file_) return true;
    std::ofstream out(*file_, std::ios::app | std::ios::binary);
    out << line << '\n';
    // Push the buffered line out now, so a failed write shows in the stream state returned below.
    out.flush();
    return static_cast<bool>(out);
}

std::string RequestLog::jsonLines() const {
    std::lock_guard lock(mutex_);
    std::string all;
    for (const auto& line : lines_) {
        all += line;
        all += '\n';
    }
    return all;
}

}  // namespace velk::service
