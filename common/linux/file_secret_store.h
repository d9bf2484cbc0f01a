#pragma once

#include <filesystem>
#include <optional>

#include "common/port/secret_store.h"

namespace velk {

// Secrets as files `<root>/keychain/<access group>/<service>/<account>`, for machines
// without a Secret Service. A file counts only when it is a regular file (not a symlink)
// owned by the user, with no permission bits for group or others.
class FileSecretStore final : public SecretStore {
public:
    explicit FileSecretStore(std::optional<std::filesystem::path> root);
    std::optional<Bytes> findPassword(const SecretQuery& query) override;

private:
    std::optional<std::filesystem::path> root_;
};

// Where the item of `query` lives under `root`; empty when an attribute cannot be one
// path component (empty, ".", "..", or holding "/" or NUL).
std::optional<std::filesystem::path> fileSecretPath(const std::filesystem::path& root, const SecretQuery& query);

// Stores an item the way FileSecretStore reads it (folders 0700, file 0600, written
// atomically). The main application's job; here for tests and the demo.
bool storeFileSecret(const std::filesystem::path& root, const SecretQuery& query, const Bytes& secret);

}  // namespace velk
