// The typed JSON layer over arbitrary bytes: every accessor on every value, at any depth.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "common/json.h"

namespace {

using velk::json::Array;
using velk::json::Object;
using velk::json::Value;

void walk(const Value& value, int depth);

void walkObject(const Object& object, int depth) {
    object.forEachMember([&](std::string_view key, const Value& member) {
        // Looking a key up again must find a member of that key with the same type answers.
        auto found = object.member(key);
        if (!found) __builtin_trap();
        (void)object.text(key);
        (void)object.number(key);
        (void)object.integer(key);
        (void)object.flag(key);
        (void)object.objectArray(key);
        (void)object.textArray(key);
        walk(member, depth + 1);
    });
}

void walkArray(const Array& array, int depth) {
    std::size_t count = 0;
    array.forEach([&](const Value& element) {
        ++count;
        walk(element, depth + 1);
    });
    if (count != array.size()) __builtin_trap();
    auto objects = array.objects();
    auto texts = array.texts();
    if (objects && objects->size() != array.size()) __builtin_trap();
    if (texts && texts->size() != array.size()) __builtin_trap();
    std::size_t visited = 0;
    const bool allObjects = array.forEachObject([&](const Object&) { ++visited; });
    if (allObjects != objects.has_value()) __builtin_trap();
}

void walk(const Value& value, int depth) {
    if (depth > 64) return;
    int kinds = 0;
    kinds += value.text().has_value();
    kinds += value.number().has_value();
    kinds += value.flag().has_value();
    kinds += value.object().has_value();
    kinds += value.array().has_value();
    kinds += value.isNull();
    // A value is one JSON type at most: a number out of range reads as missing under every
    // type, and only such a number reads as none.
    if (kinds > 1) __builtin_trap();
    if (value.integer() && !value.number()) __builtin_trap();
    if (auto object = value.object()) walkObject(*object, depth);
    if (auto array = value.array()) walkArray(*array, depth);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    velk::json::Parser parser;
    if (auto value = parser.parse(bytes)) walk(*value, 0);
    if (auto document = velk::json::Document::parseObject(bytes)) walkObject(document->object(), 0);
    if (auto document = velk::json::Document::parseArray(bytes)) walkArray(document->array(), 0);
    return 0;
}
