#include "files/safe_filename.h"

#include <algorithm>

namespace velk::files {

namespace {

// Extensions longer than this are not kept whole when a name must be shortened.
constexpr std::size_t longestKeptExtension = 32;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

bool onlyDots(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c == '.'; });
}

}  // namespace

// A sequence has at most three continuation bytes; a longer run is not UTF-8 and is cut at
// `bytes`, rather than eaten back to the start of the text.
std::string_view prefixAtCharacterBoundary(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && bytes - end < 3 && isContinuationByte(text[end])) --end;
    if (isContinuationByte(text[end])) end = bytes;
    return text.substr(0, end);
}

std::string safeFilename(std::string_view name) {
    std::string safe(name);
    std::replace(safe.begin(), safe.end(), '\0', '_');
    std::replace(safe.begin(), safe.end(), '/', '_');
    if (safe.size() > maximumFilenameBytes) {
        std::string_view whole = safe;
        std::string_view extension;
        if (auto dot = whole.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                         whole.size() - dot <= longestKeptExtension + 1)
            extension = whole.substr(dot);
        std::string_view stem = whole.substr(0, whole.size() - extension.size());
        std::string shortened(prefixAtCharacterBoundary(stem, maximumFilenameBytes - extension.size()));
        shortened.append(extension);
        safe = std::move(shortened);
    }
    // Checked on the final name: shortening can leave only the dots a long name began with.
    if (onlyDots(safe)) safe.assign(std::max<std::size_t>(safe.size(), 1), '_');
    return safe;
}

}  // namespace velk::files
