// The sheet module's entry point, built into velk-share-sheet.so only.
#include "share/sheet/sheet_module.h"

#include <type_traits>

#include "common/linux/process_exit.h"

extern "C" __attribute__((visibility("default"))) int velk_share_sheet_run(
    int* argc, char** argv, const velk::share::share_host::Options* options,
    const velk::share::sheet_command::SheetOptions* sheet, const velk::share::share_host::Ports* ports,
    const velk::share::sheet_strings::SheetTexts* texts, std::istream* in, std::ostream* out, std::ostream* err) {
    using velk::share::sheet_command::QtTeardown;
    // VelkMacShare ends the process as soon as this returns.
    const QtTeardown teardown = velk::process_exit::skipsTeardown ? QtTeardown::leftToProcessEnd : QtTeardown::full;
    return static_cast<int>(
        velk::share::sheet_command::run(*argc, argv, *options, *sheet, *ports, *texts, *in, *out, *err, teardown));
}

static_assert(std::is_same_v<decltype(&velk_share_sheet_run), velk::share::sheet_module::Run>);
