#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "notify/notification_service.h"

// The VelkMacNotify host: one payload on stdin, the delivered content on stdout.
namespace velk::notify::host {

enum class Posting {
    none,     // the delivered content goes to stdout only
    desktop,  // and to the desktop's notification server (--post)
};

struct HostOptions {
    // How long the extension may work before the time-out entry point is called.
    std::chrono::duration<double> deadline{30.0};
    Posting posting = Posting::none;
    bool operator==(const HostOptions&) const = default;
};

// The options, or a one-line reason why the arguments are not understood.
std::variant<HostOptions, std::string> parseArguments(std::span<const std::string_view> arguments);

// Called with the delivered content once it is on stdout, before the process ends; it must
// not write to stdout.
using AfterDelivery = std::function<void(const NotificationContent&)>;

// Delivers `payload` and ends the process with 0 once the content is written; returns 2
// (after a one-line error on stderr) when the payload is not a JSON object.
int run(std::string_view payload, const HostOptions& options, NotifyEnvironment environment,
        AfterDelivery afterDelivery = {});

}  // namespace velk::notify::host
