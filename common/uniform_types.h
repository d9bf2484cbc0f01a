#pragma once

#include <optional>
#include <string_view>

// Uniform type identifiers: reverse-DNS names of content types ("public.jpeg"), each
// conforming to broader ones ("public.image", "public.data"). The table knows the common
// types with their filename extensions; an identifier it does not know conforms only to
// itself, "public.item" and "public.data", as a type made up for unknown data would.
namespace velk::uniform_types {

// Identifiers that callers name in code.
inline constexpr std::string_view item = "public.item";
inline constexpr std::string_view content = "public.content";
inline constexpr std::string_view data = "public.data";
inline constexpr std::string_view directory = "public.directory";
inline constexpr std::string_view folder = "public.folder";
inline constexpr std::string_view text = "public.text";
inline constexpr std::string_view plainText = "public.plain-text";
inline constexpr std::string_view utf8PlainText = "public.utf8-plain-text";
inline constexpr std::string_view url = "public.url";
inline constexpr std::string_view fileURL = "public.file-url";
inline constexpr std::string_view image = "public.image";
inline constexpr std::string_view jpeg = "public.jpeg";
inline constexpr std::string_view png = "public.png";
inline constexpr std::string_view heic = "public.heic";
inline constexpr std::string_view heif = "public.heif";
inline constexpr std::string_view pdf = "com.adobe.pdf";

// A type the table knows. `identifier` refers to the table's own storage and stays valid
// for the whole process.
struct UniformType {
    std::string_view identifier;
    bool operator==(const UniformType&) const = default;
};

// The known type with this identifier (exact, case-sensitive); empty for any other.
std::optional<UniformType> typeForIdentifier(std::string_view identifier);

// The preferred known type for a filename extension without its dot, compared without
// regard to ASCII letter case; empty when no known type claims the extension.
std::optional<UniformType> typeForFilenameExtension(std::string_view extension);

// Like the above, but only a type that conforms to `conformingTo` answers ("public.data"
// for file contents, so a folder-like extension never types a file).
std::optional<UniformType> typeForFilenameExtension(std::string_view extension, std::string_view conformingTo);

// Whether `type` is `parent` or reaches it through the table's conformance; reflexive and
// transitive.
bool conformsTo(std::string_view type, std::string_view parent);

// The extension a file of this type is usually saved with ("jpeg" for "public.jpeg");
// empty for types without one.
std::optional<std::string_view> preferredFilenameExtension(std::string_view type);

}  // namespace velk::uniform_types
