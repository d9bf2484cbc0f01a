/*
 * Carries one notification from arguments and payload to written output. `run` hands the content
 * to the service, whose delivery callback prints it and ends the process. Meanwhile the calling
 * thread waits out the deadline, calls the service's time-out entry point and then waits without
 * limit. The normal exit is therefore inside the callback, and only a payload that cannot be read
 * as an object returns to the caller.
 */
#include "notify/host/notify_host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "common/command_line.h"
#include "notify/host/host_io.h"

namespace velk::notify::host {

std::variant<HostOptions, std::string> parseArguments(std::span<const std::string_view> arguments) {
    HostOptions options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--post") {
            options.posting = Posting::desktop;
            continue;
        }
        if (arguments[i] != "--deadline") {
            if (arguments[i].starts_with('-')) return command_line::unknownOption(arguments[i]);
            return "unexpected argument '" + std::string(arguments[i]) + "'";
        }
        if (i + 1 >= arguments.size()) return std::string("--deadline needs a number of seconds");
        // The next argument is consumed whatever it looks like, so "--deadline --post" is reported
        // as a bad number. When the option is repeated, the last value wins.
        const std::string_view value = arguments[++i];
        double seconds = 0;
        auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), seconds);
        // from_chars accepts a valid prefix, so "5s" parses as 5 and only the end check rejects
        // it. It also accepts "inf" and "nan", which the isfinite test catches.
        if (error != std::errc() || end != value.data() + value.size() || !std::isfinite(seconds) || seconds < 0) {
            return "--deadline needs a number of seconds, not " + std::string(value);
        }
        if (seconds > maximumDeadlineSeconds) return "--deadline is at most 86400 seconds, not " + std::string(value);
        options.deadline = std::chrono::duration<double>(seconds);
    }
    return options;
}

std::optional<std::string> readPayload(std::FILE* in) {
    std::string payload;
    char chunk[65536];
    while (payload.size() <= payloadLimit) {
        // Never asks for more than one byte past the limit. After exactly 1,048,576 bytes the next
        // request is for 1 byte: if it arrives the loop ends and the input is refused, if not the
        // payload is returned.
        const std::size_t wanted = std::min(sizeof chunk, payloadLimit + 1 - payload.size());
        const std::size_t got = std::fread(chunk, 1, wanted, in);
        payload.append(chunk, got);
        // A short count means end of input or an error, and ferror tells them apart. Empty input
        // gives an empty string here, which parsing refuses later.
        if (got < wanted) return std::ferror(in) ? std::nullopt : std::optional(std::move(payload));
    }
    return std::nullopt;
}

int run(std::string_view payload, const HostOptions& options, NotifyEnvironment environment,
        AfterDelivery afterDelivery) {
    std::optional<NotificationContent> content = contentFromPayload(payload);
    if (!content) {
        std::fputs("VelkMacNotify: the input is not a JSON object\n", stderr);
        return 2;
    }

    std::shared_ptr<NotificationService> service = NotificationService::create(std::move(environment));
    service->didReceiveNotificationRequest(*content, [afterDelivery](const NotificationContent& delivered) {
        const std::string json = contentToJSON(delivered);
        std::fwrite(json.data(), 1, json.size(), stdout);
        std::fputc('\n', stdout);
        // _Exit does not flush stdio buffers, so without this the content could be lost.
        std::fflush(stdout);
        if (afterDelivery) afterDelivery(delivered);
        // The platform ends the extension once it has the content; a task still running is
        // abandoned with it.
        std::_Exit(0);
    });

    // Nothing signals this: the delivery ends the process. Waiting on a condition variable
    // rather than sleeping lets the deadline hold to the millisecond.
    std::mutex mutex;
    std::condition_variable never;
    std::unique_lock lock(mutex);
    // The predicate stays false, so a spurious wake-up cannot cut the deadline short.
    never.wait_for(lock, options.deadline, [] { return false; });
    lock.unlock();
    service->serviceExtensionTimeWillExpire();
    // The task may have taken the handler just before the time-out; it ends the process.
    lock.lock();
    // Returning here would let the process end while another thread is still writing the content.
    never.wait(lock, [] { return false; });
    return 0;
}

}  // namespace velk::notify::host
