#pragma once

#include <filesystem>
#include <string_view>

// Parts of the programs that only some runs need are built as modules and loaded on the
// paths that need them. Decoding pictures brings libvips and the hundred libraries it links:
// a notification without a picture, or a share of a text, should not wait for the dynamic
// loader to resolve them.
namespace velk::modules {

// The folder the modules are loaded from: $VELK_MODULE_DIR when set (the test suites, whose
// programs live elsewhere), else lib/velk beside the folder of the running program
// (PREFIX/bin/../lib/velk once installed; build/lib/velk in a build tree).
std::filesystem::path directory();

// The address of `symbol` in the module `name` (the file `name`.so in directory()), which is
// loaded once per process; null when the module or the symbol cannot be had, and then one
// line on stderr (once per module) says why: an installation without its modules does
// everything but what they do.
void* symbol(std::string_view name, const char* symbol);

}  // namespace velk::modules
