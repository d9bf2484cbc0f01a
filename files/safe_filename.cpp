#include "files/safe_filename.h"

#include <algorithm>

namespace velk::files {

namespace {

// Extensions longer than this are not kept whole when a name must be shortened.
constexpr std::size_t longestKeptExtension = 32;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The longest prefix of `text` of at most `bytes` bytes that does not split a UTF-8 sequence.
std::string_view prefixAtCharacterBoundary(std::string_view text, std::size_t bytes) {
    if (text.size() <= bytes) return text;
    std::size_t end = bytes;
    while (end > 0 && isContinuationByte(text[end])) --end;
    return text.substr(0, end);
}

}  // namespace

std::string safeFilename(std::string_view name) {
    std::string safe(name);
    std::replace(safe.begin(), safe.end(), '\0', '_');
    std::replace(safe.begin(), safe.end(), '/', '_');
    if (std::all_of(safe.begin(), safe.end(), [](char c) { return c == '.'; }))
        safe.assign(std::max<std::size_t>(safe.size(), 1), '_');
    if (safe.size() <= maximumFilenameBytes) return safe;

    std::string_view whole = safe;
    std::string_view extension;
    if (auto dot = whole.rfind('.'); dot != std::string_view::npos && dot > 0 &&
                                     whole.size() - dot <= longestKeptExtension + 1)
        extension = whole.substr(dot);
    std::string_view stem = whole.substr(0, whole.size() - extension.size());
    std::string shortened(prefixAtCharacterBoundary(stem, maximumFilenameBytes - extension.size()));
    shortened.append(extension);
    return shortened;
}

}  // namespace velk::files
