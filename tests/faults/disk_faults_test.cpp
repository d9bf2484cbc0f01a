// A full disk and a read-only folder under the share hand-off and under a download: the
// documented failure, and nothing half-written at a name a reader would take for complete.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/linux/curl_http_client.h"
#include "common/linux/linux_file_system.h"
#include "files/provider_api.h"
#include "share/mac_share_inbox.h"
#include "tests/support/fake_platform.h"
#include "tests/support/loopback_server.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::FakeClock;
using testing::FakeContract;
using testing::FakeLanguages;
using testing::RawConnection;
using testing::RawLoopbackServer;
using testing::TemporaryFolder;

enum class Space { Full, ReadOnly };

// A small tmpfs mounted over a fresh folder for one test: filled to the last byte, or
// remounted read-only (as root, permission bits alone would not stop a write).
class SmallDisk {
public:
    explicit SmallDisk(Space space) {
        if (::mount("tmpfs", folder_.path().c_str(), "tmpfs", 0, "size=256k,mode=0700") != 0) {
            reason_ = std::string("cannot mount a tmpfs here: ") + std::strerror(errno);
            return;
        }
        mounted_ = true;
        if (space == Space::Full) {
            std::ofstream filler(folder_.path() / "filler", std::ios::binary);
            const std::string block(4096, 'f');
            while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
            }
        } else if (::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            reason_ = std::string("cannot remount read-only: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Why the fault cannot be staged; empty when it is in place.
    const std::string& unavailable() const { return reason_; }
    const fs::path& path() const { return folder_.path(); }

    // Every path under the disk except the filler, relative to it.
    std::vector<std::string> entries() const {
        std::vector<std::string> found;
        for (const auto& entry : fs::recursive_directory_iterator(path()))
            if (entry.path().filename() != "filler") found.push_back(fs::relative(entry.path(), path()).string());
        return found;
    }

private:
    TemporaryFolder folder_;
    bool mounted_ = false;
    std::string reason_;
};

const char* nameOf(Space space) { return space == Space::Full ? "full disk" : "read-only folder"; }

TEST(DiskFaults, AHandOffIntoAFullOrReadOnlyContainerFailsWithoutARecordAndKeepsTheFiles) {
    for (Space space : {Space::Full, Space::ReadOnly}) {
        SCOPED_TRACE(nameOf(space));
        SmallDisk disk(space);
        if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();

        TemporaryFolder loaded;  // the share's private copies, on another file system
        const fs::path photo = loaded.path() / "photo.jpg";
        std::ofstream(photo, std::ios::binary) << std::string(128 * 1024, 'p');
        FakeContract contract;
        contract.storage.container = disk.path();
        LinuxFileSystem files(loaded.path());

        auto batch = MacShareInbox::write(contract.ports(), files, "velk", "look at this",
                                          {MacShareInbox::OutgoingFile{photo, "photo", "jpg", std::nullopt}});

        EXPECT_EQ(batch, std::nullopt);
        for (const std::string& entry : disk.entries()) {
            EXPECT_EQ(entry.find("handoff.json"), std::string::npos) << entry;
            EXPECT_EQ(entry.find("0.jpg"), std::string::npos) << entry;
        }
        // Nothing the user shared is lost: the loaded copy is still there, whole.
        ASSERT_TRUE(fs::exists(photo));
        EXPECT_EQ(fs::file_size(photo), 128u * 1024u);
    }
}

TEST(DiskFaults, ADownloadIntoAFullOrReadOnlyTemporaryFolderFailsWithoutAPartialFile) {
    const std::string content(512 * 1024, 'c');
    RawLoopbackServer server([&](RawConnection& c) {
        c.readRequestHead();
        c.send("HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
               std::to_string(content.size()) + "\r\nConnection: close\r\n\r\n" + content);
    });
    for (Space space : {Space::Full, Space::ReadOnly}) {
        SCOPED_TRACE(nameOf(space));
        SmallDisk disk(space);
        if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();

        FakeContract contract;
        contract.secrets.setToken("disk-faults-token");
        contract.setBase(server.baseURL());
        FakeLanguages languages;
        FakeClock clock;
        LinuxFileSystem files(disk.path());
        CurlHttpClient http;
        files::ProviderAPI api(files::ProviderPorts{contract.ports(), http, files, languages, clock});

        EXPECT_EQ(api.download("f1", "big.bin"), std::nullopt);
        for (const std::string& entry : disk.entries()) EXPECT_EQ(entry.find("big.bin"), std::string::npos) << entry;
    }
}

}  // namespace
}  // namespace velk
