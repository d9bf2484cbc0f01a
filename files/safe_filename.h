#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace velk::files {

// The longest name one directory entry can hold, in bytes.
inline constexpr std::size_t maximumFilenameBytes = 255;

// A name from the service turned into one that a directory entry can hold and that stays
// inside its folder: NUL and "/" become "_", a name of dots only ("", ".", "..") has every
// dot made "_" (an empty name becomes "_"), and a name over 255 bytes is cut at a character
// boundary, keeping its extension. Other names are returned unchanged.
std::string safeFilename(std::string_view name);

// The longest prefix of `text` of at most `bytes` bytes that does not split a UTF-8
// sequence; where the bytes are not UTF-8 it is cut at `bytes`.
std::string_view prefixAtCharacterBoundary(std::string_view text, std::size_t bytes);

}  // namespace velk::files
