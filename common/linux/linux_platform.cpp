/*
 * Builds the set of ports that a program runs on from a single environment lookup. The data root
 * found in the environment feeds both the storage and the secret store, while the languages and
 * the temporary base are taken from the lookup itself. The accessors then hand out what was built
 * at construction, so the platform object must outlive the references it returns.
 */
#include "common/linux/linux_platform.h"

#include <filesystem>
#include <system_error>

#include "common/linux/directory_app_group.h"
#include "common/linux/env_preferred_languages.h"
#include "common/linux/environment.h"
#include "common/linux/file_secret_store.h"
#include "common/linux/linux_file_system.h"
#include "common/linux/secret_service_store.h"

namespace velk::linux_platform {

namespace {

class SystemClock final : public Clock {
public:
    std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
};

// An empty TMPDIR counts as unset. The error_code overload reports a missing or unusable directory
// instead of throwing, and /tmp is then the answer.
std::filesystem::path temporaryBase(const EnvironmentLookup& environment) {
    if (auto base = environment("TMPDIR"); base && !base->empty()) return *base;
    std::error_code error;
    std::filesystem::path system = std::filesystem::temp_directory_path(error);
    return error ? std::filesystem::path("/tmp") : system;
}

// Only the exact value "file" selects the file store; unset or "File" gives the Secret Service.
std::unique_ptr<SecretStore> secretStore(const EnvironmentLookup& environment,
                                         const std::optional<std::filesystem::path>& root) {
    if (environment("VELK_KEYCHAIN") == "file") return std::make_unique<FileSecretStore>(root);
    return std::make_unique<SecretServiceStore>();
}

class LinuxPlatform final : public Platform {
public:
    explicit LinuxPlatform(const EnvironmentLookup& environment)
        : root_(dataRoot(environment)),
          storage_(root_),
          secrets_(secretStore(environment, root_)),
          languages_(environment),
          files_(temporaryBase(environment)) {}

    ContractPorts contract() override { return ContractPorts{storage_, *secrets_}; }
    PreferredLanguages& languages() override { return languages_; }
    Clock& clock() override { return clock_; }
    FileSystem& files() override { return files_; }

private:
    // Must stay declared before storage_ and secrets_: members are initialised in declaration
    // order, and both are built from it.
    std::optional<std::filesystem::path> root_;
    DirectoryAppGroup storage_;
    std::unique_ptr<SecretStore> secrets_;
    EnvPreferredLanguages languages_;
    SystemClock clock_;
    LinuxFileSystem files_;
};

}  // namespace

std::unique_ptr<Platform> Platform::fromEnvironment() {
    // Read once: the environment does not change while an extension runs.
    return std::make_unique<LinuxPlatform>(processEnvironment());
}

}  // namespace velk::linux_platform
