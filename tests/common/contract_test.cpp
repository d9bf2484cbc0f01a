/*
 * Pins the rules by which the share reads what it has in common with the main application: the
 * service address, the avatar files, the session token and the header made from it. Most tests set
 * up a `FakeContract`, whose storage and secrets they change directly, and pass its ports to the
 * functions under test. The unreadable suite is also tried on a real folder, and the last test
 * runs the Linux platform from its environment variables down to the files on disk.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "common/build_settings.h"
#include "common/contract.h"
#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/file_secret_store.h"
#include "common/linux/linux_platform.h"
#include "common/request.h"
#include "tests/support/fake_platform.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::FakeContract;
using testing::TemporaryFolder;

const std::string builtInDefault(build::defaultServiceAddress);

TEST(ServiceBaseURL, FallsBackOnlyWhereADefaultApplies) {
    struct Case {
        std::string name;
        std::optional<PropertyValue> stored;
        std::optional<std::string> withDefault;
        std::optional<std::string> withoutDefault;
    };
    // Each row gives the stored value, then the address expected with the built-in default allowed
    // and without it. Where the two agree the stored text was kept; where they differ it counted
    // as no address. The row with a NUL passes its length, 26, because the text would otherwise
    // end at the NUL and look like a good address.
    const Case cases[] = {
        {"https origin", PropertyValue("https://velk.example"), "https://velk.example", "https://velk.example"},
        {"loopback with port and path", PropertyValue("http://127.0.0.1:8080/base"), "http://127.0.0.1:8080/base",
         "http://127.0.0.1:8080/base"},
        // Kept as an address so that the request builder refuses it instead of quietly
        // sending the session somewhere else.
        {"other scheme", PropertyValue("ftp://velk.example"), "ftp://velk.example", "ftp://velk.example"},
        // So are addresses that parse but have no host: only a text that does not parse
        // counts as no address.
        {"no host", PropertyValue("https://"), "https://", "https://"},
        {"file without host", PropertyValue("file:///srv/velk"), "file:///srv/velk", "file:///srv/velk"},
        {"mail address", PropertyValue("mailto:x"), "mailto:x", "mailto:x"},
        {"host and port without a scheme", PropertyValue("localhost:8080"), "localhost:8080", "localhost:8080"},
        {"not a URL", PropertyValue("not a url"), builtInDefault, std::nullopt},
        {"no scheme", PropertyValue("velk.example"), builtInDefault, std::nullopt},
        {"a scheme and a space", PropertyValue("see: velk.example"), builtInDefault, std::nullopt},
        {"a broken escape", PropertyValue("mailto:%zz"), builtInDefault, std::nullopt},
        {"NUL inside", PropertyValue(std::string("https://velk.example\0.evil", 26)), builtInDefault, std::nullopt},
        {"empty", PropertyValue(""), builtInDefault, std::nullopt},
        {"space inside", PropertyValue("https://velk example"), builtInDefault, std::nullopt},
        {"leading space", PropertyValue(" https://velk.example"), builtInDefault, std::nullopt},
        {"bytes, not text", PropertyValue(Bytes{'h', 't', 't', 'p', 's'}), builtInDefault, std::nullopt},
        {"absent", std::nullopt, builtInDefault, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeContract contract;
        // For the "absent" row the key is left out altogether, which is not the same as storing an
        // empty text.
        if (c.stored) contract.storage.settings.values[std::string(settings_keys::base)] = *c.stored;
        EXPECT_EQ(contract::serviceBaseURL(contract.ports(), AddressFallback::BuiltInDefault), c.withDefault);
        EXPECT_EQ(contract::serviceBaseURL(contract.ports(), AddressFallback::None), c.withoutDefault);
    }
}

TEST(ServiceBaseURL, UnavailableSuiteGivesTheDefaultOrNothing) {
    FakeContract contract;
    contract.setBase("https://velk.example");
    // The address is stored first, so the results below show that a suite that cannot be opened
    // hides it, and that this counts as having no address: the default applies where it is
    // allowed.
    contract.storage.settings.available = false;
    EXPECT_EQ(contract::groupSettings(contract.ports()), nullptr);
    EXPECT_EQ(contract::serviceBaseURL(contract.ports(), AddressFallback::BuiltInDefault), builtInDefault);
    EXPECT_EQ(contract::serviceBaseURL(contract.ports(), AddressFallback::None), std::nullopt);
}

// An address that parses but that no request can be made to is kept, and nothing is sent:
// not to it, and not to the built-in default either.
TEST(ServiceBaseURL, AnAddressWithoutAHostSendsNothing) {
    for (const char* stored : {"file:///srv/velk", "mailto:x", "localhost:8080", "https://", "ftp://velk.example"}) {
        SCOPED_TRACE(stored);
        FakeContract contract;
        // With a token in place, a missing session cannot be the reason why no request is made;
        // only the address can.
        contract.secrets.setToken("secret");
        contract.setBase(stored);
        EXPECT_EQ(authorizedRequest(contract.ports(), service_paths::files(), {}, notifyRequestPolicy), std::nullopt);
        EXPECT_EQ(authorizedRequest(contract.ports(), service_paths::files(), {}, filesRequestPolicy), std::nullopt);
    }
}

// A suite that exists but cannot be read is not a suite without an address: the default
// might be a service the user never chose, so there is no address and no request at all.
TEST(ServiceBaseURL, AnUnreadableSuiteGivesNoAddressAndNoRequest) {
    FakeContract contract;
    contract.secrets.setToken("secret");
    contract.setBase("https://mine.example");
    // Unlike `available = false` in the test above, the suite is there but reading it fails, and
    // then even `BuiltInDefault` gives no address.
    contract.storage.settings.unreadable = "the disk failed";
    EXPECT_EQ(contract::serviceBaseURL(contract.ports(), AddressFallback::BuiltInDefault), std::nullopt);
    EXPECT_EQ(contract::serviceBaseURL(contract.ports(), AddressFallback::None), std::nullopt);
    EXPECT_EQ(authorizedRequest(contract.ports(), service_paths::files(), {}, notifyRequestPolicy), std::nullopt);

    // The same on disk: a preferences folder anyone may write.
    TemporaryFolder home;
    DirectoryAppGroup storage(home.path());
    // The address has to be written before the folder is opened up to everyone, so that a good
    // value lies on disk and only the permissions can make the reading fail.
    storage.openSuite(identifiers::applicationGroup())->setObject(settings_keys::base, "https://mine.example");
    fs::permissions(home.path() / "preferences", fs::perms(01777));
    // Real storage is paired with the fake secrets, which still hold the token, so the refused
    // request below comes from the storage.
    const ContractPorts ports{storage, contract.secrets};
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(contract::serviceBaseURL(ports, AddressFallback::BuiltInDefault), std::nullopt);
    EXPECT_EQ(authorizedRequest(ports, service_paths::files(), {}, notifyRequestPolicy), std::nullopt);
    const std::string said = ::testing::internal::GetCapturedStderr();
    // The refusal must also be explained on stderr, so that a user can tell why the share has no
    // address.
    EXPECT_NE(said.find("can be written by other users"), std::string::npos) << said;
}

TEST(AvatarURL, SlugIsUsedVerbatimInsideTheContainer) {
    FakeContract contract;
    contract.storage.container = fs::path("/group");
    EXPECT_EQ(contract::avatarURL(contract.ports(), "velk"), fs::path("/group/avatar-velk.png"));
    // Spaces and letters beyond ASCII go into the file name unescaped, as a path is not a URL.
    EXPECT_EQ(contract::avatarURL(contract.ports(), "Zoë Bot"), fs::path("/group/avatar-Zoë Bot.png"));
    // A slug that would lead out of the container gives no path at all rather than a cleaned-up
    // one.
    EXPECT_EQ(contract::avatarURL(contract.ports(), "../../etc/x"), std::nullopt);
    // The length of 3 keeps the NUL and the "b" in the slug; as a plain C string it would be just
    // "a" and would not test the refusal.
    EXPECT_EQ(contract::avatarURL(contract.ports(), std::string_view("a\0b", 3)), std::nullopt);
    contract.storage.container.reset();
    EXPECT_EQ(contract::avatarURL(contract.ports(), "velk"), std::nullopt);
}

TEST(SessionToken, AsksForTheSessionItemAndDecodesUTF8) {
    struct Case {
        std::string name;
        std::optional<Bytes> item;
        std::optional<std::string> token;
    };
    // An empty item is an empty token, not a missing one, and blanks are not trimmed. Line feed,
    // carriage return and NUL are refused because the token ends up in a header, where a line
    // break would begin another header. The last rows are malformed UTF-8, such as a sequence that
    // announces three bytes and has two.
    const Case cases[] = {
        {"no item", std::nullopt, std::nullopt},
        {"empty item", Bytes{}, ""},
        {"kept verbatim", Bytes{' ', 't', '\t', ' '}, " t\t "},
        {"line feed", Bytes{' ', 't', '\n'}, std::nullopt},
        {"carriage return", Bytes{'t', '\r', 'X', ':', ' ', 'y'}, std::nullopt},
        {"NUL", Bytes{'t', 0, 'u'}, std::nullopt},
        {"multi-byte", Bytes{0xE4, 0xB8, 0x96}, "\xE4\xB8\x96"},
        {"stray continuation byte", Bytes{'t', 0x80}, std::nullopt},
        {"overlong encoding", Bytes{0xC0, 0xAF}, std::nullopt},
        {"cut-off sequence", Bytes{0xE4, 0xB8}, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeContract contract;
        contract.secrets.item = c.item;
        EXPECT_EQ(contract::sessionToken(contract.ports()), c.token);
        // Checked for each row, so the service, account and access group asked for do not depend
        // on what the item holds.
        EXPECT_EQ(contract.secrets.lastQuery, (SecretQuery{identifiers::keychainService(), "session",
                                                           identifiers::keychainAccessGroup()}));
    }
}

TEST(Authorize, SetsExactlyOneBearerHeader) {
    HttpRequest request;
    // The old header is spelled in lower case on purpose: header names ignore case, so it has to
    // be replaced, or the request would carry two authorizations.
    request.headers = {{"Accept", "text/event-stream"}, {"authorization", "Bearer stale"}};
    contract::authorize(request, "");
    EXPECT_EQ(request.headers, (std::vector<HttpHeader>{{"Accept", "text/event-stream"}, {"Authorization", "Bearer "}}));
    // The second call works on the result of the first, so it must replace the header just added.
    // The token goes in as it is, inner space included.
    contract::authorize(request, "tok en");
    EXPECT_EQ(request.headers, (std::vector<HttpHeader>{{"Accept", "text/event-stream"}, {"Authorization", "Bearer tok en"}}));
}

// The wiring main() uses, on a throwaway VELK_HOME with the file keychain.
TEST(LinuxPlatform, WiresTheContractFromTheEnvironment) {
    TemporaryFolder folder;
    ::setenv("VELK_HOME", folder.path().c_str(), 1);
    ::setenv("VELK_KEYCHAIN", "file", 1);
    // The variables are removed right after this, so that later tests in the same process do not
    // see them; what follows relies on the platform having taken its folder from them here.
    auto platform = linux_platform::Platform::fromEnvironment();
    ::unsetenv("VELK_HOME");
    ::unsetenv("VELK_KEYCHAIN");

    const ContractPorts ports = platform->contract();
    EXPECT_EQ(contract::groupContainerURL(ports), folder.path() / "containers" / identifiers::applicationGroup());
    // Nothing is stored yet. The same `ports` find the token once it is written below, so a
    // missing token must not be remembered.
    EXPECT_EQ(contract::sessionToken(ports), std::nullopt);
    const std::string token = "wired";
    // The secret is written straight to the folder under the same service, account and group that
    // `sessionToken` asks for, which shows that the platform's keychain reads that very place.
    ASSERT_TRUE(storeFileSecret(folder.path(), {identifiers::keychainService(), "session", identifiers::keychainAccessGroup()},
                                Bytes(token.begin(), token.end())));
    EXPECT_EQ(contract::sessionToken(ports), token);

    auto settings = contract::groupSettings(ports);
    // Stops the test here if there is no suite, since `settings` is dereferenced next.
    ASSERT_TRUE(settings);
    settings->setObject(settings_keys::base, "https://wired.example");
    // Asked without a fallback, so the address can only come from the value just written. The last
    // check ties that value to a file named after the application group.
    EXPECT_EQ(contract::serviceBaseURL(ports, AddressFallback::None), "https://wired.example");
    EXPECT_TRUE(fs::exists(folder.path() / "preferences" / (identifiers::applicationGroup() + ".sqlite")));
}

}  // namespace
}  // namespace velk
