#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/property_value.h"
#include "common/text_list.h"

namespace velk {

// One key as read. A suite that does not exist yet, or that is damaged, holds no keys: every
// value is absent. A suite that exists but cannot be read now (another user could have
// written it, its files cannot be opened, the disk fails) is another matter: its values are
// unknown, not absent, and `unreadable` says why.
struct SettingsRead {
    std::optional<PropertyValue> value;
    std::optional<std::string> unreadable;
};

// The application group's key-value suite. Reads see the suite as it is now;
// writes replace one key's whole value.
class SettingsStore {
public:
    virtual ~SettingsStore() = default;

    virtual SettingsRead readObject(std::string_view key) const = 0;
    // The value alone: unknown and absent read alike.
    std::optional<PropertyValue> objectForKey(std::string_view key) const { return readObject(key).value; }
    virtual void setObject(std::string_view key, const PropertyValue& value) = 0;
    virtual void removeObject(std::string_view key) = 0;

    // Runs `change` on the suite's whole contents while holding the lock that other
    // processes' writes also take, and stores the result; so a read-modify-write loses
    // no concurrent write. `change` returns false to leave the suite untouched.
    virtual void modify(const std::function<bool(PropertyDictionary&)>& change) = 0;

    // The same for one key: `change` sees the key's value (empty when it is absent or cannot
    // be read) and may replace it or empty it to remove the key; no other key is read or
    // written. Returns false when the change could not be stored (nothing was written then).
    virtual bool modifyObject(std::string_view key,
                              const std::function<bool(std::optional<PropertyValue>&)>& change) = 0;

    // Stores an array of texts under `key`, unless the key holds exactly that array already.
    // Made for lists of a million identifiers that are stored again at every listing: an
    // implementation need not copy them into property values, and an unchanged list is not
    // written again. False when the list could not be stored (nothing was written then).
    virtual bool setStringArray(std::string_view key, const TextList& texts);
    bool setStringArray(std::string_view key, std::span<const std::string> texts) {
        return setStringArray(key, TextList::of(texts));
    }

    // A mark that changes whenever any process writes `key`: an equal mark means the value
    // read before is still the value. Empty when the store cannot tell.
    virtual std::optional<std::int64_t> revisionOfKey(std::string_view) const { return std::nullopt; }

    // Typed reads: a value of another type reads as absent.
    std::optional<std::string> stringForKey(std::string_view key) const;
    std::optional<Bytes> dataForKey(std::string_view key) const;
    std::optional<PropertyDictionary> dictionaryForKey(std::string_view key) const;
    std::optional<std::vector<std::string>> stringArrayForKey(std::string_view key) const;
};

}  // namespace velk
