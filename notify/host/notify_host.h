#pragma once

#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "notify/notification_service.h"

// The VelkMacNotify host: one payload on stdin, the delivered content on stdout.
namespace velk::notify::host {

struct HostOptions {
    // How long the extension may work before the time-out entry point is called.
    std::chrono::duration<double> deadline{30.0};
    bool operator==(const HostOptions&) const = default;
};

// The options, or a one-line reason why the arguments are not understood.
std::variant<HostOptions, std::string> parseArguments(std::span<const std::string_view> arguments);

// Delivers `payload` and ends the process with 0 once the content is written; returns 2
// (after a one-line error on stderr) when the payload is not a JSON object.
int run(std::string_view payload, const HostOptions& options, NotifyEnvironment environment);

}  // namespace velk::notify::host
