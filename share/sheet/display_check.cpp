#include "share/sheet/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string_view>

#include <xcb/xcb.h>

namespace velk::share::display_check {
namespace {

std::string_view environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? std::string_view(value) : std::string_view();
}

bool reachesX11() {
    if (environment("DISPLAY").empty()) return false;
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

bool reachesWayland() {
    const std::string_view name = environment("WAYLAND_DISPLAY");
    if (name.empty()) return false;
    std::string path(name);
    if (path.front() != '/') {
        const std::string_view runtime = environment("XDG_RUNTIME_DIR");
        if (runtime.empty()) return false;
        path = std::string(runtime) + "/" + path;
    }
    sockaddr_un address{};
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socket);
    return connected;
}

bool reaches(std::string_view platform) {
    if (platform == "xcb") return reachesX11();
    if (platform.starts_with("wayland")) return reachesWayland();
    // offscreen, vnc, eglfs, ...: nothing to connect to first.
    return true;
}

}  // namespace

std::optional<std::string> problem() {
    // QT_QPA_PLATFORM may list several platforms ("wayland;xcb"), which Qt tries in order;
    // unset, it picks X11, or Wayland in a Wayland session.
    std::string_view platforms = environment("QT_QPA_PLATFORM");
    bool reachable = platforms.empty() && (reachesX11() || reachesWayland());
    while (!reachable && !platforms.empty()) {
        const std::size_t end = std::min(platforms.find(';'), platforms.size());
        const std::string_view platform = platforms.substr(0, std::min(platforms.find(':'), end));
        reachable = !platform.empty() && reaches(platform);
        platforms.remove_prefix(std::min(end + 1, platforms.size()));
    }
    if (reachable) return std::nullopt;
    return std::string("no display to show the share sheet on (no X server or Wayland compositor reachable through "
                       "DISPLAY or WAYLAND_DISPLAY); share with --headless instead");
}

}  // namespace velk::share::display_check
