/*
 * Builds the replies to help, version and misuse as text on the stream the caller passes in, and
 * returns exit statuses instead of ending the process.
 */
#include "common/command_line.h"

#include <ostream>

#include "common/build_settings.h"

namespace velk::command_line {

std::optional<int> answerHelpOrVersion(const Program& program, int argc, const char* const* argv, std::ostream& out) {
    for (int index = 1; index < argc; ++index) {
        const std::string_view argument = argv[index];
        // Words after this separator are not looked at, so `-- --help` gives nullopt, whereas an
        // unknown option ahead of `--help` does not stop the scan.
        if (argument == "--") break;
        if (argument == "--help" || argument == "-h") {
            out << program.usage << std::flush;
            return 0;
        }
        if (argument == "--version") {
            out << versionLine(program.name) << std::flush;
            return 0;
        }
    }
    return std::nullopt;
}

std::string versionLine(std::string_view program) {
    return std::string(program) + " " + std::string(build::projectVersion) + "\n";
}

std::string unknownOption(std::string_view option) { return "unknown option '" + std::string(option) + "'"; }

std::string tryHelpLine(std::string_view program) { return "Try '" + std::string(program) + " --help'.\n"; }

// `reason` comes without a line break, which is added here; tryHelpLine brings its own.
int badUsage(const Program& program, std::string_view reason, std::ostream& err) {
    err << program.name << ": " << reason << "\n" << tryHelpLine(program.name) << std::flush;
    return badUsageStatus;
}

}  // namespace velk::command_line
