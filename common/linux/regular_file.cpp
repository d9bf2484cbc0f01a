/*
 * Reads whole files whose kind and size cannot be known from their name. Opening judges the
 * descriptor already held, and the object owns that descriptor until it is moved from or
 * destroyed. Reading takes the recorded size as a first guess and goes on until end of file or one
 * byte past the limit.
 */
#include "common/linux/regular_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <utility>

namespace velk::linux_files {

std::optional<RegularFile> RegularFile::open(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status {};
    // fstat looks at the opened descriptor, so a path that is replaced meanwhile cannot change the
    // answer.
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(fd);
        return std::nullopt;
    }
    return RegularFile(fd, static_cast<std::uintmax_t>(status.st_size));
}

// The source is left with -1, which its destructor takes as nothing to close.
RegularFile::RegularFile(RegularFile&& other) noexcept
    : descriptor_(std::exchange(other.descriptor_, -1)), size_(other.size_) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
    if (this != &other) {
        if (descriptor_ >= 0) ::close(descriptor_);
        descriptor_ = std::exchange(other.descriptor_, -1);
        size_ = other.size_;
    }
    return *this;
}

RegularFile::~RegularFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
}

std::optional<Bytes> RegularFile::readAll(std::size_t limit) const {
    if (size_ > limit) return std::nullopt;
    // One byte more than the limit tells a file that is too large from one that fits.
    const std::size_t cap = limit < std::numeric_limits<std::size_t>::max() ? limit + 1 : limit;
    Bytes read(static_cast<std::size_t>(size_));
    std::size_t filled = 0;
    for (;;) {
        // Grows a full buffer, up to the cap. With limit 100, a 10-byte file grows it from 10 to
        // 101 and the next read returns 0; with 101 bytes filled it cannot grow and the loop ends.
        if (filled == read.size()) read.resize(std::min(cap, std::max<std::size_t>(read.size() * 2, 4096)));
        if (filled == read.size()) break;  // more than the limit
        const ssize_t count = ::pread(descriptor_, read.data() + filled, read.size() - filled, static_cast<off_t>(filled));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) return std::nullopt;
        if (count == 0) break;
        filled += static_cast<std::size_t>(count);
    }
    if (filled > limit) return std::nullopt;
    read.resize(filled);
    return read;
}

std::optional<Bytes> readRegularFile(const std::filesystem::path& file, std::size_t limit) {
    auto opened = RegularFile::open(file);
    if (!opened) return std::nullopt;
    return opened->readAll(limit);
}

}  // namespace velk::linux_files
