#include "files/local_metadata.h"

namespace velk::files {

namespace {

constexpr std::string_view lastUsedKey = "lu";
constexpr std::string_view tagKey = "tag";

// The store as a dictionary of entry dictionaries; empty when any entry is something else.
const PropertyDictionary* validStore(const PropertyValue* value) {
    const auto* store = value ? value->get<PropertyDictionary>() : nullptr;
    if (!store) return nullptr;
    for (const auto& [identifier, entry] : *store)
        if (!entry.get<PropertyDictionary>()) return nullptr;
    return store;
}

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

std::mutex& localMetadataLock() {
    static std::mutex lock;
    return lock;
}

LocalMetadata::LocalMetadata(ContractPorts ports, std::shared_ptr<SuiteStamp> stamp)
    : ports_(ports), stamp_(std::move(stamp)) {}

std::shared_ptr<const LocalMetadata::Entries> LocalMetadata::readStore() const {
    // The stamp is taken before the read, so what is read is never older than the stamp.
    std::optional<SuiteStamp::Mark> mark = stamp_ ? stamp_->current() : std::nullopt;
    if (mark && cached_ && cachedMark_ == mark) return cached_;

    auto entries = std::make_shared<Entries>();
    if (auto settings = contract::groupSettings(ports_)) {
        auto value = settings->objectForKey(settings_keys::fileProviderLocal);
        if (const PropertyDictionary* store = validStore(value ? &*value : nullptr)) {
            entries->reserve(store->size());
            for (const auto& [identifier, entry] : *store)
                entries->emplace(identifier, readEntry(*entry.get<PropertyDictionary>()));
        }
    }
    cachedMark_ = mark;
    cached_ = mark ? entries : nullptr;
    return entries;
}

std::optional<LocalEntry> LocalMetadata::localEntry(std::string_view identifier) const {
    std::lock_guard lock(localMetadataLock());
    auto entries = readStore();
    auto found = entries->find(identifier);
    if (found == entries->end()) return std::nullopt;
    return found->second;
}

std::optional<Date> LocalMetadata::lastUsedDate(std::string_view identifier) const {
    auto entry = localEntry(identifier);
    return entry ? entry->lastUsedDate : std::nullopt;
}

std::optional<Bytes> LocalMetadata::tagData(std::string_view identifier) const {
    auto entry = localEntry(identifier);
    return entry ? entry->tagData : std::nullopt;
}

void LocalMetadata::saveLocalMetadata(std::string_view identifier, ItemFields changed, const HandedInItem& item) {
    auto settings = contract::groupSettings(ports_);
    if (!settings) return;
    settings->modify([&](PropertyDictionary& suite) {
        PropertyValue& slot = suite[std::string(settings_keys::fileProviderLocal)];
        // A malformed store reads as empty, so the save starts afresh and replaces it.
        if (!validStore(&slot)) slot = PropertyDictionary{};
        auto& store = std::get<PropertyDictionary>(slot.value);

        const std::string key(identifier);
        PropertyDictionary entry;
        if (auto found = store.find(key); found != store.end()) entry = std::get<PropertyDictionary>(found->second.value);

        if (changed & item_fields::lastUsedDate) {
            if (item.lastUsedDate) entry[std::string(lastUsedKey)] = item.lastUsedDate->secondsSince1970;
            else entry.erase(std::string(lastUsedKey));
        }
        if (changed & item_fields::tagData) {
            if (item.tagData) entry[std::string(tagKey)] = *item.tagData;
            else entry.erase(std::string(tagKey));
        }
        if (entry.empty()) store.erase(key);
        else store[key] = std::move(entry);
        return true;
    });
    cached_.reset();
    cachedMark_.reset();
}

}  // namespace velk::files
