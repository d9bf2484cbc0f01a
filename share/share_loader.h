#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/port/file_system.h"
#include "share/picked.h"
#include "share/port/image_converter.h"
#include "share/port/item_provider.h"

// Turns one shared attachment into at most one usable result: a private copy of a file
// (HEIC/HEIF converted to JPEG, with a small preview) or some words (a web link or text).
// Holds no state; failures are absent results.
namespace velk::share::ShareLoader {

inline constexpr int previewPixelSize = 240;

// The result of loading one provider.
struct Got {
    // The loaded words: a web link's absolute text or plain text.
    struct Words {
        std::string text;
        bool operator==(const Words&) const = default;
    };
    std::variant<Picked, Words> value;

    const Picked* file() const { return std::get_if<Picked>(&value); }
    const Words* words() const { return std::get_if<Words>(&value); }
};

// Chooses what to load from the provider and loads it.
std::optional<Got> load(ItemProvider& provider, FileSystem& files, ImageConverter& images);

// The provider's URL object.
std::optional<std::string> webURL(ItemProvider& provider);
// The provider's text object.
std::optional<std::string> words(ItemProvider& provider);
// Copies the provider's file for `typeIdentifier` into a fresh folder of the temporary
// directory, under the delivered file's own name.
std::optional<std::filesystem::path> copy(ItemProvider& provider, std::string_view typeIdentifier, FileSystem& files);
// Builds the record for a private copy: converts HEIC/HEIF, derives name and extension,
// makes the preview.
Picked picked(const std::filesystem::path& url, const std::optional<std::string>& suggestedName, FileSystem& files,
              ImageConverter& images);

// The fresh folder of the temporary directory that `copy` made for this item; empty when
// the item's file is not in one. Removing it removes every trace of the item.
std::optional<std::filesystem::path> privateFolder(const Picked& item, FileSystem& files);

}  // namespace velk::share::ShareLoader
