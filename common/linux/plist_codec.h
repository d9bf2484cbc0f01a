#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/property_value.h"

// Whole property-list files: the binary and XML encodings of a dictionary, as other writers
// leave them (the suite's earlier file, tests, tools).
namespace velk::plist_codec {

// Empty when `bytes` is not a property list whose top level is a dictionary, or when it nests
// deeper than binary_plist::maxDepth. Binary lists are read by the bounded reader of
// common/binary_plist.h; XML lists by libplist, after their nesting has been checked.
std::optional<PropertyDictionary> parseDictionary(std::string_view bytes);
std::string encodeBinary(const PropertyDictionary& dictionary);
std::string encodeXML(const PropertyDictionary& dictionary);

}  // namespace velk::plist_codec
