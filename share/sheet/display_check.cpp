/*
 * Decides which Qt platform can show the share sheet, or words the reason why none can. Candidates
 * come from QT_QPA_PLATFORM or a built-in order, and the first without an obstacle wins. The
 * environment, the plugin files and the displays are asked through the functions of a Probe, and
 * systemProbe supplies those that look at the running system.
 */
#include "share/sheet/display_check.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <optional>
#include <vector>

#include <QLibraryInfo>
#include <xcb/xcb.h>

namespace velk::share::display_check {
namespace {

std::string variable(const Probe& probe, std::string_view name) { return probe.environment(name).value_or(""); }

bool connectsToX11() {
    // xcb_connect gives back an object even when it fails, so the error is asked for separately
    // and the disconnect runs in both cases. Null arguments make it read DISPLAY itself.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    const bool connected = xcb_connection_has_error(connection) == 0;
    xcb_disconnect(connection);
    return connected;
}

bool connectsToWayland(const linux_platform::EnvironmentLookup& environment) {
    std::string path = environment("WAYLAND_DISPLAY").value_or("");
    if (path.empty()) return false;
    // A relative name is a socket in the runtime folder: "wayland-0" with
    // XDG_RUNTIME_DIR=/run/user/1000 becomes /run/user/1000/wayland-0.
    if (path.front() != '/') {
        const std::string runtime = environment("XDG_RUNTIME_DIR").value_or("");
        if (runtime.empty()) return false;
        path = runtime + "/" + path;
    }
    sockaddr_un address{};
    // Equality is refused too, since the copy below takes size() + 1 bytes to include the
    // terminating null.
    if (path.size() >= sizeof(address.sun_path)) return false;
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    const int socket = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (socket < 0) return false;
    const bool connected = ::connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    ::close(socket);
    return connected;
}

// The folders Qt looks for platform plugins in, in its order.
std::vector<std::filesystem::path> pluginFolders(const linux_platform::EnvironmentLookup& environment) {
    std::vector<std::filesystem::path> folders;
    if (auto direct = environment("QT_QPA_PLATFORM_PLUGIN_PATH"); direct && !direct->empty()) folders.emplace_back(*direct);
    const std::string pluginPath = environment("QT_PLUGIN_PATH").value_or("");
    std::string_view paths = pluginPath;
    // Empty entries are skipped: "/a::/b" yields /a/platforms and /b/platforms. The min calls cap
    // npos and the step past the last colon at the end of the text, which empties the view and
    // ends the loop.
    while (!paths.empty()) {
        const std::size_t end = std::min(paths.find(':'), paths.size());
        if (end > 0) folders.push_back(std::filesystem::path(std::string(paths.substr(0, end))) / "platforms");
        paths.remove_prefix(std::min(end + 1, paths.size()));
    }
    folders.push_back(std::filesystem::path(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString()) / "platforms");
    std::error_code error;
    const auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) folders.push_back(executable.parent_path() / "platforms");
    return folders;
}

// The plugin files that provide a platform.
std::vector<std::string> pluginFiles(std::string_view platform) {
    // Plain "wayland" is satisfied by either file; another name maps to one, as "xcb" to
    // libqxcb.so.
    if (platform == "wayland") return {"libqwayland-generic.so", "libqwayland-egl.so"};
    return {"libq" + std::string(platform) + ".so"};
}

bool installedIn(const std::vector<std::filesystem::path>& folders, std::string_view platform) {
    std::error_code error;
    for (const auto& folder : folders) {
        for (const auto& file : pluginFiles(platform)) {
            // With an error_code, a folder that is missing or cannot be read counts as false
            // instead of throwing, and the search goes on.
            if (std::filesystem::is_regular_file(folder / file, error)) return true;
        }
    }
    return false;
}

std::string_view platformName(std::string_view entry) { return entry.substr(0, entry.find(':')); }

// The platforms QT_QPA_PLATFORM lists ("wayland;xcb"), each with its options ("xcb:opt=1").
std::vector<std::string> listedPlatforms(std::string_view listed) {
    std::vector<std::string> entries;
    while (!listed.empty()) {
        const std::size_t end = std::min(listed.find(';'), listed.size());
        // Entries without a name, such as the middle one of "wayland;;xcb", are dropped, so a
        // value of ";" counts as no choice at all. Kept entries hold their options, which end up
        // in the chosen Platform.
        if (!platformName(listed.substr(0, end)).empty()) entries.emplace_back(listed.substr(0, end));
        listed.remove_prefix(std::min(end + 1, listed.size()));
    }
    return entries;
}

// Nothing when `entry` can show a window; otherwise why not, as a clause.
std::optional<std::string> obstacle(const Probe& probe, std::string_view entry) {
    const std::string_view name = platformName(entry);
    if (name == "xcb") {
        // Checked before the display, so a missing plugin is the reason given even when no server
        // answers either.
        if (!probe.pluginInstalled(name)) return "Qt's X11 platform plugin is not installed";
        if (probe.reachesX11()) return std::nullopt;
        const std::string display = variable(probe, "DISPLAY");
        return display.empty() ? "no X display (DISPLAY is not set)" : "no X display answers on DISPLAY=" + display;
    }
    // A prefix match: "wayland-egl" comes here as well, with libqwayland-egl.so as its one plugin
    // file.
    if (name.starts_with("wayland")) {
        if (!probe.pluginInstalled(name)) return "Qt's Wayland platform plugin is not installed (package qt6-wayland)";
        if (probe.reachesWayland()) return std::nullopt;
        const std::string display = variable(probe, "WAYLAND_DISPLAY");
        return display.empty() ? "no Wayland compositor (WAYLAND_DISPLAY is not set)"
                               : "no Wayland compositor answers on WAYLAND_DISPLAY=" + display;
    }
    // offscreen, vnc, ...: nothing to connect to, and a plugin this check cannot name is Qt's to find.
    return std::nullopt;
}

std::string joined(const std::vector<std::string>& clauses) {
    std::string text;
    for (const auto& clause : clauses) text += (text.empty() ? "" : "; ") + clause;
    return text;
}

}  // namespace

Probe systemProbe() {
    auto environment = linux_platform::processEnvironment();
    // The plugin folders are worked out once, here, while the displays are tried anew at each
    // call.
    return {
        environment,
        [folders = pluginFolders(environment)](std::string_view platform) { return installedIn(folders, platform); },
        [environment] { return !environment("DISPLAY").value_or("").empty() && connectsToX11(); },
        [environment] { return connectsToWayland(environment); },
    };
}

std::variant<Platform, Problem> choosePlatform(const Probe& probe) {
    constexpr std::string_view instead = "; share with --headless instead";
    const std::string forced = variable(probe, "QT_QPA_PLATFORM");
    const std::vector<std::string> listed = listedPlatforms(forced);
    const bool chosenByUser = !listed.empty();
    // Qt's own order when it is not told: Wayland where a compositor answers, else X11.
    const std::vector<std::string> candidates = chosenByUser ? listed : std::vector<std::string>{"wayland", "xcb"};

    std::vector<std::string> obstacles;
    for (const auto& entry : candidates) {
        auto why = obstacle(probe, entry);
        if (!why) return Platform{entry};
        obstacles.push_back(*why);
    }

    if (chosenByUser) {
        std::string message = "the share sheet cannot open a window with QT_QPA_PLATFORM=" + forced + ": " + joined(obstacles);
        // The second pass hides QT_QPA_PLATFORM, so it takes the built-in order and cannot enter
        // this branch again: the recursion is one level deep. Capturing `probe` by reference is
        // enough, as `unforced` does not outlive this call.
        Probe unforced = probe;
        unforced.environment = [&probe](std::string_view name) -> std::optional<std::string> {
            if (name == "QT_QPA_PLATFORM") return std::nullopt;
            return probe.environment(name);
        };
        const auto unforcedChoice = choosePlatform(unforced);
        if (auto* other = std::get_if<Platform>(&unforcedChoice)) {
            message += "; " + std::string(platformName(other->entry)) + " would work (unset QT_QPA_PLATFORM)";
        }
        return Problem{message + std::string(instead)};
    }
    if (!probe.reachesX11() && !probe.reachesWayland()) {
        return Problem{"no display to show the share sheet on (no X server or Wayland compositor reachable through "
                       "DISPLAY or WAYLAND_DISPLAY)" +
                       std::string(instead)};
    }
    // Reached when a display answers but its plugin is missing, for example an X server without
    // libqxcb.so; the clauses then give the obstacle of each platform.
    return Problem{"the share sheet cannot open a window: " + joined(obstacles) + std::string(instead)};
}

}  // namespace velk::share::display_check
