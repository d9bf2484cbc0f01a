#include <gtest/gtest.h>

#include <cstdlib>

#include "common/contract.h"
#include "common/identifiers.h"
#include "common/linux/secret_service_store.h"
#include "tests/support/fake_platform.h"

// Run by run_with_keyring.sh inside a private D-Bus session with an unlocked gnome-keyring.
namespace velk {
namespace {

// Only inside the scratch keyring of run_with_keyring.sh: these tests write items, and must
// never write them into a real user's keyring.
bool haveSessionBus() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    const char* scratch = std::getenv("VELK_KEYRING_DAEMON");
    return address != nullptr && *address != '\0' && scratch != nullptr;
}

constexpr const char* skipReason =
    "needs a private D-Bus session with gnome-keyring: run through run_with_keyring.sh (dbus-run-session)";

SecretQuery sessionQuery() {
    return {identifiers::keychainService(), identifiers::keychainAccount(), identifiers::keychainAccessGroup()};
}

TEST(SecretServiceStore, FindsTheItemItStoredByteForByte) {
    if (!haveSessionBus()) GTEST_SKIP() << skipReason;
    SecretServiceStore store;
    const std::string token = "tök\t en ";
    ASSERT_TRUE(storeServiceSecret(sessionQuery(), Bytes(token.begin(), token.end()), "Velk session"))
        << "gnome-keyring did not accept the item";
    EXPECT_EQ(store.findPassword(sessionQuery()), Bytes(token.begin(), token.end()));

    // Through the contract, as the extensions read it.
    testing::FakeAppGroupStorage storage;
    EXPECT_EQ(contract::sessionToken(ContractPorts{storage, store}), token);

    // Replaced by the main application: the next look-up sees the new token.
    const std::string replaced = "second";
    ASSERT_TRUE(storeServiceSecret(sessionQuery(), Bytes(replaced.begin(), replaced.end()), "Velk session"));
    EXPECT_EQ(contract::sessionToken(ContractPorts{storage, store}), replaced);
}

TEST(SecretServiceStore, MatchesEveryAttribute) {
    if (!haveSessionBus()) GTEST_SKIP() << skipReason;
    SecretServiceStore store;
    const SecretQuery stored{"example.service", "session", "TEAM.example.shared"};
    ASSERT_TRUE(storeServiceSecret(stored, Bytes{'x'}, "other"));
    EXPECT_EQ(store.findPassword(stored), Bytes{'x'});
    for (SecretQuery other : {SecretQuery{"example.other", "session", "TEAM.example.shared"},
                              SecretQuery{"example.service", "other", "TEAM.example.shared"},
                              SecretQuery{"example.service", "session", "OTHER.example.shared"}}) {
        EXPECT_EQ(store.findPassword(other), std::nullopt);
    }
}

TEST(SecretServiceStore, EmptyItemIsAnEmptyToken) {
    if (!haveSessionBus()) GTEST_SKIP() << skipReason;
    SecretServiceStore store;
    const SecretQuery query{"example.empty", "session", "TEAM.example.shared"};
    ASSERT_TRUE(storeServiceSecret(query, Bytes{}, "empty"));
    EXPECT_EQ(store.findPassword(query), Bytes{});
}

}  // namespace
}  // namespace velk

// Reports "skipped" to CTest (exit 77) when every test skipped for want of a session bus.
int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    int result = RUN_ALL_TESTS();
    const auto* unit = ::testing::UnitTest::GetInstance();
    if (result == 0 && unit->successful_test_count() == 0 && unit->skipped_test_count() > 0) return 77;
    return result;
}
