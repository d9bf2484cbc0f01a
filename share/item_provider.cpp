/*
 * Answers whether an item offers a requested type: one registered type that conforms to it is
 * enough, and an empty list gives false.
 */
#include "share/port/item_provider.h"

#include <algorithm>

#include "common/uniform_types.h"

namespace velk::share {

bool ItemProvider::hasItemConformingTo(std::string_view typeIdentifier) const {
    auto types = registeredTypeIdentifiers();
    return std::any_of(types.begin(), types.end(), [&](const std::string& type) {
        return uniform_types::conformsTo(type, typeIdentifier);
    });
}

}  // namespace velk::share
