#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "common/linux/linux_platform.h"
#include "share/host/headless_host.h"
#include "share/linux/gio_app_launcher.h"
#include "share/sheet/sheet_command.h"

int main(int argc, char** argv) {
    using namespace velk;
    auto parsed = sheet_command::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* error = std::get_if<share_host::UsageError>(&parsed)) {
        std::cerr << "VelkMacShare: " << error->message << "\n"
                  << "usage: VelkMacShare [--headless] [--pick SLUG] [--cancel] [--items FILE|-] [ITEM...]\n"
                  << "       VelkMacShare [--render FILE.png] [--dark] [--pick SLUG] [--cancel] [--items FILE|-] [ITEM...]\n";
        return static_cast<int>(share_host::ExitCode::badUsage);
    }
    const auto& [options, sheetOptions] = std::get<sheet_command::Arguments>(parsed);
    // Photos are decoded one at a time into buffers of tens of megabytes; a fixed mmap
    // threshold hands each back to the system when freed instead of letting the heap grow
    // from item to item.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    auto platform = linux_platform::Platform::fromEnvironment();
    GioAppLauncher launcher;
    if (!options.headless) {
        return static_cast<int>(sheet_command::run(argc, argv, options, sheetOptions,
                                                   {platform->contract(), platform->files(), launcher},
                                                   platform->languages(), std::cin, std::cout, std::cerr));
    }
    return static_cast<int>(share_host::runHeadless(
        options, {platform->contract(), platform->files(), launcher}, std::cin, std::cout, std::cerr));
}
