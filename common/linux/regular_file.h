#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>

#include "common/property_value.h"

namespace velk::linux_files {

// A file opened for reading only when it is a regular file. Files that other programs
// leave for us (shared files, assistant pictures) may be anything: it is opened without
// blocking, so a FIFO or a device planted under the name cannot hold the caller, a link is
// followed, and the kind is judged on what was opened rather than on the name.
class RegularFile {
public:
    // Empty when the file is missing, unreadable or not a regular file.
    static std::optional<RegularFile> open(const std::filesystem::path& file);

    RegularFile(RegularFile&& other) noexcept;
    RegularFile& operator=(RegularFile&& other) noexcept;
    RegularFile(const RegularFile&) = delete;
    RegularFile& operator=(const RegularFile&) = delete;
    ~RegularFile();

    int descriptor() const { return descriptor_; }
    // The size when it was opened.
    std::uintmax_t size() const { return size_; }

    // The whole file from its start when it has at most `limit` bytes, read no further than
    // the limit (the file may grow meanwhile); empty when larger or unreadable.
    std::optional<Bytes> readAll(std::size_t limit) const;

private:
    RegularFile(int descriptor, std::uintmax_t size) : descriptor_(descriptor), size_(size) {}

    int descriptor_ = -1;
    std::uintmax_t size_ = 0;
};

// The bytes of `file` when it is a regular file of at most `limit` bytes, as RegularFile
// opens and reads it.
std::optional<Bytes> readRegularFile(const std::filesystem::path& file, std::size_t limit);

}  // namespace velk::linux_files
