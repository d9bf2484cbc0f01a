#include <malloc.h>

#include <iostream>
#include <string>
#include <vector>

#include "common/command_line.h"
#include "common/linux/linux_file_system.h"
#include "common/linux/linux_platform.h"
#include "common/linux/process_exit.h"
#include "common/linux/texts_directory.h"
#include "share/host/headless_host.h"
#include "share/linux/gio_app_launcher.h"
#include "share/linux/jpeg_data.h"
#include "share/linux/termination_signals.h"
#include "share/sheet/sheet_command.h"

namespace {

constexpr velk::command_line::Program program{
    "VelkMacShare",
    "usage: VelkMacShare [--headless] [--pick SLUG] [--cancel] [--items FILE|-] [ITEM...]\n"
    "       VelkMacShare [--render FILE.png] [--dark] [--pick SLUG] [--cancel] [--items FILE|-] [ITEM...]\n"
    "Shares files and links (ITEM: a file or an absolute URL) with a Velk assistant, in the share\n"
    "sheet's window, and prints the result as one JSON object.\n"
    "  --headless        draw nothing\n"
    "  --pick SLUG       pick the voice SLUG as soon as the sheet appears\n"
    "  --cancel          press Cancel as soon as the sheet appears\n"
    "  --items FILE|-    the shared items as a JSON array, from FILE or standard input\n"
    "  --render FILE.png draw the sheet offscreen once the items are loaded, save it, and cancel\n"
    "  --dark            the dark appearance\n"
    "  --help            show this text\n"
    "  --version         show the version\n"
    "Exit status: 0 completed, 1 failed, 2 bad usage, 3 cancelled.\n"};

// How a share ended: its exit status, and the signal that told it to end (0 when none did).
struct Ended {
    int status = 0;
    int signal = 0;
};

// One share, headless or with the sheet; everything it made is gone when it returns.
Ended runShare(int& argc, char** argv, const velk::share::share_host::Options& options,
               const velk::share::sheet_command::SheetOptions& sheetOptions) {
    using namespace velk;
    using namespace velk::share;
    // Photos are decoded one at a time into buffers of tens of megabytes; a fixed mmap
    // threshold hands each back to the system when freed instead of letting the heap grow
    // from item to item.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    auto platform = linux_platform::Platform::fromEnvironment();
    linux_files::sweepTemporaryDirectory(platform->files());
    GioAppLauncher launcher;
    VipsImageConverter images;
    TerminationSignals signals;
    const share_host::Ports ports{platform->contract(), platform->files(), images, launcher, signals.token()};
    const sheet_strings::SheetTexts texts(linux_platform::textsDirectory("VELK_SHARE_TEXTS", "share"),
                                          platform->contract(), platform->languages());
    const auto status =
        options.headless
            ? share_host::runHeadless(options, ports, std::cin, std::cout, std::cerr)
            : sheet_command::runInModule(argc, argv, options, sheetOptions, ports, texts, std::cin, std::cout, std::cerr);
    return {static_cast<int>(status), signals.received()};
}

}  // namespace

int main(int argc, char** argv) {
    using namespace velk;
    using namespace velk::share;
    if (auto answered = command_line::answerHelpOrVersion(program, argc, argv, std::cout)) return *answered;
    auto parsed = sheet_command::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (auto* error = std::get_if<share_host::UsageError>(&parsed)) {
        return command_line::badUsage(program, error->message, std::cerr);
    }
    const auto& [options, sheetOptions] = std::get<sheet_command::Arguments>(parsed);
    const Ended ended = runShare(argc, argv, options, sheetOptions);
    std::cout.flush();
    // Told to end: the share has cleaned up after itself; the caller learns why it ended.
    if (ended.signal != 0) endBySignal(ended.signal);
    process_exit::endWithoutTeardown(ended.status);
    return ended.status;
}
