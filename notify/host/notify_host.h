#pragma once

#include <chrono>
#include <cstddef>
#include <cstdio>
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

// The longest --deadline: a day is far beyond any notification's time, and a longer wait
// could not be represented on the clock without overflowing. Longer values are bad usage.
inline constexpr double maximumDeadlineSeconds = 86'400;

// The largest payload read from stdin. A push payload is a few kilobytes; a larger input is
// refused as bad input before anything is parsed.
inline constexpr std::size_t payloadLimit = 1 << 20;

struct HostOptions {
    // How long the extension may work before the time-out entry point is called.
    std::chrono::duration<double> deadline{30.0};
    Posting posting = Posting::none;
    bool operator==(const HostOptions&) const = default;
};

// The options, or a one-line reason why the arguments are not understood.
std::variant<HostOptions, std::string> parseArguments(std::span<const std::string_view> arguments);

// All of `in` when it holds at most payloadLimit bytes; empty (having read no more than one
// byte past the limit) when it holds more, or when reading fails.
std::optional<std::string> readPayload(std::FILE* in);

// Called with the delivered content once it is on stdout, before the process ends; it must
// not write to stdout.
using AfterDelivery = std::function<void(const NotificationContent&)>;

// Delivers `payload` and ends the process with 0 once the content is written; returns 2
// (after a one-line error on stderr) when the payload is not a JSON object.
int run(std::string_view payload, const HostOptions& options, NotifyEnvironment environment,
        AfterDelivery afterDelivery = {});

}  // namespace velk::notify::host
