/*
 * Keeps each secret in a file of its own under a root folder. Reading and storing both build the
 * path with fileSecretPath, so they agree on the place and refuse the same attributes.
 * findPassword opens first and then judges the open descriptor, while storeFileSecret creates the
 * folders before the file is written.
 */
#include "common/linux/file_secret_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/linux/linux_file_system.h"

namespace velk {

namespace fs = std::filesystem;

namespace {

// A slash would let one attribute span several path levels, and c_str() would cut the path at a
// NUL.
bool isPathComponent(std::string_view text) {
    return !text.empty() && text != "." && text != ".." && text.find('/') == std::string_view::npos &&
           text.find('\0') == std::string_view::npos;
}

}  // namespace

std::optional<fs::path> fileSecretPath(const fs::path& root, const SecretQuery& query) {
    if (!isPathComponent(query.accessGroup) || !isPathComponent(query.service) || !isPathComponent(query.account)) {
        return std::nullopt;
    }
    return root / "keychain" / query.accessGroup / query.service / query.account;
}

FileSecretStore::FileSecretStore(std::optional<fs::path> root) : root_(std::move(root)) {}

std::optional<Bytes> FileSecretStore::findPassword(const SecretQuery& query) {
    if (!root_) return std::nullopt;
    auto path = fileSecretPath(*root_, query);
    if (!path) return std::nullopt;
    // O_NONBLOCK so that a FIFO planted there cannot hang us; the checks run on what was
    // actually opened, so nothing can be swapped in between check and read.
    int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    // fstat comes first because the later tests read what it fills in. Mode 0640 & 077 leaves 040
    // and is refused; 0600 leaves 0.
    const bool trusted = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == ::geteuid() &&
                         (status.st_mode & 077) == 0;
    Bytes secret;
    // Set only at end of file, so a read error midway yields nothing instead of a truncated
    // secret; an empty file yields an empty secret.
    bool complete = false;
    if (trusted) {
        std::uint8_t buffer[4096];
        for (;;) {
            ssize_t count = ::read(fd, buffer, sizeof buffer);
            if (count == 0) {
                complete = true;
                break;
            }
            if (count < 0) {
                if (errno == EINTR) continue;
                break;
            }
            secret.insert(secret.end(), buffer, buffer + count);
        }
    }
    ::close(fd);
    if (!complete) return std::nullopt;
    return secret;
}

bool storeFileSecret(const fs::path& root, const SecretQuery& query, const Bytes& secret) {
    auto path = fileSecretPath(root, query);
    if (!path || !linux_files::createPrivateDirectories(path->parent_path())) return false;
    return linux_files::writeAtomically(
        *path, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()), 0600);
}

}  // namespace velk
