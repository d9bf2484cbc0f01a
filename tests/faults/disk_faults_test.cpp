// A full disk and a read-only folder under the share hand-off and under a download: the
// documented failure, and nothing half-written at a name a reader would take for complete.
#include <gtest/gtest.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/linux/curl_http_client.h"
#include "common/linux/linux_file_system.h"
#include "common/linux/sqlite_settings_store.h"
#include "files/provider_api.h"
#include "share/linux/jpeg_data.h"
#include "share/host/headless_host.h"
#include "share/run_loop.h"
#include "share/share_view_controller.h"
#include "tests/share/share_fakes.h"
#include "tests/share/test_images.h"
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
using share::ExtensionItem;
using share::RunLoop;
using share::SerialQueue;
using share::ShareModel;
using share::ShareViewController;
using share::VipsImageConverter;

enum class Space { Free, Full, NearlyFull, RoomForTheRecord, ReadOnly };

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
        if (space == Space::Free) return;
        if (space == Space::Full || space == Space::NearlyFull || space == Space::RoomForTheRecord) {
            fill();
            // Room for one small file, and no more; or for a few small ones (the record), and
            // for no photo.
            const fs::path filler = folder_.path() / "filler";
            if (space == Space::NearlyFull) fs::resize_file(filler, fs::file_size(filler) - 4096);
            if (space == Space::RoomForTheRecord) fs::resize_file(filler, fs::file_size(filler) - 4 * 4096);
        } else if (::mount(nullptr, folder_.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
            reason_ = std::string("cannot remount read-only: ") + std::strerror(errno);
        }
    }
    ~SmallDisk() {
        if (mounted_) ::umount2(folder_.path().c_str(), MNT_DETACH);
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    // Takes up every byte still free.
    void fill() {
        std::ofstream filler(folder_.path() / "filler", std::ios::binary | std::ios::app);
        const std::string block(4096, 'f');
        while (filler.write(block.data(), static_cast<std::streamsize>(block.size())) && filler.flush()) {
        }
    }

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

const char* nameOf(Space space) {
    switch (space) {
    case Space::Free: return "disk with room";
    case Space::Full: return "full disk";
    case Space::NearlyFull: return "nearly full disk";
    case Space::RoomForTheRecord: return "room for the record, not for the photo";
    case Space::ReadOnly: return "read-only folder";
    }
    return "";
}

// A share into a container that cannot take it fails, and leaves nothing there: a full or
// read-only disk, or one with room for the record but not for every file. A share whose files
// are all usable but one cannot be placed must not report success: the missing file would be
// lost. The shared files and the share's private copies live on another file system
// ($TMPDIR), so each copy crosses to the container, and that copy is what fails.
TEST(DiskFaults, AShareThatCannotPlaceEveryFileFailsAndLeavesNothingThere) {
    struct Case {
        Space space;
        // The files shared after a line of text, by size; 0 is a small JPEG photo.
        std::vector<std::size_t> fileSizes;
        const char* name;
    };
    const Case cases[] = {
        {Space::Full, {0}, "full disk"},
        {Space::NearlyFull, {0}, "room for the photo, not for the record"},
        {Space::ReadOnly, {0}, "read-only folder"},
        {Space::RoomForTheRecord, {64 * 1024}, "room for the record, not for the photo"},
        {Space::RoomForTheRecord, {100, 64 * 1024}, "room for a small file and the record, not for the photo"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SmallDisk disk(c.space);
        if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();

        TemporaryFolder elsewhere;
        fs::create_directories(elsewhere.path() / "tmp");
        std::vector<fs::path> shared;
        std::vector<std::shared_ptr<share::ItemProvider>> providers = {share::testing::textProvider("look at this")};
        for (std::size_t index = 0; index < c.fileSizes.size(); ++index) {
            if (c.fileSizes[index] == 0) {
                shared.push_back(elsewhere.path() / "photo.jpg");
                testing::makeJPEG(shared.back(), 64, 48);
                providers.push_back(share::testing::fileProvider(shared.back(), "public.jpeg"));
            } else {
                shared.push_back(elsewhere.path() / ("file-" + std::to_string(index) + ".bin"));
                testing::writeFile(shared.back(), std::string(c.fileSizes[index], static_cast<char>('a' + index)));
                providers.push_back(share::testing::fileProvider(shared.back(), "public.data"));
            }
        }
        std::vector<std::uintmax_t> sizes;
        for (const fs::path& file : shared) sizes.push_back(fs::file_size(file));

        FakeContract contract;
        contract.storage.container = disk.path();
        const std::string voices = R"([{"slug":"ada","name":"Ada"}])";
        contract.storage.settings.values["velk.share.voices"] = Bytes(voices.begin(), voices.end());
        LinuxFileSystem files(elsewhere.path() / "tmp");
        VipsImageConverter images;
        share::testing::RecordingLauncher launcher;
        share::testing::RecordingContext context;
        share::testing::RecordingSheet sheet;
        RunLoop loop;
        SerialQueue background;
        context.items = {ExtensionItem{.attachments = providers}};

        auto controller =
            ShareViewController::create({contract.ports(), files, images, launcher, loop, background}, &context);
        ::testing::internal::CaptureStderr();
        controller->loadView(sheet);
        loop.runUntil([&] { return context.ended() || controller->model().state() != ShareModel::State::loading; });
        const std::string said = ::testing::internal::GetCapturedStderr();

        // The documented failure: the sheet stays up in its failed state, nothing is
        // completed and the main application is not opened; the reason is said.
        EXPECT_EQ(controller->model().state(), ShareModel::State::failed);
        EXPECT_FALSE(context.ended());
        EXPECT_EQ(launcher.opened, 0);
        EXPECT_EQ(controller->model().handedOffBatch(), std::nullopt);
        EXPECT_NE(said.find("velk: "), std::string::npos);
        // Nothing of the batch stays in the container: no folder in the inbox, nothing in
        // the hidden folder it was put together in.
        for (const std::string& entry : disk.entries())
            EXPECT_TRUE(entry == "share-inbox" || entry == ".share-staging") << entry;
        // Nothing the user shared is lost.
        for (std::size_t index = 0; index < shared.size(); ++index)
            EXPECT_EQ(fs::file_size(shared[index]), sizes[index]) << "the shared file is kept whole";
    }
}

// The same as the command line sees it: exit 1 and {"result":"failed"}, the reason on stderr.
TEST(DiskFaults, AHeadlessShareThatCannotPlaceItsFileExitsFailed) {
    SmallDisk disk(Space::RoomForTheRecord);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    TemporaryFolder elsewhere;
    fs::create_directories(elsewhere.path() / "tmp");
    const fs::path photo = elsewhere.path() / "photo.bin";
    testing::writeFile(photo, std::string(64 * 1024, 'p'));

    FakeContract contract;
    contract.storage.container = disk.path();
    LinuxFileSystem files(elsewhere.path() / "tmp");
    VipsImageConverter images;
    share::testing::RecordingLauncher launcher;
    share::share_host::Options options;
    options.headless = true;
    options.items = {photo.string()};
    std::istringstream in;
    std::ostringstream out, err;
    ::testing::internal::CaptureStderr();
    const auto code = share::share_host::runHeadless(options, {contract.ports(), files, images, launcher}, in, out, err);
    const std::string said = ::testing::internal::GetCapturedStderr();

    EXPECT_EQ(code, share::share_host::ExitCode::failed);
    EXPECT_EQ(out.str(), "{\"result\":\"failed\"}\n");
    EXPECT_NE(said.find("No space left on device"), std::string::npos) << said;
    EXPECT_EQ(launcher.opened, 0);
    for (const std::string& entry : disk.entries())
        EXPECT_TRUE(entry == "share-inbox" || entry == ".share-staging") << entry;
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

// A known-identifier list too large for what is left of the disk: the store says so and the
// list stored before stays whole, for this connection and the next.
TEST(DiskFaults, AListThatNoLongerFitsLeavesTheStoredListAsItWas) {
    SmallDisk disk(Space::Free);
    if (!disk.unavailable().empty()) GTEST_SKIP() << disk.unavailable();
    const fs::path database = disk.path() / "suite.sqlite", legacy = disk.path() / "suite.plist";
    const std::vector<std::string> before{"file:1", "file:2"};
    std::vector<std::string> large;
    for (int i = 0; i < 20'000; ++i) large.push_back("file:" + std::to_string(1'000'000 + i));
    {
        SqliteSettingsStore store(SqliteSettingsStore::openSuite(database, legacy));
        ASSERT_TRUE(store.setStringArray("velk.fp.known.x", before));
        disk.fill();
        EXPECT_FALSE(store.setStringArray("velk.fp.known.x", large));
        EXPECT_EQ(store.stringArrayForKey("velk.fp.known.x"), before);
    }
    SqliteSettingsStore reopened(SqliteSettingsStore::openSuite(database, legacy));
    EXPECT_EQ(reopened.stringArrayForKey("velk.fp.known.x"), before);
}

}  // namespace
}  // namespace velk
