/*
 * Turns the command line into a Command and runs what it names: `serve` answers JSON lines from
 * stdin on stdout, `mount` shows the files at a folder. main() settles help, version and usage
 * errors first, before it creates the platform or the HTTP client. A mount is handed over to
 * mountCommand with its folder and cache size. For serve, main() builds the platform, the client
 * and the ports that refer to them, and the status of the serve call becomes the exit code.
 */
#include <iostream>
#include <memory>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/command_line.h"
#include "common/identifiers.h"
#include "common/linux/linux_file_system.h"
#include "common/linux/curl_http_client.h"
#include "common/linux/linux_platform.h"
#include "files/file_provider_extension.h"
#include "files/fuse/content_store.h"
#include "files/fuse/mount_command.h"
#include "files/host/serve.h"

namespace {

constexpr velk::command_line::Program program{
    "VelkMacFiles",
    "usage: VelkMacFiles serve\n"
    "       VelkMacFiles mount [--cache-size SIZE] DIR\n"
    "  serve              answer file-provider calls given as JSON lines on stdin, one answer per line on stdout\n"
    "  mount DIR          show the files read-only at DIR (an empty folder) until SIGINT or SIGTERM\n"
    "  --cache-size SIZE  keep at most SIZE of fetched files in $XDG_CACHE_HOME/velk (else ~/.cache/velk),\n"
    "                     in bytes or with K, M, G or T (default 10G); files kept on this device\n"
    "                     (setfattr -n user.velk.keep -v 1 FILE) stay beyond it\n"
    "  --help             show this text\n"
    "  --version          show the version\n"};

// What the command line asks for.
struct Command {
    enum class Kind { serve, mount } kind = Kind::serve;
    // Filled for `mount` only, which also is the only command that can change the cache size
    // below.
    std::string directory;
    std::uint64_t cacheBytes = velk::files::fuse::defaultCacheBytes;
};

// The command the line asks for, or why it is not one of the two.
std::variant<Command, std::string> readCommandLine(const std::vector<std::string_view>& arguments) {
    if (arguments.empty()) return std::string("no command given (serve or mount)");
    Command command;
    if (arguments[0] == "serve") {
        // Options are looked for before the argument count, so `serve --x` reports the unknown
        // option and `serve x` that no arguments are taken. A lone "-" is no option.
        for (std::string_view argument : arguments)
            if (argument.size() > 1 && argument.starts_with('-')) return velk::command_line::unknownOption(argument);
        if (arguments.size() == 1) return command;
        return std::string("serve takes no arguments");
    }
    if (arguments[0] != "mount") {
        if (arguments[0].size() > 1 && arguments[0].starts_with('-')) return velk::command_line::unknownOption(arguments[0]);
        return "unknown command '" + std::string(arguments[0]) + "'";
    }
    command.kind = Command::Kind::mount;
    std::vector<std::string_view> folders;
    // Options and folder may come in either order, and of several --cache-size options the last
    // one wins.
    for (std::size_t index = 1; index < arguments.size(); ++index) {
        std::string_view argument = arguments[index];
        std::optional<std::string_view> size;
        if (argument == "--cache-size") {
            if (index + 1 == arguments.size()) return std::string("--cache-size needs a size, e.g. --cache-size 20G");
            // Stepping the index here uses up the value, which would otherwise be read as a
            // folder: in `mount --cache-size 20G DIR` the index goes from 1 to 2, and the next
            // round starts at DIR.
            size = arguments[++index];
        } else if (argument.starts_with("--cache-size=")) {
            size = argument.substr(std::string_view("--cache-size=").size());
        } else if (argument.size() > 1 && argument.starts_with('-')) {
            return velk::command_line::unknownOption(argument);
        } else {
            folders.push_back(argument);
            continue;
        }
        // `size` holds a value here, since the branches that leave it empty return or continue.
        auto bytes = velk::files::fuse::parseByteSize(*size);
        if (!bytes) return "--cache-size takes a size such as 500M or 20G, not '" + std::string(*size) + "'";
        command.cacheBytes = *bytes;
    }
    if (folders.empty()) return std::string("mount needs the folder to mount at");
    if (folders.size() > 1) return std::string("mount takes one folder");
    command.directory = folders[0];
    return command;
}

}  // namespace

int main(int argc, char** argv) {
    if (auto answered = velk::command_line::answerHelpOrVersion(program, argc, argv, std::cout)) return *answered;
    auto read = readCommandLine({argv + 1, argv + argc});
    if (auto* problem = std::get_if<std::string>(&read)) return velk::command_line::badUsage(program, *problem, std::cerr);
    const Command& command = std::get<Command>(read);
    if (command.kind == Command::Kind::mount)
        return velk::files::fuse::mountCommand(command.directory, {command.cacheBytes});

    // Has to come before the first input or output on the standard streams, as its effect later is
    // implementation-defined.
    std::ios::sync_with_stdio(false);
    // A line on stderr from a worker must not flush the answers on stdout outside the
    // answer writer's lock (std::cerr is tied to std::cout).
    std::cerr.tie(nullptr);
    auto platform = velk::linux_platform::Platform::fromEnvironment();
    velk::linux_files::sweepTemporaryDirectory(platform->files());

    const auto http = velk::CurlHttpClient::fromEnvironment();
    velk::files::ProviderPorts ports{platform->contract(), *http, platform->files(), platform->languages(),
                                     platform->clock()};
    int status = 0;
    {
        // The block ends the extension's life while the platform and HTTP client that its ports
        // refer to still exist.
        velk::files::FileProviderExtension extension({velk::identifiers::filesExtension(), "Velk"}, ports);
        status = velk::files::host::serve(extension, std::cin, std::cout);
    }
    return status;
}
