/*
 * Tests the file-backed secret store, first alone and then through the request builder that turns
 * the stored token into an Authorization header. Each test works in a temporary folder of its own:
 * storeFileSecret writes an item, and FileSecretStore or the contract reads it back. The store
 * tests cover exact bytes, file mode, refused kinds of file and attributes that would lead out of
 * the folder. The fixture tests cover how an empty, invalid, missing or replaced token shows up in
 * the next request.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "common/contract.h"
#include "common/identifiers.h"
#include "common/linux/file_secret_store.h"
#include "common/request.h"
#include "tests/support/fake_platform.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

SecretQuery sessionQuery() {
    return {identifiers::keychainService(), identifiers::keychainAccount(), identifiers::keychainAccessGroup()};
}

Bytes bytesOf(std::string_view text) { return Bytes(text.begin(), text.end()); }

TEST(FileSecretStore, ReadsTheItemVerbatim) {
    TemporaryFolder folder;
    const std::string token = " tök\n";
    ASSERT_TRUE(storeFileSecret(folder.path(), sessionQuery(), bytesOf(token)));
    // The attributes become the path in the order access group, service, account; the last part is
    // spelled out here, so this also pins the account's file name.
    const fs::path file = folder.path() / "keychain" / identifiers::keychainAccessGroup() /
                          identifiers::keychainService() / "session";
    struct stat status {};
    ASSERT_EQ(::stat(file.c_str(), &status), 0);
    // The mask drops the file type bits of st_mode and leaves the permissions, which must be the
    // owner's read and write only.
    EXPECT_EQ(status.st_mode & 0777, 0600);
    EXPECT_EQ(FileSecretStore(folder.path()).findPassword(sessionQuery()), bytesOf(token));
    EXPECT_EQ(FileSecretStore(std::nullopt).findPassword(sessionQuery()), std::nullopt);
}

// Each case starts from an item that was stored properly and changes one thing about it, so a
// refused look-up is due to that change alone.
TEST(FileSecretStore, RefusesItemsOthersCouldHaveReadOrPlaced) {
    struct Case {
        std::string name;
        // False when the case cannot be set up by this user.
        std::function<bool(const fs::path& item, const fs::path& folder)> prepare;
    };
    const Case cases[] = {
        {"group may read", [](const fs::path& item, const fs::path&) { fs::permissions(item, fs::perms(0640)); return true; }},
        {"others may read", [](const fs::path& item, const fs::path&) { fs::permissions(item, fs::perms(0604)); return true; }},
        {"group may write", [](const fs::path& item, const fs::path&) { fs::permissions(item, fs::perms(0620)); return true; }},
        {"symlink to a private file",
         [](const fs::path& item, const fs::path& folder) {
             const fs::path target = folder / "elsewhere";
             // Renaming keeps the file's contents and mode, so the link is the only thing wrong
             // with the item.
             fs::rename(item, target);
             fs::create_symlink(target, item);
             return true;
         }},
        {"a folder", [](const fs::path& item, const fs::path&) {
             fs::remove(item);
             fs::create_directory(item);
             return true;
         }},
        {"a FIFO", [](const fs::path& item, const fs::path&) {
             // Opening a FIFO for reading normally blocks until a writer appears, so a look-up
             // that opened it that way would hang here.
             fs::remove(item);
             return ::mkfifo(item.c_str(), 0600) == 0;
         }},
        {"someone else's file", [](const fs::path& item, const fs::path&) {
             // Changing a file's owner needs root.
             return ::geteuid() == 0 && ::chown(item.c_str(), 65534, 65534) == 0;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder folder;
        ASSERT_TRUE(storeFileSecret(folder.path(), sessionQuery(), bytesOf("token")));
        const fs::path item = *fileSecretPath(folder.path(), sessionQuery());
        if (!c.prepare(item, folder.path())) continue;
        EXPECT_EQ(FileSecretStore(folder.path()).findPassword(sessionQuery()), std::nullopt);
    }
}

TEST(FileSecretStore, AttributesNeverLeaveTheKeychainFolder) {
    TemporaryFolder folder;
    // As path parts, .. would climb a level, a/b would add one, and an empty name or a single dot
    // would name the folder itself.
    for (SecretQuery query : {SecretQuery{"..", "session", "group"}, SecretQuery{"a/b", "session", "group"},
                              SecretQuery{"service", "", "group"}, SecretQuery{"service", "session", "."}}) {
        EXPECT_EQ(fileSecretPath(folder.path(), query), std::nullopt);
        EXPECT_FALSE(storeFileSecret(folder.path(), query, bytesOf("x")));
        EXPECT_EQ(FileSecretStore(folder.path()).findPassword(query), std::nullopt);
    }
}

// The session as the request builder sees it, through the file backend.
class SessionThroughRequests : public ::testing::Test {
protected:
    // Members are constructed in this order: secrets needs the folder's path, and ports needs both
    // storage and secrets.
    TemporaryFolder folder;
    FileSecretStore secrets{folder.path()};
    testing::FakeAppGroupStorage storage;
    ContractPorts ports{storage, secrets};

    void SetUp() override { storage.settings.values[std::string(settings_keys::base)] = std::string("https://velk.example"); }

    // Gives nothing when no request could be built. Otherwise exactly one Authorization header is
    // expected, so a missing or doubled header fails the test instead of passing unnoticed.
    std::optional<std::string> authorizationOfNextRequest() {
        auto request = authorizedRequest(ports, service_paths::tonight(), {}, notifyRequestPolicy);
        if (!request) return std::nullopt;
        std::optional<std::string> value;
        int count = 0;
        for (const auto& [name, text] : request->headers) {
            if (name == "Authorization") {
                value = text;
                ++count;
            }
        }
        EXPECT_EQ(count, 1);
        return value;
    }
};

TEST_F(SessionThroughRequests, EmptyItemIsAnEmptyBearerToken) {
    ASSERT_TRUE(storeFileSecret(folder.path(), sessionQuery(), {}));
    EXPECT_EQ(contract::sessionToken(ports), "");
    EXPECT_EQ(authorizationOfNextRequest(), "Bearer ");
}

TEST_F(SessionThroughRequests, InvalidUTF8IsNoSession) {
    // In turn: a byte that UTF-8 does not use, a two-byte sequence cut short, an encoded
    // surrogate, and an overlong form of the slash.
    for (Bytes invalid : {Bytes{0xFF}, Bytes{'a', 0xC3}, Bytes{0xED, 0xA0, 0x80}, Bytes{0xC0, 0xAF}}) {
        ASSERT_TRUE(storeFileSecret(folder.path(), sessionQuery(), invalid));
        EXPECT_EQ(contract::sessionToken(ports), std::nullopt);
        EXPECT_EQ(authorizationOfNextRequest(), std::nullopt);
    }
}

TEST_F(SessionThroughRequests, NoItemIsNoRequest) {
    EXPECT_EQ(authorizationOfNextRequest(), std::nullopt);
}

// The same store and ports serve both requests, so a token cached after the first one would show
// up in the second.
TEST_F(SessionThroughRequests, TokenReplacedBetweenRequestsIsPickedUp) {
    ASSERT_TRUE(storeFileSecret(folder.path(), sessionQuery(), bytesOf("first-token")));
    EXPECT_EQ(authorizationOfNextRequest(), "Bearer first-token");
    ASSERT_TRUE(storeFileSecret(folder.path(), sessionQuery(), bytesOf("sécond token")));
    EXPECT_EQ(authorizationOfNextRequest(), "Bearer sécond token");
}

}  // namespace
}  // namespace velk
