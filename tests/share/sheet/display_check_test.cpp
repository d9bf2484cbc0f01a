/*
 * Runs choosePlatform() over a table of made-up machines and checks which platform entry it
 * settles on, or what its problem message says. Machine holds plain values, and probe() turns them
 * into the callbacks handed to the check in place of real variables, plugins and displays. Several
 * machines are built by copying another and changing a little, so an edit to one carries into
 * those copied from it. One loop handles both outcomes, told apart by the type held in the
 * expected value.
 */
#include <map>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "share/sheet/display_check.h"

namespace velk::share {
namespace {

using display_check::Platform;
using display_check::Problem;

// A machine as the check sees it: its environment, the platform plugins it has and the
// displays that answer.
struct Machine {
    std::map<std::string, std::string> environment;
    std::set<std::string> plugins = {"xcb", "wayland"};
    bool x11 = false;
    bool wayland = false;

    // The callbacks hold a pointer to this machine and read its fields when called, so the machine
    // must outlive the probe.
    display_check::Probe probe() const {
        return {
            [this](std::string_view name) -> std::optional<std::string> {
                auto found = environment.find(std::string(name));
                // An unset variable gives nullopt, which stays distinct from one set to an empty
                // string.
                if (found == environment.end()) return std::nullopt;
                return found->second;
            },
            [this](std::string_view platform) { return plugins.count(std::string(platform)) > 0; },
            [this] { return x11; },
            [this] { return wayland; },
        };
    }
};

struct Case {
    const char* name;
    Machine machine;
    // The platform chosen, or words the one-line problem must hold.
    std::variant<std::string, std::vector<std::string>> expected;
};

TEST(DisplayCheck, ChoosesAPlatformThatCanShowAWindowOrSaysWhyNone) {
    const Machine waylandOnly{{{"WAYLAND_DISPLAY", "wayland-0"}}, {"xcb", "wayland"}, false, true};
    Machine waylandWithoutPlugin = waylandOnly;
    waylandWithoutPlugin.plugins = {"xcb"};
    Machine bothWithoutPlugin = waylandWithoutPlugin;
    bothWithoutPlugin.environment["DISPLAY"] = ":0";
    bothWithoutPlugin.x11 = true;
    Machine xcbForcedOnWayland = waylandOnly;
    xcbForcedOnWayland.environment["QT_QPA_PLATFORM"] = "xcb";
    // Both plugins are present and the X server answers, but the compositor does not, so "wayland"
    // in the list is passed over and the next entry, "xcb:nograb", is expected with its option
    // kept.
    Machine listedFallsBack = bothWithoutPlugin;
    listedFallsBack.plugins = {"xcb", "wayland"};
    listedFallsBack.wayland = false;
    listedFallsBack.environment["QT_QPA_PLATFORM"] = "wayland;xcb:nograb";

    const std::vector<Case> cases = {
        {"nothing to show a window on", {}, std::vector<std::string>{"no display to show the share sheet on", "--headless"}},
        {"a Wayland compositor", waylandOnly, std::string("wayland")},
        {"X11 where Wayland has no plugin", bothWithoutPlugin, std::string("xcb")},
        {"only Wayland, without its plugin", waylandWithoutPlugin,
         std::vector<std::string>{"Wayland platform plugin is not installed (package qt6-wayland)",
                                  "no X display (DISPLAY is not set)", "--headless"}},
        {"xcb forced, only Wayland there", xcbForcedOnWayland,
         std::vector<std::string>{"QT_QPA_PLATFORM=xcb", "no X display (DISPLAY is not set)", "wayland would work"}},
        {"the user's list, in its order, with its options", listedFallsBack, std::string("xcb:nograb")},
        {"offscreen needs no display", Machine{{{"QT_QPA_PLATFORM", "offscreen"}}}, std::string("offscreen")},
        {"an X server that does not answer", Machine{{{"DISPLAY", ":97"}, {"QT_QPA_PLATFORM", "xcb"}}},
         std::vector<std::string>{"no X display answers on DISPLAY=:97"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto chosen = display_check::choosePlatform(c.machine.probe());
        if (const auto* platform = std::get_if<std::string>(&c.expected)) {
            // The message is evaluated only when the check fails, which is when the variant holds
            // the Problem, so std::get finds what it asks for.
            ASSERT_TRUE(std::holds_alternative<Platform>(chosen)) << std::get<Problem>(chosen).message;
            EXPECT_EQ(std::get<Platform>(chosen).entry, *platform);
            continue;
        }
        ASSERT_TRUE(std::holds_alternative<Problem>(chosen)) << std::get<Platform>(chosen).entry;
        const std::string& message = std::get<Problem>(chosen).message;
        EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        // The fragments may stand anywhere in the message; their order is not checked.
        for (const auto& words : std::get<std::vector<std::string>>(c.expected)) {
            EXPECT_NE(message.find(words), std::string::npos) << message;
        }
    }
}

}  // namespace
}  // namespace velk::share
