#pragma once

#include <optional>
#include <string>

// Whether a window can be shown at all, asked before the toolkit starts: Qt ends the
// process (SIGABRT) when its windowing platform cannot connect, with no way to recover.
namespace velk::share::display_check {

// Nothing when the platform Qt will pick can be reached (an X server through DISPLAY, a
// Wayland compositor through WAYLAND_DISPLAY, or a platform that needs no display such as
// QT_QPA_PLATFORM=offscreen); otherwise why the sheet cannot be shown, as one sentence.
std::optional<std::string> problem();

}  // namespace velk::share::display_check
