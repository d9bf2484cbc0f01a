#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

// What every program of the project does with --help, --version and options it does not
// know, so that they all answer alike:
//   PROGRAM --help       the usage text on stdout, exit 0
//   PROGRAM --version    "PROGRAM 0.1.0" on stdout, exit 0
//   PROGRAM --x          "PROGRAM: unknown option '--x'" and "Try 'PROGRAM --help'." on stderr, exit 2
namespace velk::command_line {

struct Program {
    std::string_view name;
    // The --help text: the synopsis and a line or two per option, ending in a line break.
    std::string_view usage;
};

// The exit status of a command line that is not understood.
inline constexpr int badUsageStatus = 2;

// Answers --help (or -h) and --version when one of them comes before any "--" among
// argv[1..argc-1]: writes the usage or the version line to `out` and gives the exit status 0.
// Nothing when neither is there, and the program goes on with its own options.
std::optional<int> answerHelpOrVersion(const Program& program, int argc, const char* const* argv, std::ostream& out);

// The version line, "PROGRAM VERSION" and a line break.
std::string versionLine(std::string_view program);

// The reason given for an option the program does not know: "unknown option '--x'".
std::string unknownOption(std::string_view option);

// Writes "PROGRAM: REASON" and "Try 'PROGRAM --help'." to `err`; gives badUsageStatus.
int badUsage(const Program& program, std::string_view reason, std::ostream& err);

// The second line of badUsage alone, for a program that has already written its reason.
std::string tryHelpLine(std::string_view program);

}  // namespace velk::command_line
