// The download file naming over any bytes: never a name that leaves its folder, and a name
// that already was safe comes back unchanged.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "files/safe_filename.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view name(reinterpret_cast<const char*>(data), size);
    const std::string safe = velk::files::safeFilename(name);
    if (safe.empty() || safe == "." || safe == "..") __builtin_trap();
    if (safe.find('/') != std::string::npos || safe.find('\0') != std::string::npos) __builtin_trap();
    if (safe.size() > velk::files::maximumFilenameBytes) __builtin_trap();
    if (velk::files::safeFilename(safe) != safe) __builtin_trap();
    const bool wasSafe = !name.empty() && name.find_first_not_of('.') != std::string_view::npos &&
                         name.find('/') == std::string_view::npos && name.find('\0') == std::string_view::npos &&
                         name.size() <= velk::files::maximumFilenameBytes;
    if (wasSafe && safe != name) __builtin_trap();
    return 0;
}
