/*
 * Spawns five built executables and checks the exit status and the text they give for help,
 * version and command-line mistakes. runProgram starts a child with its streams sent to files,
 * waits for it and hands back an Outcome. The ProgramCommandLine fixture puts the same three
 * checks to the whole programs table, while the last test walks a table of cases that belong to
 * one program apiece. Callers create "home" and "tmp" under the scratch folder before a run,
 * because runProgram merely names them in the child's environment.
 */
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/fake_platform.h"
#include "tests/support/child_environment.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using testing::TemporaryFolder;

struct Program {
    const char* name;
    const char* binary;
};

// Names the program in test output instead of dumping its bytes.
void PrintTo(const Program& program, std::ostream* out) { *out << program.name; }

// The order matters: the last test picks its programs by position, 0 for VelkMacNotify to 4 for
// velk-contract, so a new entry belongs at the end.
const Program programs[] = {
    {"VelkMacNotify", VELK_NOTIFY_BINARY}, {"VelkMacFiles", VELK_FILES_BINARY},  {"VelkMacShare", VELK_SHARE_BINARY},
    {"velk-service", VELK_SERVICE_TOOL},   {"velk-contract", VELK_CONTRACT_TOOL},
};

// The defaults also describe a program that could not be started: status -1 and both texts empty.
// Death by a signal leaves -1 as well, but keeps whatever was written before it.
struct Outcome {
    int status = -1;  // -1 when it did not exit by itself within the time allowed
    std::string out;
    std::string err;
};

// Reads the whole file unchanged, line ends included. A file that cannot be opened gives an empty
// string, the same as an empty file.
std::string contents(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Runs `binary` with `arguments` in an environment of its own: a fresh VELK_HOME and
// temporary folder, no display and no session bus, standard input empty. A program that
// should only print must not look for any of them.
Outcome runProgram(const fs::path& binary, const std::vector<std::string>& arguments, const fs::path& scratch) {
    const fs::path outFile = scratch / "out", errFile = scratch / "err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    // Files take any amount of output, so the child cannot block on a full pipe while the parent
    // just polls for its end. O_TRUNC matters because a test may run several times in one scratch
    // folder.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errFile.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    std::vector<std::string> words{binary.string()};
    words.insert(words.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    // The pointers refer to the strings in words, so words must not grow or change between here
    // and the spawn. The null pointer added afterwards ends the list.
    for (auto& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    std::vector<std::string> environment{"VELK_HOME=" + (scratch / "home").string(), "TMPDIR=" + (scratch / "tmp").string(),
                                         "VELK_KEYCHAIN=file", "PATH=/usr/bin:/bin", "LANG=C.UTF-8"};
    // These go in before envp is filled, since growing the vector later could move the strings its
    // pointers refer to.
    for (std::string& setting : testing::sanitizerSettings()) environment.push_back(std::move(setting));
    std::vector<char*> envp;
    for (auto& entry : environment) envp.push_back(entry.data());
    envp.push_back(nullptr);

    Outcome result;
    pid_t child = 0;
    // The list in envp replaces the parent's environment, so a variable set in the shell that runs
    // the tests does not reach the child. argv[0] is used as a path as it stands, without a search
    // through PATH.
    const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) return result;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // With WNOHANG the call gives 0 as long as the child is running, and the child's id once it
    // has ended and been reaped.
    while (::waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ::kill(child, SIGKILL);
            ::waitpid(child, &status, 0);
            // Replaces the status from the wait after the kill, so a run past the 20 seconds is
            // reported as -1 even if the child ended by itself just before the signal.
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // An exit with code 2 makes WIFEXITED true and gives 2 here; a crash makes it false and leaves
    // the -1 in place.
    if (status != -1 && WIFEXITED(status)) result.status = WEXITSTATUS(status);
    result.out = contents(outFile);
    result.err = contents(errFile);
    return result;
}

class ProgramCommandLine : public ::testing::TestWithParam<Program> {
protected:
    // create_directories accepts folders that exist already, so a test may call this repeatedly.
    Outcome run(const std::vector<std::string>& arguments) {
        fs::create_directories(scratch_.path() / "home");
        fs::create_directories(scratch_.path() / "tmp");
        return runProgram(GetParam().binary, arguments, scratch_.path());
    }
    // Whether the run left anything in VELK_HOME: answering the command line touches no state.
    bool homeUntouched() const { return fs::is_empty(scratch_.path() / "home"); }

    // GoogleTest builds a new fixture for each test and parameter, but the runs within one test
    // share this folder. Something the "--help" run left in home would therefore still be there
    // after the "-h" run.
    TemporaryFolder scratch_;
};

TEST_P(ProgramCommandLine, HelpPrintsTheUsageOnStandardOutput) {
    const std::string name = GetParam().name;
    for (const auto& arguments : std::vector<std::vector<std::string>>{{"--help"}, {"-h"}}) {
        SCOPED_TRACE(arguments[0]);
        Outcome help = run(arguments);
        EXPECT_EQ(help.status, 0) << help.err;
        // The space after the name makes sure that the name ends there and is not the beginning of
        // a longer one.
        EXPECT_TRUE(help.out.starts_with("usage: " + name + " ")) << help.out;
        EXPECT_NE(help.out.find("--version"), std::string::npos) << help.out;
        EXPECT_TRUE(help.err.empty()) << help.err;
        EXPECT_TRUE(homeUntouched());
    }
}

TEST_P(ProgramCommandLine, VersionPrintsTheNameAndTheProjectVersion) {
    Outcome version = run({"--version"});
    EXPECT_EQ(version.status, 0) << version.err;
    // Compares the complete output: name, one space, version, one newline. An extra line or a
    // build note would fail it.
    EXPECT_EQ(version.out, std::string(GetParam().name) + " " VELK_PROJECT_VERSION "\n");
    EXPECT_TRUE(version.err.empty()) << version.err;
    EXPECT_TRUE(homeUntouched());
}

TEST_P(ProgramCommandLine, AnUnknownOptionIsBadUsageWordedTheSameEverywhere) {
    const std::string name = GetParam().name;
    for (const char* option : {"--no-such-option", "-x"}) {
        SCOPED_TRACE(option);
        Outcome bad = run({option});
        EXPECT_EQ(bad.status, 2);
        EXPECT_TRUE(bad.out.empty()) << bad.out;
        // For velk-service and -x this is "velk-service: unknown option '-x'" and, on a second
        // line, "Try 'velk-service --help'."
        EXPECT_EQ(bad.err, name + ": unknown option '" + option + "'\nTry '" + name + " --help'.\n");
        EXPECT_TRUE(homeUntouched());
    }
}

INSTANTIATE_TEST_SUITE_P(EveryProgram, ProgramCommandLine, ::testing::ValuesIn(programs),
                         [](const auto& testInfo) {
                             std::string name = testInfo.param.name;
                             // GoogleTest does not accept a dash in a parameter name, so
                             // velk-service becomes velkservice. Names must still differ from one
                             // another once the dashes are gone.
                             std::erase(name, '-');
                             return name;
                         });

// The same answers after a program's own options and commands, and the same second line
// for every other mistake on the command line.
TEST(ProgramCommandLineInContext, OptionsAfterCommandsAndOtherMistakes) {
    struct Case {
        const char* name;
        Program program;
        std::vector<std::string> arguments;
        int status;
        std::string firstErrorLine;  // empty when nothing should go to stderr
        std::string outStart;
    };
    const Program notify = programs[0], files = programs[1], share = programs[2], service = programs[3],
                  contract = programs[4];
    // A folder that exists, so that "--verbose" is the one mistake in the row that uses it.
    const std::string serviceData = (fs::temp_directory_path()).string();
    // The first three rows put the option behind a command or other options and still expect
    // status 0, so "mount /nonexistent --version" has to answer without mounting.
    const std::vector<Case> cases = {
        {"help after a command", files, {"serve", "--help"}, 0, "", "usage: VelkMacFiles "},
        {"version after a command", files, {"mount", "/nonexistent", "--version"}, 0, "", "VelkMacFiles " VELK_PROJECT_VERSION},
        {"help after other options", share, {"--headless", "--pick", "velk", "--help"}, 0, "", "usage: VelkMacShare "},
        {"an unknown option after a command", files, {"serve", "--verbose"}, 2, "VelkMacFiles: unknown option '--verbose'", ""},
        {"an unknown option instead of the folder", files, {"mount", "--ro"}, 2, "VelkMacFiles: unknown option '--ro'", ""},
        {"no command", files, {}, 2, "VelkMacFiles: no command given (serve or mount)", ""},
        {"an unknown command", files, {"list"}, 2, "VelkMacFiles: unknown command 'list'", ""},
        {"a mount without its folder", files, {"mount"}, 2, "VelkMacFiles: mount needs the folder to mount at", ""},
        {"a cache size that is no size", files, {"mount", "--cache-size", "lots", "/nonexistent"}, 2,
         "VelkMacFiles: --cache-size takes a size such as 500M or 20G, not 'lots'", ""},
        {"a cache size of nothing", files, {"mount", "/nonexistent", "--cache-size=0"}, 2,
         "VelkMacFiles: --cache-size takes a size such as 500M or 20G, not '0'", ""},
        {"a cache size without its size", files, {"mount", "/nonexistent", "--cache-size"}, 2,
         "VelkMacFiles: --cache-size needs a size, e.g. --cache-size 20G", ""},
        {"two folders", files, {"mount", "--cache-size", "2G", "/a", "/b"}, 2, "VelkMacFiles: mount takes one folder", ""},
        {"an unknown option after known ones", notify, {"--deadline", "1", "--verbose"}, 2,
         "VelkMacNotify: unknown option '--verbose'", ""},
        {"an operand the notifier does not take", notify, {"payload.json"}, 2,
         "VelkMacNotify: unexpected argument 'payload.json'", ""},
        {"a bad deadline", notify, {"--deadline", "soon"}, 2, "VelkMacNotify: --deadline needs a number of seconds, not soon", ""},
        {"an unknown option among items", share, {"--headless", "--bogus", "https://example.com"}, 2,
         "VelkMacShare: unknown option '--bogus'", ""},
        {"an unknown last option of the service", service, {"--data", serviceData, "--verbose"}, 2,
         "velk-service: unknown option '--verbose'", ""},
        {"a service option without its value", service, {"--data"}, 2, "velk-service: --data needs a value", ""},
        {"an unknown contract command", contract, {"frobnicate"}, 2, "velk-contract: unknown command 'frobnicate'", ""},
        {"an unknown option after a contract command", contract, {"show", "--all"}, 2,
         "velk-contract: unknown option '--all'", ""},
        {"a contract command missing its operand", contract, {"set-base"}, 2, "velk-contract: set-base takes URL", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemporaryFolder scratch;
        fs::create_directories(scratch.path() / "home");
        fs::create_directories(scratch.path() / "tmp");
        Outcome result = runProgram(c.program.binary, c.arguments, scratch.path());
        EXPECT_EQ(result.status, c.status) << result.err;
        // An empty outStart matches any output; the rows with an error get their check for empty
        // output further down.
        EXPECT_TRUE(result.out.starts_with(c.outStart)) << result.out;
        if (c.firstErrorLine.empty()) {
            EXPECT_TRUE(result.err.empty()) << result.err;
        } else {
            EXPECT_TRUE(result.err.starts_with(c.firstErrorLine)) << result.err;
            EXPECT_TRUE(result.err.ends_with("\nTry '" + std::string(c.program.name) + " --help'.\n")) << result.err;
            // Together the three checks fix the shape of the message: the first line begins as
            // given, the last is the hint, and two newlines leave no room for a line between them.
            EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 2) << result.err;
            EXPECT_TRUE(result.out.empty()) << result.out;
        }
    }

    // After "--" everything is an item, "--help" too.
    TemporaryFolder scratch;
    fs::create_directories(scratch.path() / "home");
    fs::create_directories(scratch.path() / "tmp");
    // Were "--help" still read as an option, the status would be 0 and the usage would be on
    // standard output. Taken as an item it is refused with status 2, and the message names it.
    Outcome item = runProgram(share.binary, {"--headless", "--", "--help"}, scratch.path());
    EXPECT_EQ(item.status, 2);
    EXPECT_TRUE(item.out.empty()) << item.out;
    EXPECT_NE(item.err.find("--help"), std::string::npos) << item.err;
}

}  // namespace
}  // namespace velk
