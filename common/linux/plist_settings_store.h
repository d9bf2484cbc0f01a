#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <mutex>

#include "common/port/settings_store.h"

namespace velk {

// A settings suite kept as one property-list file. Binary and XML lists are read; binary is
// written, whole, through a temporary file renamed into place. Every write holds an
// exclusive flock on `<file>.lock`, so read-modify-writes of several processes never lose
// one another's changes. A file that cannot be parsed, or whose top level is not a
// dictionary, reads as an empty suite and is left alone until the next write.
class PlistSettingsStore final : public SettingsStore {
public:
    explicit PlistSettingsStore(std::filesystem::path file);
    ~PlistSettingsStore() override;
    PlistSettingsStore(const PlistSettingsStore&) = delete;
    PlistSettingsStore& operator=(const PlistSettingsStore&) = delete;

    std::optional<PropertyValue> objectForKey(std::string_view key) const override;
    void setObject(std::string_view key, const PropertyValue& value) override;
    void removeObject(std::string_view key) override;
    void modify(const std::function<bool(PropertyDictionary&)>& change) override;

    // Which file on disk a parse came from. Writers always rename a new file into place,
    // so any change by any process shows up as a different identity.
    struct FileIdentity {
        dev_t device = 0;
        ino_t inode = 0;
        off_t size = 0;
        struct timespec modified {};
        struct timespec changed {};
        bool operator==(const FileIdentity& other) const;
    };

private:
    enum class LoadState { Missing, Parsed, Unparsable, Unreadable };
    struct Loaded {
        std::shared_ptr<const PropertyDictionary> contents;
        LoadState state = LoadState::Missing;
    };
    Loaded load() const;

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    mutable std::mutex cacheMutex_;
    // The last parse, with the file it came from held open: while the file is open its inode
    // number cannot be handed to another file, so an identity match really is the same file.
    mutable FileIdentity cachedIdentity_{};
    mutable int cachedFd_ = -1;
    mutable Loaded cached_;
};

// The property-list encodings, for tests and tools.
namespace plist_codec {
// Empty when `bytes` is not a property list whose top level is a dictionary.
std::optional<PropertyDictionary> parseDictionary(std::string_view bytes);
std::string encodeBinary(const PropertyDictionary& dictionary);
std::string encodeXML(const PropertyDictionary& dictionary);
}  // namespace plist_codec

}  // namespace velk
