#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/command_line.h"
#include "common/identifiers.h"
#include "common/linux/linux_file_system.h"
#include "common/linux/linux_platform.h"
#include "files/file_provider_extension.h"
#include "files/fuse/mount_command.h"
#include "files/host/serve.h"

namespace {

constexpr velk::command_line::Program program{
    "VelkMacFiles",
    "usage: VelkMacFiles serve\n"
    "       VelkMacFiles mount DIR\n"
    "  serve      answer file-provider calls given as JSON lines on stdin, one answer per line on stdout\n"
    "  mount DIR  show the files read-only at DIR (an empty folder) until SIGINT or SIGTERM\n"
    "  --help     show this text\n"
    "  --version  show the version\n"};

// Why the command line is not one of the two commands, or nothing when it is.
std::optional<std::string> commandLineProblem(const std::vector<std::string_view>& arguments) {
    for (std::string_view argument : arguments) {
        if (argument.size() > 1 && argument.starts_with('-')) return velk::command_line::unknownOption(argument);
    }
    if (arguments.empty()) return "no command given (serve or mount)";
    if (arguments[0] == "serve") {
        if (arguments.size() == 1) return std::nullopt;
        return "serve takes no arguments";
    }
    if (arguments[0] == "mount") {
        if (arguments.size() == 2) return std::nullopt;
        return arguments.size() == 1 ? "mount needs the folder to mount at" : "mount takes one folder";
    }
    return "unknown command '" + std::string(arguments[0]) + "'";
}

}  // namespace

int main(int argc, char** argv) {
    if (auto answered = velk::command_line::answerHelpOrVersion(program, argc, argv, std::cout)) return *answered;
    if (auto problem = commandLineProblem({argv + 1, argv + argc})) {
        return velk::command_line::badUsage(program, *problem, std::cerr);
    }
    if (std::string_view(argv[1]) == "mount") return velk::files::fuse::mountCommand(argv[2]);

    std::ios::sync_with_stdio(false);
    // A line on stderr from a worker must not flush the answers on stdout outside the
    // answer writer's lock (std::cerr is tied to std::cout).
    std::cerr.tie(nullptr);
    auto platform = velk::linux_platform::Platform::fromEnvironment();
    velk::linux_files::sweepTemporaryDirectory(platform->files());

    velk::files::ProviderPorts ports{platform->contract(), platform->http(), platform->files(), platform->languages(),
                                     platform->clock()};
    int status = 0;
    {
        velk::files::FileProviderExtension extension({velk::identifiers::filesExtension(), "Velk"}, ports);
        status = velk::files::host::serve(extension, std::cin, std::cout);
    }
    return status;
}
