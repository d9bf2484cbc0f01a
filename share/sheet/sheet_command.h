#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "share/host/headless_host.h"
#include "share/sheet/sheet_strings.h"

// The command line of the share extension when it draws its sheet:
//   VelkMacShare [--render FILE.png] [--dark] [--pick SLUG] [--cancel] [--items FILE|-] [ITEM...]
// Without --render the sheet opens in a window; with it the sheet is drawn offscreen once
// the loading pass has ended, saved as a PNG picture, and the request is cancelled.
namespace velk::share::sheet_command {

struct SheetOptions {
    std::optional<std::filesystem::path> render;
    // Dark appearance; without it a window follows the desktop and a picture is light.
    bool dark = false;
    bool operator==(const SheetOptions&) const = default;
};

struct Arguments {
    share_host::Options share;
    SheetOptions sheet;
    bool operator==(const Arguments&) const = default;
};

// The whole command line: --render FILE and --dark (before any "--"), and the headless
// host's options and items. Drawing options with --headless are bad usage.
std::variant<Arguments, share_host::UsageError> parseArguments(std::vector<std::string> arguments);

// What becomes of the toolkit's objects (the application, the window, the QML engine) once
// the share is over: torn down, or left to the end of the process, which must follow at once
// and never turn the toolkit's event loop again. Either way the share's own work (its copies,
// its background tasks) is settled before run() returns.
enum class QtTeardown { full, leftToProcessEnd };

// Runs one share request with the sheet, then writes the result as one JSON object to `out`,
// as the headless host does. --pick and --cancel act for the user right after the sheet
// appears. `argc` and `argv` go to the toolkit and must outlive the call.
share_host::ExitCode run(int& argc, char** argv, const share_host::Options& options, const SheetOptions& sheetOptions,
                         const share_host::Ports& ports, const sheet_strings::SheetTexts& texts, std::istream& in,
                         std::ostream& out, std::ostream& err, QtTeardown teardown = QtTeardown::full);

// run() in the sheet module (velk-share-sheet.so), which holds Qt: VelkMacShare loads it only
// to draw the sheet. Without the module it says so on `err` and ends as a failed share. The
// toolkit's objects are left to the end of the process, which the caller brings about right
// after (unless it is built to check for leaks at exit).
share_host::ExitCode runInModule(int& argc, char** argv, const share_host::Options& options,
                                 const SheetOptions& sheetOptions, const share_host::Ports& ports,
                                 const sheet_strings::SheetTexts& texts, std::istream& in, std::ostream& out,
                                 std::ostream& err);

}  // namespace velk::share::sheet_command
