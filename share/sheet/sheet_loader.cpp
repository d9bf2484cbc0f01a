// sheet_command::runInModule: the sheet, with Qt, is loaded only when it is to be drawn.
#include <ostream>

#include "common/linux/modules.h"
#include "share/sheet/sheet_module.h"

namespace velk::share::sheet_command {

share_host::ExitCode runInModule(int& argc, char** argv, const share_host::Options& options,
                                 const SheetOptions& sheetOptions, const share_host::Ports& ports,
                                 const sheet_strings::SheetTexts& texts, std::istream& in, std::ostream& out,
                                 std::ostream& err) {
    // The entry is found by its C name, so nothing checks its type here; the cast holds because
    // both sides use `sheet_module::Run`, which the module asserts against its own entry.
    auto run = reinterpret_cast<sheet_module::Run>(modules::symbol(sheet_module::name, sheet_module::runEntry));
    if (run == nullptr) {
        err << "VelkMacShare: the share sheet cannot be shown without its module; use --headless\n";
        // Whoever reads `out` still gets a result as one JSON line, flushed at once; the
        // explanation goes to `err`.
        out << "{\"result\":\"failed\"}" << std::endl;
        return share_host::ExitCode::failed;
    }
    return static_cast<share_host::ExitCode>(run(&argc, argv, &options, &sheetOptions, &ports, &texts, &in, &out, &err));
}

}  // namespace velk::share::sheet_command
