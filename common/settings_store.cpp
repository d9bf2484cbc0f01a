/*
 * Adds typed reads and a string-array write on top of objectForKey and modifyObject. The reads
 * fetch the value, ask it for the wanted type and return a copy; a missing key and a value of
 * another type both come back as nothing, so callers cannot tell them apart. The write compares
 * inside the modification callback and builds a new array only when the content differs.
 */
#include "common/port/settings_store.h"

#include <algorithm>

namespace velk {

std::optional<std::string> SettingsStore::stringForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (const auto* text = value->get<std::string>()) return *text;
    return std::nullopt;
}

std::optional<Bytes> SettingsStore::dataForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (const auto* bytes = value->get<Bytes>()) return *bytes;
    return std::nullopt;
}

std::optional<PropertyDictionary> SettingsStore::dictionaryForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    if (const auto* dictionary = value->get<PropertyDictionary>()) return *dictionary;
    return std::nullopt;
}

bool SettingsStore::setStringArray(std::string_view key, const TextList& texts) {
    return modifyObject(key, [&](std::optional<PropertyValue>& stored) {
        std::string scratch;
        const auto* list = stored ? stored->get<PropertyArray>() : nullptr;
        bool same = list && list->size() == texts.count;
        // Stops at the first difference; a stored element that is not a string counts as one.
        for (std::size_t index = 0; same && index < texts.count; ++index) {
            const auto* text = (*list)[index].get<std::string>();
            same = text && *text == texts.text(index, scratch);
        }
        if (same) return false;
        PropertyArray array;
        array.reserve(texts.count);
        // The view may point into scratch, which the next call may overwrite, so it is copied at
        // once.
        for (std::size_t index = 0; index < texts.count; ++index) array.emplace_back(std::string(texts.text(index, scratch)));
        stored = PropertyValue(std::move(array));
        return true;
    });
}

std::optional<std::vector<std::string>> SettingsStore::stringArrayForKey(std::string_view key) const {
    auto value = objectForKey(key);
    if (!value) return std::nullopt;
    const auto* array = value->get<PropertyArray>();
    if (!array) return std::nullopt;
    std::vector<std::string> texts;
    texts.reserve(array->size());
    for (const PropertyValue& element : *array) {
        const auto* text = element.get<std::string>();
        // One element that is not a string rejects the whole array, while an empty array gives an
        // empty list.
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

}  // namespace velk
