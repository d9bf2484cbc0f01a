#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "common/linux/linux_file_system.h"
#include "share/linux/jpeg_data.h"
#include "tests/support/fake_platform.h"

namespace velk::share::testing {

// Files to share, each in a folder of its own under a temporary root, and the real file
// system and image converter a share works with.
class SharedFilesTest : public ::testing::Test {
protected:
    std::filesystem::path place(const std::string& name) {
        auto folder = root.path() / "shared" / std::to_string(++counter);
        std::filesystem::create_directories(folder);
        return folder / name;
    }
    std::filesystem::path writeFile(const std::string& name, const std::string& bytes) {
        auto path = place(name);
        std::ofstream(path, std::ios::binary) << bytes;
        return path;
    }

    velk::testing::TemporaryFolder root;
    bool made = std::filesystem::create_directories(root.path() / "tmp");
    LinuxFileSystem files{root.path() / "tmp"};
    VipsImageConverter images;
    int counter = 0;
};

}  // namespace velk::share::testing
