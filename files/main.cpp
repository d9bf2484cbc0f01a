#include <iostream>
#include <memory>
#include <string_view>

#include "common/identifiers.h"
#include "common/linux/linux_platform.h"
#include "files/file_provider_extension.h"
#include "files/fuse/mount_command.h"
#include "files/host/serve.h"
#include "files/linux/plist_suite_stamp.h"

namespace {

int usage() {
    std::cerr << "usage: VelkMacFiles serve | mount DIR\n"
                 "  serve   answer file-provider calls given as JSON lines on stdin, one answer per line on stdout\n"
                 "  mount   show the files read-only at DIR until SIGINT or SIGTERM\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "mount") return velk::files::fuse::mountCommand(argv[2]);
    if (argc != 2 || std::string_view(argv[1]) != "serve") return usage();

    std::ios::sync_with_stdio(false);
    auto platform = velk::linux_platform::Platform::fromEnvironment();
    std::shared_ptr<velk::files::SuiteStamp> stamp;
    if (auto suite = velk::files::groupSuiteFile()) stamp = std::make_shared<velk::files::PlistSuiteStamp>(*suite);

    velk::files::ProviderPorts ports{platform->contract(), platform->http(), platform->files(), platform->languages(),
                                     platform->clock()};
    int status = 0;
    {
        velk::files::FileProviderExtension extension({velk::identifiers::filesExtension(), "Velk"}, ports, stamp);
        status = velk::files::host::serve(extension, std::cin, std::cout);
    }
    return status;
}
