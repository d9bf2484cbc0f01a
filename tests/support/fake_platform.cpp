/*
 * Backs the port doubles with plain memory and real files. The settings stores hold only a
 * reference to one shared FakeSettings, so stores opened separately see the same values, and its
 * mutex orders their reads and writes. Small helpers read and write whole files and give a test a
 * folder of its own.
 */
#include "tests/support/fake_platform.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <random>

namespace velk::testing {

SettingsRead FakeSettingsStore::readObject(std::string_view key) const {
    std::lock_guard lock(settings_.mutex);
    // A suite that is not available reads like a missing key, with no error; only `unreadable`
    // passes a reason back.
    if (!settings_.available) return {};
    if (settings_.unreadable) return {std::nullopt, settings_.unreadable};
    auto found = settings_.values.find(std::string(key));
    if (found == settings_.values.end()) return {};
    return {found->second, std::nullopt};
}

void FakeSettingsStore::setObject(std::string_view key, const PropertyValue& value) {
    std::lock_guard lock(settings_.mutex);
    if (!settings_.available || settings_.unreadable) return;
    settings_.values[std::string(key)] = value;
}

void FakeSettingsStore::removeObject(std::string_view key) {
    std::lock_guard lock(settings_.mutex);
    if (!settings_.available || settings_.unreadable) return;
    settings_.values.erase(std::string(key));
}

// The change works on a copy, which replaces the values only if it returns true. It runs with the
// mutex held, so calling this store from inside it would deadlock.
void FakeSettingsStore::modify(const std::function<bool(PropertyDictionary&)>& change) {
    std::lock_guard lock(settings_.mutex);
    if (!settings_.available || settings_.unreadable) return;
    PropertyDictionary copy(settings_.values.begin(), settings_.values.end());
    if (change(copy)) settings_.values = std::move(copy);
}

// False means the suite could not be used. A change that declines by returning false still gives
// true, with nothing written. The callback sees an empty optional for a missing key, and leaving
// it empty removes the key. It too runs under the mutex.
bool FakeSettingsStore::modifyObject(std::string_view key,
                                     const std::function<bool(std::optional<PropertyValue>&)>& change) {
    std::lock_guard lock(settings_.mutex);
    if (!settings_.available || settings_.unreadable) return false;
    std::optional<PropertyValue> value;
    if (auto found = settings_.values.find(std::string(key)); found != settings_.values.end()) value = found->second;
    if (!change(value)) return true;
    if (value) settings_.values[std::string(key)] = std::move(*value);
    else settings_.values.erase(std::string(key));
    return true;
}

std::unique_ptr<SettingsStore> FakeAppGroupStorage::openSuite(std::string_view) {
    // Counted before the availability test, so failed attempts show up as well.
    ++suiteOpens;
    if (!settings.available) return nullptr;
    // The store refers to `settings`, so this storage has to outlive it.
    return std::make_unique<FakeSettingsStore>(settings);
}

std::optional<Bytes> FakeAppGroupStorage::readSmallFile(const std::filesystem::path& file, std::size_t limit) {
    std::error_code error;
    // symlink_status does not follow links, so a link to a regular file is refused here.
    const auto status = std::filesystem::symlink_status(file, error);
    if (error || !std::filesystem::is_regular_file(status)) return std::nullopt;
    if (std::filesystem::file_size(file, error) > limit || error) return std::nullopt;
    const std::string bytes = readFile(file);
    return Bytes(bytes.begin(), bytes.end());
}

std::optional<Bytes> FakeSecretStore::findPassword(const SecretQuery& query) {
    ++lookups;
    std::lock_guard lock(mutex);
    // Recorded whether or not there is an item to return.
    lastQuery = query;
    return item;
}

std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

void writeFile(const std::filesystem::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

TemporaryFolder::TemporaryFolder() {
    std::random_device random;
    const char* base = std::getenv("TMPDIR");
    // An empty TMPDIR counts as unset.
    std::filesystem::path root = base && *base ? base : std::filesystem::temp_directory_path();
    for (;;) {
        path_ = root / ("velk-test-" + std::to_string(random()));
        std::error_code error;
        // create_directory returns false for a name that already exists, so another number is
        // drawn and two tests never share a folder.
        if (std::filesystem::create_directory(path_, error)) break;
    }
}

TemporaryFolder::~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code error;
    std::filesystem::remove_all(path_, error);
}

}  // namespace velk::testing
