#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

#include "files/local_metadata.h"

namespace velk::files {

// The stamp of a settings suite kept as one file that writers always replace by renaming a
// new file into place. The file last seen is held open, so its inode number cannot go to
// another file meanwhile: the same device and inode then really mean the same contents.
class PlistSuiteStamp final : public SuiteStamp {
public:
    explicit PlistSuiteStamp(std::filesystem::path file);
    ~PlistSuiteStamp() override;
    PlistSuiteStamp(const PlistSuiteStamp&) = delete;
    PlistSuiteStamp& operator=(const PlistSuiteStamp&) = delete;

    std::optional<Mark> current() override;

private:
    std::filesystem::path file_;
    std::mutex mutex_;
    int heldFd_ = -1;
    Mark held_{};
};

// The application group's suite file under the data root of this process's environment.
std::optional<std::filesystem::path> groupSuiteFile();

}  // namespace velk::files
