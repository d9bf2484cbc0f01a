/*
 * Checks the Linux file layer on real folders: the private temporary directory, the sweep that
 * clears old leftovers from it, and the creating, moving, copying, writing and reading of files.
 * Tests build a small tree in a TemporaryFolder, call the operations and often compare the whole
 * listing afterwards, so that a stray work file shows up as well as a wrong result. Age is staged
 * with setBack, which has to come after the tree is complete, since adding an entry renews its
 * folder's modification time. Cases that need root or a second file system are skipped or left out
 * where the machine offers none.
 */
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>

#include "common/linux/linux_file_system.h"
#include "common/linux/regular_file.h"
#include "tests/support/fake_platform.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

using testing::readFile;
using testing::writeFile;

// Looks at the entry itself, so a symlink gives its own mode and not its target's. The mask keeps
// the permission bits with setuid, setgid and sticky, and drops the file type. A path that cannot
// be read gives 0, which fails a comparison with any mode expected here.
unsigned modeOf(const fs::path& path) {
    struct stat status {};
    return ::lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Directory iteration has no fixed order, so the names are sorted; expected lists must be in
// sorted order too.
std::vector<std::string> namesIn(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::ranges::sort(names);
    return names;
}

// A folder on another file system than the test's temporary folder, when there is one.
class OtherFileSystemFolder {
public:
    explicit OtherFileSystemFolder(const fs::path& near) {
        struct stat here {};
        struct stat shm {};
        // Two paths are on the same file system when their device numbers match. Then, or when
        // either cannot be read, the path stays empty and the tests skip or leave out their
        // cross-device part.
        if (::stat(near.c_str(), &here) != 0 || ::stat("/dev/shm", &shm) != 0 || here.st_dev == shm.st_dev) return;
        // mkdtemp writes the chosen name over the six X's, so the pattern has to be a writable
        // string and holds the real path afterwards.
        std::string pattern = "/dev/shm/velk-test-XXXXXX";
        if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
    }
    ~OtherFileSystemFolder() {
        // The overload with an error code does not throw for file system errors, which matters in
        // a destructor.
        std::error_code error;
        if (path_) fs::remove_all(*path_, error);
    }
    const std::optional<fs::path>& path() const { return path_; }

private:
    std::optional<fs::path> path_;
};

// Sets the modification time of `path` itself (a symlink is not followed) `hours` back.
void setBack(const fs::path& path, int hours) {
    // The first entry is the access time and the second the modification time; both get the same
    // value. With 48 hours that is 172,800 seconds before now.
    struct timespec times[2] {};
    times[0].tv_sec = std::time(nullptr) - static_cast<std::time_t>(hours) * 3600;
    times[1] = times[0];
    // An ASSERT in a helper returns from the helper only; the test that called it goes on, but is
    // marked as failed.
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

TEST(LinuxFileSystem, SweepRemovesOnlyFoldersThatEarlierProcessesLeftBehind) {
    TemporaryFolder base;
    // Stands for data that links in the temporary folder point to. The file in it must outlive the
    // sweeps.
    TemporaryFolder outside;
    writeFile(outside.path() / "keep.txt", "not ours to remove");
    LinuxFileSystem files(base.path());
    const fs::path temporary = *files.temporaryDirectory();

    struct Case {
        const char* name;
        // Made inside the entry, in order; a name ending in "/" is a folder, "->" a symlink
        // to the outside folder.
        std::vector<std::string> inside;
        // Whether everything, or only the entry itself, is set two days back.
        bool oldContent;
        // The expected outcome. It is also used to build the list of names that must be left.
        bool removed;
    };
    // Age is judged by the contents as well as by the folder. FRESH is new throughout, and
    // OLD-WITH-A-FRESH-FILE is itself set back but holds a new file, so both stay. The others are
    // old all the way down and go, including the one with a link inside, whose target must not be
    // touched.
    const std::vector<Case> cases = {
        {"DOWNLOAD-OF-A-KILLED-SERVE", {".velk-download-AB12CD"}, true, true},
        {"SHARE-COPIES", {"IMG_0001.HEIC", "IMG_0001.jpg", "deeper/", "deeper/more.txt"}, true, true},
        {"EMPTY-FOLDER", {}, true, true},
        {"SYMLINK-INSIDE", {"escape->"}, true, true},
        {"FRESH", {"file.txt"}, false, false},
        {"OLD-WITH-A-FRESH-FILE", {"fresh.txt"}, false, false},
        // The mount caches in the user's cache folder now; what an older mount left here goes.
        {"mount-cache-LEFT-BY-AN-OLDER-MOUNT", {"0"}, true, true},
    };
    for (const Case& c : cases) {
        const fs::path entry = temporary / c.name;
        fs::create_directory(entry);
        for (const std::string& item : c.inside) {
            // The markers "/" and "->" choose what is made; only the second has to be cut off to
            // get the entry's name.
            if (item.ends_with("/")) fs::create_directory(entry / item);
            else if (item.ends_with("->"))
                fs::create_directory_symlink(outside.path(), entry / item.substr(0, item.size() - 2));
            else writeFile(entry / item, "bytes");
        }
        // Runs after everything inside has been made, because creating an entry would renew the
        // time of the folder around it. The markers are stripped again to get the real names:
        // "escape->" becomes "escape", and it is the link itself that is aged.
        if (c.oldContent)
            for (auto it = c.inside.rbegin(); it != c.inside.rend(); ++it) {
                std::string item = *it;
                if (item.ends_with("->")) item.resize(item.size() - 2);
                if (item.ends_with("/")) item.pop_back();
                setBack(entry / item, 48);
            }
        // The name prefix picks the case in which the entry alone is old. For the fully aged cases
        // this comes last, after the contents.
        if (c.oldContent || std::string_view(c.name).starts_with("OLD")) setBack(entry, 48);
    }
    // Not folders, or a folder a live process claims: never swept, however old.
    auto claim = files.createClaimedFolder(temporary / "CLAIMED-BY-A-LIVE-SHARE");
    // The claim has to stay alive in this variable until the first sweep is over; it is what
    // protects a folder that is otherwise old enough to go.
    ASSERT_TRUE(claim);
    setBack(temporary / "CLAIMED-BY-A-LIVE-SHARE", 48);
    writeFile(temporary / "old-file.txt", "x");
    setBack(temporary / "old-file.txt", 48);
    fs::create_directory_symlink(outside.path(), temporary / "LINK-TO-OUTSIDE");
    setBack(temporary / "LINK-TO-OUTSIDE", 48);
    // Giving a folder to another user takes root, so this case and its expected name below exist
    // only then.
    if (::geteuid() == 0) {
        fs::create_directory(temporary / "SOMEONE-ELSES");
        ASSERT_EQ(::chown((temporary / "SOMEONE-ELSES").c_str(), 65534, 65534), 0);
        setBack(temporary / "SOMEONE-ELSES", 48);
    }

    linux_files::sweepTemporaryDirectory(files);

    std::vector<std::string> expected = {"CLAIMED-BY-A-LIVE-SHARE", "LINK-TO-OUTSIDE", "old-file.txt"};
    for (const Case& c : cases)
        if (!c.removed) expected.push_back(c.name);
    if (::geteuid() == 0) expected.push_back("SOMEONE-ELSES");
    std::ranges::sort(expected);
    EXPECT_EQ(namesIn(temporary), expected);
    // Neither the link inside a removed folder nor the link directly in the temporary folder may
    // lead the sweep to this file.
    EXPECT_EQ(readFile(outside.path() / "keep.txt"), "not ours to remove");

    // Once its process lets go, a claimed folder is a leftover like any other.
    claim.reset();
    // The folder was set back before the first sweep, so the claim was the one thing that had kept
    // it.
    linux_files::sweepTemporaryDirectory(files);
    EXPECT_FALSE(fs::exists(temporary / "CLAIMED-BY-A-LIVE-SHARE"));
}

TEST(LinuxFileSystem, SweepWorkIsBoundedAndResumesAtTheNextStart) {
    TemporaryFolder base;
    LinuxFileSystem files(base.path());
    const fs::path temporary = *files.temporaryDirectory();
    fs::create_directory(temporary / "BIG-LEFTOVER");
    for (int index = 0; index < 10; ++index) {
        writeFile(temporary / "BIG-LEFTOVER" / std::to_string(index), "x");
        setBack(temporary / "BIG-LEFTOVER" / std::to_string(index), 48);
    }
    setBack(temporary / "BIG-LEFTOVER", 48);

    // Four of the ten files go and six stay. The next sweep leaves two, and the third takes those
    // two and the folder itself, which is three removals and within the limit.
    linux_files::sweepTemporaryDirectory(temporary, {.entriesRemoved = 4});
    ASSERT_TRUE(fs::exists(temporary / "BIG-LEFTOVER"));
    EXPECT_EQ(namesIn(temporary / "BIG-LEFTOVER").size(), 6u);
    // Removing files renews the folder's modification time, so a half-emptied leftover looks fresh
    // from outside. The sweep has to carry on with it all the same, or it would stay for another
    // full waiting time.
    linux_files::sweepTemporaryDirectory(temporary, {.entriesRemoved = 4});
    linux_files::sweepTemporaryDirectory(temporary, {.entriesRemoved = 4});
    EXPECT_FALSE(fs::exists(temporary / "BIG-LEFTOVER"));
}

TEST(LinuxFileSystem, PrivateTemporaryDirectoryIsOwnedAndClosed) {
    TemporaryFolder base;
    LinuxFileSystem files(base.path());
    // The user id is part of the name, so that users sharing one base folder each get their own
    // directory.
    const fs::path expected = base.path() / ("velk-" + std::to_string(::geteuid()));
    EXPECT_EQ(files.temporaryDirectory(), expected);
    EXPECT_EQ(modeOf(expected), 0700u);
    // Opens the directory to everyone between two calls. The second call has to check the mode
    // again and repair it, not just notice that the directory exists.
    fs::permissions(expected, fs::perms(0777));
    EXPECT_EQ(files.temporaryDirectory(), expected);
    EXPECT_EQ(modeOf(expected), 0700u) << "opened up by someone: closed again";
}

TEST(LinuxFileSystem, RefusesATemporaryDirectorySomeoneElsePrepared) {
    TemporaryFolder base;
    const fs::path name = base.path() / ("velk-" + std::to_string(::geteuid()));
    fs::create_directory(base.path() / "trap");
    // A link under the expected name could lead private files anywhere, so it is refused even
    // though it points to a usable folder.
    fs::create_directory_symlink(base.path() / "trap", name);
    EXPECT_EQ(LinuxFileSystem(base.path()).temporaryDirectory(), std::nullopt);

    if (::geteuid() == 0) {
        fs::remove(name);
        // A real folder this time, but owned by another user, who could change its mode at will.
        // The owner has to match as well as the type.
        fs::create_directory(name);
        ASSERT_EQ(::chown(name.c_str(), 65534, 65534), 0);
        EXPECT_EQ(LinuxFileSystem(base.path()).temporaryDirectory(), std::nullopt);
    }
    writeFile(base.path() / "file", "x");
    // The base is a file, so no directory can be made below it; the answer is an empty value and
    // not an exception.
    EXPECT_EQ(LinuxFileSystem(base.path() / "file").temporaryDirectory(), std::nullopt);
}

TEST(LinuxFileSystem, CreatesMissingDirectoriesPrivately) {
    TemporaryFolder folder;
    LinuxFileSystem files(folder.path());
    // Both levels are missing, and both must come out as 0700, not just the last one.
    EXPECT_TRUE(files.createDirectories(folder.path() / "share-inbox" / "BATCH"));
    EXPECT_EQ(modeOf(folder.path() / "share-inbox"), 0700u);
    EXPECT_EQ(modeOf(folder.path() / "share-inbox" / "BATCH"), 0700u);
    EXPECT_TRUE(files.createDirectories(folder.path() / "share-inbox")) << "already there";
    writeFile(folder.path() / "file", "x");
    // A file in the middle of the path cannot be passed through, and it is not replaced by a
    // folder.
    EXPECT_FALSE(files.createDirectories(folder.path() / "file" / "below"));
}

TEST(LinuxFileSystem, MoveNeverReplacesAndLeavesNothingOnFailure) {
    TemporaryFolder folder;
    LinuxFileSystem files(folder.path());
    writeFile(folder.path() / "a", "first");
    writeFile(folder.path() / "b", "second");
    // A plain rename would silently replace the target. The move has to refuse instead and leave
    // both files as they were.
    EXPECT_FALSE(files.moveItem(folder.path() / "a", folder.path() / "b"));
    EXPECT_EQ(readFile(folder.path() / "a"), "first");
    EXPECT_EQ(readFile(folder.path() / "b"), "second");

    EXPECT_TRUE(files.moveItem(folder.path() / "a", folder.path() / "c"));
    EXPECT_EQ(readFile(folder.path() / "c"), "first");
    EXPECT_FALSE(fs::exists(folder.path() / "a"));

    // Nothing to move is told apart from something that cannot be put in place.
    EXPECT_EQ(files.moveItem(folder.path() / "missing", folder.path() / "d").outcome, MoveResult::Outcome::sourceMissing);
    // The source exists in these two cases, so a missing target folder and a taken target name are
    // both reported as failed and not as a missing source.
    EXPECT_EQ(files.moveItem(folder.path() / "c", folder.path() / "no-folder" / "d").outcome, MoveResult::Outcome::failed);
    EXPECT_EQ(files.moveItem(folder.path() / "c", folder.path() / "b").outcome, MoveResult::Outcome::failed);
    // The listing also shows that "c" survived both failed moves and that no work file was left
    // behind.
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"b", "c"}));
}

TEST(LinuxFileSystem, MovesAcrossFileSystems) {
    TemporaryFolder folder;
    OtherFileSystemFolder other(folder.path());
    if (!other.path()) GTEST_SKIP() << "/dev/shm is not another file system here";
    LinuxFileSystem files(folder.path());

    // A rename cannot cross file systems, so the move has to copy the data and then remove the
    // source. Everything a rename gives for free has to be checked again here.
    writeFile(*other.path() / "photo.jpg", "jpeg bytes");
    EXPECT_TRUE(files.moveItem(*other.path() / "photo.jpg", folder.path() / "0.jpg"));
    EXPECT_EQ(readFile(folder.path() / "0.jpg"), "jpeg bytes");
    EXPECT_FALSE(fs::exists(*other.path() / "photo.jpg"));

    // A folder has to arrive with its whole tree before the original is removed.
    fs::create_directories(*other.path() / "bundle" / "inner");
    writeFile(*other.path() / "bundle" / "inner" / "x", "inside");
    EXPECT_TRUE(files.moveItem(*other.path() / "bundle", folder.path() / "1.bundle"));
    EXPECT_EQ(readFile(folder.path() / "1.bundle" / "inner" / "x"), "inside");
    EXPECT_FALSE(fs::exists(*other.path() / "bundle"));

    writeFile(*other.path() / "late.txt", "late");
    // The target name is taken, so the move must fail without replacing it and without losing the
    // source, even though it works by copying.
    EXPECT_FALSE(files.moveItem(*other.path() / "late.txt", folder.path() / "0.jpg"));
    EXPECT_EQ(readFile(folder.path() / "0.jpg"), "jpeg bytes");
    EXPECT_EQ(readFile(*other.path() / "late.txt"), "late");
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"0.jpg", "1.bundle"})) << "no work files left";
}

TEST(LinuxFileSystem, CopyAndAtomicWrite) {
    TemporaryFolder folder;
    LinuxFileSystem files(folder.path());
    writeFile(folder.path() / "source", "content");
    EXPECT_TRUE(files.copyItem(folder.path() / "source", folder.path() / "copy"));
    EXPECT_EQ(readFile(folder.path() / "copy"), "content");
    // Copying refuses a taken name, whereas writeAtomically below replaces the old content.
    // Callers rely on this difference.
    EXPECT_FALSE(files.copyItem(folder.path() / "source", folder.path() / "copy")) << "target exists";
    EXPECT_FALSE(files.copyItem(folder.path(), folder.path() / "folder-copy")) << "not a file";
    EXPECT_FALSE(files.copyItem(folder.path() / "missing", folder.path() / "other"));

    EXPECT_TRUE(files.writeAtomically(folder.path() / "handoff.json", "{\"bot\":\"velk\"}"));
    EXPECT_TRUE(files.writeAtomically(folder.path() / "handoff.json", "{}"));
    EXPECT_EQ(readFile(folder.path() / "handoff.json"), "{}");
    // The parent folder is not created on the way, and the listing below shows that the failed
    // calls left nothing.
    EXPECT_FALSE(files.writeAtomically(folder.path() / "missing" / "handoff.json", "{}"));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"copy", "handoff.json", "source"}));
}

// Bind-mounts `source` at `target` for the life of the object (as root).
class BindMount {
public:
    // Failure is recorded instead of thrown, so a test can skip itself with the reason. An empty
    // reason means that the mount is in place.
    BindMount(const fs::path& source, const fs::path& target) : target_(target) {
        if (::geteuid() != 0) {
            reason_ = "needs root to bind-mount";
        } else if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            reason_ = std::string("cannot bind-mount here: ") + std::strerror(errno);
        }
    }
    ~BindMount() {
        // Unmounts only what was mounted, and detaches even if something still uses it. The mounts
        // must be declared after the temporary folders: then they are undone first, and clearing
        // the folders does not reach through them into the mounted files.
        if (reason_.empty()) ::umount2(target_.c_str(), MNT_DETACH);
    }
    // A copy would unmount the same target a second time.
    BindMount(const BindMount&) = delete;
    BindMount& operator=(const BindMount&) = delete;
    const std::string& unavailable() const { return reason_; }

private:
    fs::path target_;
    std::string reason_;
};

// Old files of the user's, with a folder of them, all two days old.
void makeOldPhotos(const fs::path& folder) {
    fs::create_directories(folder / "2023");
    writeFile(folder / "2023" / "beach.jpg", "photo");
    writeFile(folder / "portrait.jpg", "photo");
    // Ageing starts when all the entries exist, and each folder follows its contents, so nothing
    // made later renews a time already set.
    setBack(folder / "2023" / "beach.jpg", 48);
    setBack(folder / "2023", 48);
    setBack(folder / "portrait.jpg", 48);
    setBack(folder, 48);
}

// A bind mount of the user's photos under the temporary folder, or under a leftover in it:
// the sweep, and the clean-up of the share's staging folder, never enter another mount.
TEST(LinuxFileSystem, CleanUpsNeverEnterAnotherMount) {
    TemporaryFolder base;
    TemporaryFolder home;
    LinuxFileSystem files(base.path());
    const fs::path temporary = *files.temporaryDirectory();
    makeOldPhotos(home.path() / "photos");
    makeOldPhotos(home.path() / "more-photos");
    makeOldPhotos(home.path() / "staged-photos");

    // First case: the mount point is itself an entry of the temporary folder, and by age alone it
    // would be swept.
    fs::create_directory(temporary / "PHOTOS");
    BindMount whole(home.path() / "photos", temporary / "PHOTOS");
    // Only the first mount may skip the test. Once it has worked, failure of a later one is an
    // error, hence the ASSERTs.
    if (!whole.unavailable().empty()) GTEST_SKIP() << whole.unavailable();
    setBack(temporary / "PHOTOS", 48);
    // Second case: the mount sits one level down in a genuine leftover, so the sweep must clear
    // around it and stop at its edge.
    fs::create_directories(temporary / "LEFTOVER" / "inside");
    writeFile(temporary / "LEFTOVER" / "download.part", "x");
    BindMount inner(home.path() / "more-photos", temporary / "LEFTOVER" / "inside");
    ASSERT_EQ(inner.unavailable(), "");
    setBack(temporary / "LEFTOVER" / "inside", 48);
    setBack(temporary / "LEFTOVER" / "download.part", 48);
    setBack(temporary / "LEFTOVER", 48);

    const fs::path staging = base.path() / ".share-staging";
    // Third case: nothing claims this folder, so the mount is all that keeps
    // removeUnclaimedEntries out of it.
    fs::create_directories(staging / "KILLED-SHARE");
    BindMount staged(home.path() / "staged-photos", staging / "KILLED-SHARE");
    ASSERT_EQ(staged.unavailable(), "");

    linux_files::sweepTemporaryDirectory(files);
    files.removeUnclaimedEntries(staging);

    // Read through the original folders and not the mount points, since deleting through a bind
    // mount would remove these very files.
    for (const char* photos : {"photos", "more-photos", "staged-photos"}) {
        SCOPED_TRACE(photos);
        EXPECT_EQ(readFile(home.path() / photos / "2023" / "beach.jpg"), "photo");
        EXPECT_EQ(readFile(home.path() / photos / "portrait.jpg"), "photo");
    }
    EXPECT_TRUE(fs::exists(temporary / "PHOTOS"));
    // The leftover cannot go as a whole while a mount is inside it, but its own file must.
    EXPECT_FALSE(fs::exists(temporary / "LEFTOVER" / "download.part")) << "what is ours beside the mount still goes";
}

// A sweep looks at a bounded number of entries at every level, and stops when its time is
// up: a temporary folder full of old leftovers never keeps a program from starting.
TEST(LinuxFileSystem, SweepStopsWhenItHasLookedEnoughOrItsTimeIsUp) {
    TemporaryFolder base;
    LinuxFileSystem files(base.path());
    const fs::path temporary = *files.temporaryDirectory();
    // Ten old folders with 30 old files each. By age all of it may go, so whatever remains is due
    // to the limits.
    auto makeLeftovers = [&] {
        for (int folder = 0; folder < 10; ++folder) {
            const fs::path leftover = temporary / ("LEFTOVER-" + std::to_string(folder));
            fs::create_directory(leftover);
            for (int file = 0; file < 30; ++file) {
                writeFile(leftover / std::to_string(file), "x");
                setBack(leftover / std::to_string(file), 48);
            }
            setBack(leftover, 48);
        }
    };
    makeLeftovers();
    linux_files::sweepTemporaryDirectory(temporary, {.time = std::chrono::milliseconds(0)});
    EXPECT_EQ(namesIn(temporary).size(), 10u) << "no time, no work";

    // Each leftover costs its own entry and its 30 files: 70 entries pay for two of them.
    linux_files::sweepTemporaryDirectory(temporary, {.entriesLookedAt = 70});
    EXPECT_EQ(namesIn(temporary).size(), 8u);

    // With the default limits one sweep is enough for the rest, about 8 times 31 = 248 entries.
    linux_files::sweepTemporaryDirectory(temporary);
    EXPECT_EQ(namesIn(temporary).size(), 0u) << "the rest goes at a later start";
}

// Files made for the user's data are private whatever the umask and whatever the original
// allowed: a shared photo that anyone may read is not copied into a file anyone may read.
TEST(LinuxFileSystem, CopiesAndMovesArePrivateWhateverTheUmask) {
    TemporaryFolder folder;
    OtherFileSystemFolder other(folder.path());
    LinuxFileSystem files(folder.path());
    // The umask belongs to the whole process. The destructor puts the old one back on every way
    // out of the test, including an early return from an ASSERT, so later tests are not affected.
    struct Umask {
        mode_t before = ::umask(0);
        ~Umask() { ::umask(before); }
    } careless;
    writeFile(folder.path() / "shared.jpg", "photo");
    // Proves that the umask is really off and the original open to all. Otherwise a 0600 copy
    // would show nothing about the code under test.
    ASSERT_EQ(modeOf(folder.path() / "shared.jpg"), 0666u);
    EXPECT_TRUE(files.copyItem(folder.path() / "shared.jpg", folder.path() / "copy.jpg"));
    EXPECT_EQ(modeOf(folder.path() / "copy.jpg"), 0600u);
    EXPECT_TRUE(files.writeAtomically(folder.path() / "handoff.json", "{}"));
    EXPECT_EQ(modeOf(folder.path() / "handoff.json"), 0600u);
    if (other.path()) {
        // Moving across file systems creates a new file, so the open mode of the original must not
        // come along.
        writeFile(*other.path() / "open.jpg", "photo");
        EXPECT_TRUE(files.moveItem(*other.path() / "open.jpg", folder.path() / "0.jpg"));
        EXPECT_EQ(modeOf(folder.path() / "0.jpg"), 0600u);
    }
}

// The inbox and the staging folder must be folders themselves: a link in their place is not
// followed, and a file there is named as the reason.
TEST(LinuxFileSystem, CreateFolderTakesOnlyAFolderItself) {
    TemporaryFolder folder;
    TemporaryFolder elsewhere;
    LinuxFileSystem files(folder.path());
    EXPECT_TRUE(files.createFolder(folder.path() / "share-inbox"));
    EXPECT_EQ(modeOf(folder.path() / "share-inbox"), 0700u);
    EXPECT_TRUE(files.createFolder(folder.path() / "share-inbox")) << "already there";

    fs::create_directory_symlink(elsewhere.path(), folder.path() / "linked");
    writeFile(folder.path() / "file", "x");
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(files.createFolder(folder.path() / "linked"));
    EXPECT_FALSE(files.createFolder(folder.path() / "file"));
    // Unlike createDirectories, this makes a single level and does not create a missing parent.
    EXPECT_FALSE(files.createFolder(folder.path() / "no-parent" / "below"));
    // Ends the capture before the checks below, so that their own failure messages reach the real
    // stderr. Each refusal has to leave its own reason in the text.
    const std::string said = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find("linked\" is a symbolic link"), std::string::npos) << said;
    EXPECT_NE(said.find("file\" is a file"), std::string::npos) << said;
    EXPECT_NE(said.find("No such file or directory"), std::string::npos) << said;
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// The names used here without qualification, such as fs and writeFile, come from the unnamed
// namespace above: within one source file both blocks are the same namespace.
TEST(LinuxFileSystem, ReadsOnlySmallRegularFilesWithoutWaiting) {
    TemporaryFolder folder;
    const fs::path regular = folder.path() / "regular";
    writeFile(regular, "12345");
    fs::create_directory(folder.path() / "directory");
    // Nobody opens the other end. An ordinary blocking open for reading would hang here, so a
    // mistake shows up as a test that never finishes.
    ASSERT_EQ(::mkfifo((folder.path() / "fifo").c_str(), 0600), 0);
    fs::create_symlink(regular, folder.path() / "link");
    fs::create_symlink(folder.path() / "fifo", folder.path() / "link-to-fifo");
    struct Case {
        const char* name;
        std::size_t limit;
        std::optional<std::string> bytes;
    };
    // The file has five bytes: a limit of 5 takes it, and a limit of 4 gives nothing instead of
    // the first four bytes. Links are followed, but what counts is where they end, so a link to a
    // regular file is read and a link to the fifo is refused.
    const Case cases[] = {
        {"regular", 5, "12345"},
        {"regular", 4, std::nullopt},
        {"directory", 100, std::nullopt},
        {"fifo", 100, std::nullopt},  // with no writer: opening it must not wait for one
        {"link", 100, "12345"},
        {"link-to-fifo", 100, std::nullopt},
        {"missing", 100, std::nullopt},
        {"/dev/zero", 100, std::nullopt},  // a device that never ends
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path path = c.name[0] == '/' ? fs::path(c.name) : folder.path() / c.name;
        std::optional<Bytes> got = linux_files::readRegularFile(path, c.limit);
        // Stops the test on a mismatch, so that the expected bytes are certain to be present when
        // they are read below.
        ASSERT_EQ(got.has_value(), c.bytes.has_value());
        if (got) {
            EXPECT_EQ(std::string(got->begin(), got->end()), *c.bytes);
        }
    }
}

}  // namespace
}  // namespace velk
