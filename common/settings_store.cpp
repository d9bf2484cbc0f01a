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

bool SettingsStore::setStringArray(std::string_view key, std::span<const std::string> texts) {
    return modifyObject(key, [&](std::optional<PropertyValue>& stored) {
        const auto* list = stored ? stored->get<PropertyArray>() : nullptr;
        const bool same = list && std::ranges::equal(*list, texts, [](const PropertyValue& element, const std::string& text) {
                              const auto* elementText = element.get<std::string>();
                              return elementText && *elementText == text;
                          });
        if (same) return false;
        stored = PropertyValue(PropertyArray(texts.begin(), texts.end()));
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
        if (!text) return std::nullopt;
        texts.push_back(*text);
    }
    return texts;
}

}  // namespace velk
