#pragma once

#include <iosfwd>
#include <optional>
#include <stop_token>
#include <string>
#include <variant>
#include <vector>

#include "common/contract.h"
#include "common/port/file_system.h"
#include "share/host/host_items.h"
#include "share/mac_share_inbox.h"
#include "share/port/app_launcher.h"
#include "share/port/image_converter.h"

// The command-line host of the share extension:
//   VelkMacShare [--headless] [--pick SLUG] [--cancel] [--items FILE|-] [ITEM...]
namespace velk::share::share_host {

struct Options {
    bool headless = false;
    std::optional<std::string> pick;
    bool cancel = false;
    // A file holding the JSON item list; "-" for standard input.
    std::optional<std::string> itemsFile;
    std::vector<std::string> items;
    bool operator==(const Options&) const = default;
};

enum class ExitCode { completed = 0, failed = 1, badUsage = 2, cancelled = 3 };

struct UsageError {
    std::string message;
};

std::variant<Options, UsageError> parseArguments(const std::vector<std::string>& arguments);

// The items the options name (the --items list first, then the positional ones), in share
// order; or a message saying what is wrong with them.
std::variant<std::vector<host_items::Description>, std::string> describeItems(const Options& options, std::istream& in);

// The voices' slugs as "a, b, c", for usage messages.
std::string slugList(const std::vector<MacShareInbox::Voice>& voices);

// What was left out of a share, as one line for stderr (without the program's name), e.g.
// "left out 1 folder (only files are shared): /home/me/Photos; 5 items past the first 20:
// /home/me/21.pdf, ... and 2 more". Empty when nothing was.
std::string leftOutLine(const std::vector<host_items::LeftOut>& leftOut, std::size_t limit);

struct Ports {
    ContractPorts contract;
    FileSystem& files;
    ImageConverter& images;
    AppLauncher& launcher;
    // Set when the process is told to end (SIGINT, SIGTERM, SIGHUP): the share is cancelled,
    // and a hand-off under way is abandoned.
    std::stop_token stop = {};
};

// Runs one share request without drawing anything: --pick is the user's tap on a voice and
// --cancel a press of Cancel, right after the sheet appears. Writes the result as one JSON
// object to `out`; problems with the input go to `err`.
ExitCode runHeadless(const Options& options, const Ports& ports, std::istream& in, std::ostream& out, std::ostream& err);

}  // namespace velk::share::share_host
