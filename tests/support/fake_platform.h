#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/contract.h"
#include "common/port/clock.h"
#include "common/port/preferred_languages.h"

// Hand-written doubles of the ports. Each records what it was asked, so a test can check
// that, for example, no request left the process.
namespace velk::testing {

// An in-memory settings suite; `available = false` stands for a suite that cannot be opened,
// `unreadable` for one that exists but cannot be read (reads say why, writes fail).
class FakeSettings {
public:
    std::map<std::string, PropertyValue> values;
    bool available = true;
    std::optional<std::string> unreadable;
    std::mutex mutex;
};

class FakeSettingsStore final : public SettingsStore {
public:
    explicit FakeSettingsStore(FakeSettings& settings) : settings_(settings) {}
    SettingsRead readObject(std::string_view key) const override;
    void setObject(std::string_view key, const PropertyValue& value) override;
    void removeObject(std::string_view key) override;
    void modify(const std::function<bool(PropertyDictionary&)>& change) override;
    bool modifyObject(std::string_view key, const std::function<bool(std::optional<PropertyValue>&)>& change) override;

private:
    FakeSettings& settings_;
};

class FakeAppGroupStorage final : public AppGroupStorage {
public:
    std::optional<std::filesystem::path> container;  // empty: the platform has none
    FakeSettings settings;
    std::atomic<int> suiteOpens{0};

    std::optional<std::filesystem::path> containerDirectory(std::string_view) override { return container; }
    std::unique_ptr<SettingsStore> openSuite(std::string_view) override;
    // A regular file that is not a symbolic link, of at most `limit` bytes.
    std::optional<Bytes> readSmallFile(const std::filesystem::path& file, std::size_t limit) override;
};

class FakeSecretStore final : public SecretStore {
public:
    std::optional<Bytes> item;  // empty: no session item
    std::atomic<int> lookups{0};
    // Written under `mutex` because requests may run on several threads at once.
    std::optional<SecretQuery> lastQuery;
    std::mutex mutex;

    void setToken(std::string_view token) { item = Bytes(token.begin(), token.end()); }
    std::optional<Bytes> findPassword(const SecretQuery& query) override;
};

class FakeLanguages final : public PreferredLanguages {
public:
    std::vector<std::string> list;
    std::vector<std::string> languages() const override { return list; }
};

// Read by the code under test on its own threads while the test moves it on.
class FakeClock final : public Clock {
public:
    std::atomic<std::chrono::system_clock::time_point> current{
        std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
    std::chrono::system_clock::time_point now() const override { return current.load(); }
    void advance(std::chrono::milliseconds by) { current.store(current.load() + by); }
};

// The contract's ports in one place, with a session and a loopback base address ready to set.
struct FakeContract {
    FakeAppGroupStorage storage;
    FakeSecretStore secrets;
    ContractPorts ports() { return ContractPorts{storage, secrets}; }
    void setBase(std::string base) { storage.settings.values[std::string(settings_keys::base)] = std::move(base); }
};

// A whole file's bytes (empty when it cannot be read), and a file written with exactly these bytes.
std::string readFile(const std::filesystem::path& path);
void writeFile(const std::filesystem::path& path, std::string_view bytes);

// A fresh temporary folder removed at the end of the test.
class TemporaryFolder {
public:
    TemporaryFolder();
    ~TemporaryFolder();
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

}  // namespace velk::testing
