/*
 * Runs the velk-contract tool as a child process and checks what it stores, prints and sends. Each
 * test has a temporary home folder for the tool and a service process on temporary sample data.
 * signIn() puts a session and the service's address into that home, and later runTool() calls find
 * them there, since the home folder is the state that separate runs share. Results are judged by
 * the tool's exit code and text, by the stored files and by the requests the service recorded.
 */
#include <cstdio>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>

#include "tests/support/fake_platform.h"
#include "tests/support/velk_service_process.h"

namespace velk {
namespace {

using testing::TemporaryFolder;
using testing::VelkServiceProcess;

// velk-contract is built beside velk-service.
std::filesystem::path contractTool() {
    // A variable that is set but empty counts as unset. The fallback starts from the test binary's
    // own folder, so it does not depend on the working directory.
    const char* service = std::getenv("VELK_SERVICE_BINARY");
    std::filesystem::path folder = service && *service ? std::filesystem::path(service).parent_path()
                                                       : std::filesystem::read_symlink("/proc/self/exe").parent_path() /
                                                             "../../tools/velk-service";
    return folder / "velk-contract";
}

struct Run {
    // Stays -1 when the pipe cannot be opened, a value outside the 0 to 255 of real exit codes.
    int status = -1;
    std::string output;
};

// Runs the tool on a private home with the file keychain, standard input from `input`.
Run runTool(const std::filesystem::path& home, const std::string& arguments, const std::filesystem::path& input = "/dev/null") {
    // The shell splits the arguments, so "set-base" and its address arrive as two words. The paths
    // stand in single quotes and must not contain one. Standard error joins the output, so the
    // searches in the tests cover both.
    std::string command = "env VELK_HOME='" + home.string() + "' VELK_KEYCHAIN=file '" + contractTool().string() +
                          "' " + arguments + " < '" + input.string() + "' 2>&1";
    Run run;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return run;
    char buffer[1024];
    // Reads to the end before pclose(), so the tool can finish writing however much it prints.
    for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) run.output.append(buffer, got);
    int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// Stores the session and the service's address, as the main application would.
void signIn(const std::filesystem::path& home, const std::string& token, const VelkServiceProcess& service) {
    const auto tokenFile = home / "token-input";
    // The temporary stream closes at the end of this statement, so the token is on disk before the
    // tool reads it.
    std::ofstream(tokenFile) << token << "\n";
    ASSERT_EQ(runTool(home, "store-session", tokenFile).status, 0);
    ASSERT_EQ(runTool(home, "set-base " + service.baseURL()).status, 0);
}

TEST(VelkContract, StoresTheSessionPrivatelyAndReportsOnlyItsPresence) {
    constexpr const char* token = "tok-7Yq2-never-shown";
    TemporaryFolder home;
    TemporaryFolder data;
    VelkServiceProcess::copySampleData(data.path());
    VelkServiceProcess service({data.path(), token});

    // The same command runs before and after signing in, which shows that the change in its text
    // comes from signIn().
    auto before = runTool(home.path(), "show");
    EXPECT_EQ(before.status, 0);
    EXPECT_NE(before.output.find("session:                absent"), std::string::npos) << before.output;
    EXPECT_NE(before.output.find("address, no default:    (none)"), std::string::npos) << before.output;

    signIn(home.path(), token, service);

    const auto stored = home.path() / "keychain/VELKTEAM00.app.velk.mac.shared/app.velk.mac.session.shared/session";
    struct stat status {};
    ASSERT_EQ(::stat(stored.c_str(), &status), 0);
    // The mask drops the file type bits from st_mode; what is left must be read and write for the
    // owner alone.
    EXPECT_EQ(status.st_mode & 0777, 0600u);
    std::ifstream storedIn(stored, std::ios::binary);
    std::ostringstream storedToken;
    storedToken << storedIn.rdbuf();
    EXPECT_EQ(storedToken.str(), token);  // the line break typed after it is not part of it

    auto after = runTool(home.path(), "show");
    EXPECT_NE(after.output.find("session:                present"), std::string::npos) << after.output;
    EXPECT_NE(after.output.find("address, no default:    " + service.baseURL()), std::string::npos) << after.output;
    auto check = runTool(home.path(), "check");
    EXPECT_EQ(check.status, 0) << check.output;
    EXPECT_NE(check.output.find("-> 200"), std::string::npos) << check.output;
    for (const auto& output : {before.output, after.output, check.output}) {
        EXPECT_EQ(output.find(token), std::string::npos);
    }
    // The one request is from "check"; storing the session, setting the address and both "show"
    // runs sent none.
    ASSERT_EQ(service.requests().size(), 1u);
    EXPECT_TRUE(service.requests()[0].authorized);
}

// A suite another user could have written is not read: no request leaves, not even to the
// built-in default address, and both commands say why.
TEST(VelkContract, SendsNothingWhenTheSuiteCannotBeTrusted) {
    constexpr const char* token = "tok-never-sent";
    TemporaryFolder home;
    TemporaryFolder data;
    VelkServiceProcess::copySampleData(data.path());
    VelkServiceProcess service({data.path(), token});
    signIn(home.path(), token, service);
    // Done after signIn(), whose set-base has to succeed first. Mode 01777 lets everyone write to
    // the folder, with the sticky bit set.
    std::filesystem::permissions(home.path() / "preferences", std::filesystem::perms(01777));

    auto show = runTool(home.path(), "show");
    EXPECT_NE(show.output.find("velk.base:              (unknown: the settings suite cannot be read: "), std::string::npos)
        << show.output;
    EXPECT_NE(show.output.find("address, with default:  (none)"), std::string::npos) << show.output;
    auto check = runTool(home.path(), "check");
    EXPECT_EQ(check.status, 1);
    EXPECT_NE(check.output.find("no request: the settings suite cannot be read: "), std::string::npos) << check.output;
    EXPECT_NE(check.output.find("can be written by other users"), std::string::npos) << check.output;
    // Writing is refused as well as reading, so set-base cannot replace the address in such a
    // suite.
    auto write = runTool(home.path(), "set-base https://theirs.example");
    EXPECT_EQ(write.status, 1);
    EXPECT_NE(write.output.find("did not take a change: "), std::string::npos) << write.output;
    EXPECT_TRUE(service.requests().empty());
}

}  // namespace
}  // namespace velk
