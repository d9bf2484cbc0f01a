#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <thread>
#include <vector>

#include "tests/support/fake_platform.h"

typedef struct _GMainContext GMainContext;
typedef struct _GMainLoop GMainLoop;

namespace velk::notify::testing {

// A private session bus: a dbus-daemon child process with its own socket, stopped with the
// object. Throws std::runtime_error when it cannot be started.
class PrivateBus {
public:
    PrivateBus();
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;
    const std::string& address() const { return address_; }

private:
    pid_t pid_ = -1;
    std::string address_;
};

struct RecordedImage {
    int width = 0, height = 0, rowstride = 0;
    bool hasAlpha = false;
    int bitsPerSample = 0, channels = 0;
    std::vector<std::uint8_t> pixels;
};

// One Notify call as the server got it; text hints by name, the image hint decoded.
struct RecordedNotification {
    std::string appName;
    std::uint32_t replacesId = 0;
    std::string icon;
    std::string summary;
    std::string body;
    std::vector<std::string> actions;
    std::map<std::string, std::string> textHints;
    std::vector<std::string> hintNames;
    std::optional<RecordedImage> image;
    std::int32_t expireTimeout = 0;
};

// Owns org.freedesktop.Notifications on the given bus and records every Notify call,
// answering it with a fresh id. Calls are recorded before they are answered.
class RecordingNotificationServer {
public:
    explicit RecordingNotificationServer(const std::string& busAddress);
    ~RecordingNotificationServer();
    RecordingNotificationServer(const RecordingNotificationServer&) = delete;
    RecordingNotificationServer& operator=(const RecordingNotificationServer&) = delete;

    std::vector<RecordedNotification> notifications() const;
    void record(RecordedNotification notification);

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
    mutable std::mutex lock_;
    std::vector<RecordedNotification> recorded_;
};

}  // namespace velk::notify::testing
