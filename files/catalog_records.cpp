#include "files/catalog_records.h"

#include <algorithm>
#include <string>
#include <vector>

#include <simdjson.h>

namespace velk::files {

namespace {

namespace ondemand = simdjson::ondemand;

// Whether the whole-document reader failed on a value rather than on the document's shape:
// a string it cannot unescape (a lone surrogate) or a number it cannot hold.
bool failedOnAValue(std::string_view body) {
    simdjson::dom::parser parser;
    simdjson::dom::element ignored;
    const auto error = parser.parse(body.data(), body.size()).get(ignored);
    return error == simdjson::STRING_ERROR || error == simdjson::NUMBER_ERROR;
}

// The raw text of a value, consuming it; empty when the value is broken.
std::optional<std::string_view> rawValue(ondemand::value& value) {
    ondemand::json_type type;
    if (value.type().get(type) != simdjson::SUCCESS) return std::nullopt;
    std::string_view raw;
    simdjson::error_code error = simdjson::SUCCESS;
    if (type == ondemand::json_type::object) {
        ondemand::object object;
        error = value.get_object().get(object);
        if (!error) error = object.raw_json().get(raw);
    } else if (type == ondemand::json_type::array) {
        ondemand::array array;
        error = value.get_array().get(array);
        if (!error) error = array.raw_json().get(raw);
    } else {
        raw = value.raw_json_token();
    }
    if (error) return std::nullopt;
    return raw;
}

// A record the whole-record reader refused, rebuilt from the wanted members that read on
// their own. Empty when the record's own shape is broken.
std::optional<std::string> rebuiltRecord(std::string_view record, std::span<const std::string_view> members,
                                         json::Parser& check) {
    const simdjson::padded_string padded(record);
    ondemand::parser parser;
    ondemand::document document;
    ondemand::object object;
    if (parser.iterate(padded).get(document) || document.get_object().get(object)) return std::nullopt;

    std::vector<std::string_view> taken;
    std::string rebuilt = "{";
    for (auto field : object) {
        if (field.error()) return std::nullopt;
        std::string_view key;
        // A key that cannot be unescaped names no member this reader wants.
        const bool named = !field.unescaped_key().get(key);
        ondemand::value value;
        if (field.value().get(value)) return std::nullopt;
        auto raw = rawValue(value);
        if (!raw) return std::nullopt;
        if (!named || std::ranges::find(members, key) == members.end() || std::ranges::find(taken, key) != taken.end())
            continue;
        taken.push_back(*std::ranges::find(members, key));
        std::string member = "\"" + std::string(key) + "\":" + std::string(*raw);
        if (!check.parseObject("{" + member + "}")) continue;
        if (rebuilt.size() > 1) rebuilt += ',';
        rebuilt += member;
    }
    return rebuilt + "}";
}

}  // namespace

RecordWalk forEachReadableRecord(std::string_view body, std::span<const std::string_view> members,
                                 const std::function<void(const json::Object& record)>& visit) {
    if (!failedOnAValue(body)) return RecordWalk::unreadable;

    const simdjson::padded_string padded(body);
    ondemand::parser parser;
    ondemand::document document;
    ondemand::object top;
    if (parser.iterate(padded).get(document) || document.get_object().get(top)) return RecordWalk::unreadable;

    json::Parser records;
    bool seen = false;
    RecordWalk walk = RecordWalk::notRecords;
    for (auto field : top) {
        if (field.error()) return RecordWalk::unreadable;
        std::string_view key;
        const bool named = !field.unescaped_key().get(key);
        ondemand::value value;
        if (field.value().get(value)) return RecordWalk::unreadable;
        // Like the whole-document reader, the first "files" counts; the rest is skipped unread.
        if (!named || key != "files" || seen) continue;
        seen = true;
        ondemand::array array;
        if (value.get_array().get(array)) continue;
        walk = RecordWalk::walked;
        for (auto element : array) {
            ondemand::object object;
            if (auto error = element.get_object().get(object)) {
                if (error != simdjson::INCORRECT_TYPE) return RecordWalk::unreadable;
                walk = RecordWalk::notRecords;
                continue;
            }
            std::string_view raw;
            if (object.raw_json().get(raw)) return RecordWalk::unreadable;
            if (walk != RecordWalk::walked) continue;
            if (auto whole = records.parseObject(raw)) {
                visit(*whole);
                continue;
            }
            auto rebuilt = rebuiltRecord(raw, members, records);
            if (!rebuilt) return RecordWalk::unreadable;
            if (auto record = records.parseObject(*rebuilt)) visit(*record);
        }
    }
    // Anything after the top-level object makes the answer no JSON at all.
    const char* rest = nullptr;
    if (document.current_location().get(rest) != simdjson::OUT_OF_BOUNDS) return RecordWalk::unreadable;
    return walk;
}

}  // namespace velk::files
