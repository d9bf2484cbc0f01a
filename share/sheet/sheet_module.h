#pragma once

#include <iosfwd>

#include "share/sheet/sheet_command.h"

// The entry point of the sheet module (velk-share-sheet.so), which holds the Qt Quick sheet:
// VelkMacShare loads it only to draw the sheet, so that a headless share never loads Qt.
// Both sides are built together, so the entry passes the command's own types.
namespace velk::share::sheet_module {

inline constexpr const char* name = "velk-share-sheet";
inline constexpr const char* runEntry = "velk_share_sheet_run";

// sheet_command::run, its exit code as an int.
using Run = int (*)(int* argc, char** argv, const share_host::Options* options, const sheet_command::SheetOptions* sheet,
                    const share_host::Ports* ports, const sheet_strings::SheetTexts* texts, std::istream* in,
                    std::ostream* out, std::ostream* err);

}  // namespace velk::share::sheet_module
