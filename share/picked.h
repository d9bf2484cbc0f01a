#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "common/property_value.h"

namespace velk::share {

// One loaded file, ready to be handed off.
struct Picked {
    // A fresh UUID text; only tells list entries apart.
    std::string id;
    // The private copy (or its JPEG conversion) in the process's temporary directory.
    std::filesystem::path url;
    // Display name without extension.
    std::string name;
    // Lower-case extension of the file at `url`; empty when it has none.
    std::string ext;
    // JPEG thumbnail, longest side at most 240 pixels; empty when no image could be read.
    std::optional<Bytes> preview;
    bool operator==(const Picked&) const = default;
};

}  // namespace velk::share
