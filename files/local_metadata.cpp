#include "files/local_metadata.h"

#include "common/binary_plist.h"

namespace velk::files {

namespace {

constexpr std::string_view lastUsedKey = "lu";
constexpr std::string_view tagKey = "tag";

LocalEntry readEntry(const PropertyDictionary& entry) {
    LocalEntry read;
    if (auto found = entry.find(std::string(lastUsedKey)); found != entry.end()) {
        if (const auto* real = found->second.get<double>()) read.lastUsedDate = Date{*real};
        if (const auto* integer = found->second.get<std::int64_t>())
            read.lastUsedDate = Date{static_cast<double>(*integer)};
    }
    if (auto found = entry.find(std::string(tagKey)); found != entry.end())
        if (const auto* bytes = found->second.get<Bytes>()) read.tagData = *bytes;
    return read;
}

}  // namespace

LocalMetadata::LocalMetadata(ContractPorts ports) : ports_(ports) {}

// The suite is read without holding mutex_, which guards only what was read last: a read
// never waits behind a save, and a save never holds mutex_ while it waits for the suite's
// lock.
std::shared_ptr<const LocalMetadata::Entries> LocalMetadata::readStore() const {
    std::shared_ptr<SettingsStore> revisions;
    {
        std::lock_guard lock(mutex_);
        if (!revisions_) revisions_ = contract::groupSettings(ports_);
        revisions = revisions_;
    }
    // The revision is taken before the read, so what is read is never older than it.
    std::optional<std::int64_t> revision;
    if (revisions) revision = revisions->revisionOfKey(settings_keys::fileProviderLocal);
    {
        std::lock_guard lock(mutex_);
        if (revision && cached_ && cachedRevision_ == revision) return cached_;
    }

    auto entries = std::make_shared<Entries>();
    auto settings = contract::groupSettings(ports_);
    if (!settings) return entries;
    auto value = settings->objectForKey(settings_keys::fileProviderLocal);
    if (const auto* store = value ? value->get<PropertyDictionary>() : nullptr) {
        entries->reserve(store->size());
        // An entry that is not a dictionary reads as absent; the others still count.
        for (const auto& [identifier, entry] : *store)
            if (const auto* fields = entry.get<PropertyDictionary>()) entries->emplace(identifier, readEntry(*fields));
    }
    if (revision) {
        std::lock_guard lock(mutex_);
        cachedRevision_ = revision;
        cached_ = entries;
    }
    return entries;
}

std::optional<LocalEntry> LocalMetadata::localEntry(std::string_view identifier) const {
    auto entries = readStore();
    auto found = entries->find(identifier);
    if (found == entries->end()) return std::nullopt;
    return found->second;
}

std::shared_ptr<const LocalMetadata::Entries> LocalMetadata::snapshot() const { return readStore(); }

std::optional<Date> LocalMetadata::lastUsedDate(std::string_view identifier) const {
    auto entry = localEntry(identifier);
    return entry ? entry->lastUsedDate : std::nullopt;
}

std::optional<Bytes> LocalMetadata::tagData(std::string_view identifier) const {
    auto entry = localEntry(identifier);
    return entry ? entry->tagData : std::nullopt;
}

std::optional<ProviderError> LocalMetadata::saveLocalMetadata(std::string_view identifier, ItemFields changed,
                                                              const HandedInItem& item) {
    if ((changed & item_fields::tagData) && item.tagData && item.tagData->size() > local_metadata_limits::maxTagBytes)
        return provider_errors::featureUnsupported();
    // Saves of this process and of others are serialised by the suite's transaction, whose
    // lock is waited for a bounded time; nothing of ours is held meanwhile.
    auto settings = contract::groupSettings(ports_);
    if (!settings) return std::nullopt;

    bool overLimit = false;
    const bool stored = settings->modifyObject(settings_keys::fileProviderLocal, [&](std::optional<PropertyValue>& slot) {
        // A store that is not a dictionary holds no entries: the save starts it afresh.
        if (!slot || !slot->get<PropertyDictionary>()) slot = PropertyValue(PropertyDictionary{});
        auto& store = std::get<PropertyDictionary>(slot->value);

        const std::string key(identifier);
        std::optional<PropertyValue> previous;
        PropertyDictionary entry;
        if (auto found = store.find(key); found != store.end()) {
            previous = found->second;
            if (const auto* fields = found->second.get<PropertyDictionary>()) entry = *fields;
        }
        if (changed & item_fields::lastUsedDate) {
            if (item.lastUsedDate) entry[std::string(lastUsedKey)] = item.lastUsedDate->secondsSince1970;
            else entry.erase(std::string(lastUsedKey));
        }
        if (changed & item_fields::tagData) {
            if (item.tagData) entry[std::string(tagKey)] = *item.tagData;
            else entry.erase(std::string(tagKey));
        }
        auto place = [&](const std::optional<PropertyValue>& value) {
            if (value) store[key] = *value;
            else store.erase(key);
        };
        const std::optional<PropertyValue> updated =
            entry.empty() ? std::nullopt : std::optional<PropertyValue>(PropertyValue(std::move(entry)));
        place(updated);

        // Over the limit only a save that makes the store smaller is taken, so tags can
        // always be removed.
        const std::size_t size = binary_plist::encode(*slot).size();
        if (size > local_metadata_limits::maxStoreBytes) {
            place(previous);
            if (size >= binary_plist::encode(*slot).size()) {
                overLimit = true;
                return false;
            }
            place(updated);
        }
        return true;
    });
    {
        std::lock_guard lock(mutex_);
        cached_.reset();
        cachedRevision_.reset();
    }
    if (overLimit || !stored) return provider_errors::featureUnsupported();
    return std::nullopt;
}

}  // namespace velk::files
