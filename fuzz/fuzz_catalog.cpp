// The catalog answer: every accepted record lands in a folder whose name stays one path
// component, and every file's download name stays inside its folder.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/catalog.h"
#include "files/safe_filename.h"

namespace {

// The conditions a name must meet to be a single directory entry; an empty name, "." and ".."
// would each refer to a folder instead.
bool staysInFolder(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos && name.size() <= velk::files::maximumFilenameBytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);

    const std::string folder = velk::files::folderName(bytes);
    // Checked on the raw input before any parsing, so folderName has to cope with arbitrary bytes.
    // The trap ends the process, which the fuzzer records as a failing input.
    if (folder.empty() || folder.find('/') != std::string::npos) __builtin_trap();

    auto catalog = velk::files::readCatalog(bytes, {"en"});
    // Refusing the input is a valid outcome; the checks below concern accepted catalogs.
    if (!catalog) return 0;
    for (const velk::files::VelkFile& file : catalog->files) {
        const std::string_view parent = file.parentItemIdentifier;
        if (!parent.starts_with(velk::files::folderPrefix)) __builtin_trap();
        const std::string_view name = parent.substr(velk::files::folderPrefix.size());
        if (name.empty() || name.find('/') != std::string_view::npos) __builtin_trap();
        if (!staysInFolder(velk::files::safeFilename(file.filename))) __builtin_trap();
        // The folder's name must also hold up as a directory entry after the same conversion as a
        // file's.
        if (!staysInFolder(velk::files::safeFilename(name))) __builtin_trap();
    }
    // Each file names a folder as its parent, so files without a single folder would be
    // unreachable from the root.
    if (catalog->folders.empty() && !catalog->files.empty()) __builtin_trap();
    return 0;
}
