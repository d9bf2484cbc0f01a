#pragma once

#include <sys/types.h>

#include <filesystem>
#include <memory>

#include "common/port/settings_store.h"

namespace velk {

// A settings suite kept as one property-list file. Binary and XML lists are read; binary is
// written, whole, through a temporary file renamed into place. Every write holds an
// exclusive flock on `<file>.lock`, so read-modify-writes of several processes never lose
// one another's changes. A file that cannot be parsed, or whose top level is not a
// dictionary, reads as an empty suite and is left alone until the next write.
class PlistSettingsStore final : public SettingsStore {
public:
    // The last parse of a suite file. Store objects of one file may share it, so that a
    // fresh store object per access (as the contract asks) does not mean a parse per access;
    // every read still checks the file first and sees any change at once.
    class ParseCache;

    static std::shared_ptr<ParseCache> makeCache();

    explicit PlistSettingsStore(std::filesystem::path file, std::shared_ptr<ParseCache> cache = nullptr);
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

    enum class LoadState { Missing, Parsed, Unparsable, Unreadable };
    struct Loaded {
        std::shared_ptr<const PropertyDictionary> contents;
        LoadState state = LoadState::Missing;
    };

private:
    Loaded load() const;

    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    std::shared_ptr<ParseCache> cache_;
};

// The property-list encodings, for tests and tools.
namespace plist_codec {
// Empty when `bytes` is not a property list whose top level is a dictionary.
std::optional<PropertyDictionary> parseDictionary(std::string_view bytes);
std::string encodeBinary(const PropertyDictionary& dictionary);
std::string encodeXML(const PropertyDictionary& dictionary);
}  // namespace plist_codec

}  // namespace velk
