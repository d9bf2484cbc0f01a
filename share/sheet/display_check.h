#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <variant>

#include "common/linux/environment.h"

// Which of Qt's windowing platforms can show the sheet, found out before the toolkit starts:
// Qt ends the process (SIGABRT) when the platform it picks has no plugin installed or cannot
// connect, with no way to recover.
namespace velk::share::display_check {

// What the machine offers a window.
struct Probe {
    linux_platform::EnvironmentLookup environment;
    // Whether Qt has the plugin of the platform "xcb", or of "wayland" or one of its kind
    // ("wayland-egl"), installed.
    std::function<bool(std::string_view platform)> pluginInstalled;
    // Whether an X server answers on DISPLAY, and a Wayland compositor on WAYLAND_DISPLAY.
    std::function<bool()> reachesX11;
    std::function<bool()> reachesWayland;
};

// The machine as this process finds it: its environment, Qt's plugin folders and real connections.
Probe systemProbe();

// The platform to start Qt with, as QT_QPA_PLATFORM names it ("wayland", "xcb", or an entry
// of the user's own QT_QPA_PLATFORM with its options).
struct Platform {
    std::string entry;
    bool operator==(const Platform&) const = default;
};

// Why no window can be shown, as one sentence.
struct Problem {
    std::string message;
    bool operator==(const Problem&) const = default;
};

// The first platform that can show a window: those QT_QPA_PLATFORM lists, in its order;
// without it Wayland, then X11, as Qt itself tries them. A platform counts when its plugin is
// installed and its display answers; one that needs no display (offscreen) always counts.
std::variant<Platform, Problem> choosePlatform(const Probe& probe);

}  // namespace velk::share::display_check
