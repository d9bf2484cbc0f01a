// The share sheet's first frame against a minimal Qt Quick program drawing a window of the
// same kind once (velk_sheet_floor), both started as processes, so start-up counts alike:
//   offscreen: VelkMacShare --render (three voices, a link) vs velk_sheet_floor render,
//              start to picture saved and exit; wall time and peak RSS
//   real window under Xvfb: start to the first frame with the scene drawn that the scene graph
//              swaps to the screen (as QSG_RENDER_TIMING reports it), and the peak RSS then
//   offscreen with a picture for each voice: as the first, the sheet decoding them as well
// Usage: velk_sheet_bench [--runs N] [--share VelkMacShare]   (--share: another build's, to compare)
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>
#include <sys/resource.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Run {
    double milliseconds = 0;
    // Processor time, user and system, of all its threads: steadier than the wall time on a
    // busy machine.
    double cpuMilliseconds = 0;
    double peakMegabytes = 0;
    bool ok = false;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

std::vector<char*> argvOf(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    return argv;
}

// Start to exit, with the exit status the command ends with when it works.
Run untilExit(const std::vector<std::string>& command, int expectedStatus) {
    auto argv = argvOf(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    Run run;
    const auto start = Clock::now();
    pid_t child = 0;
    if (posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        rusage usage{};
        int status = 0;
        wait4(child, &status, 0, &usage);
        run.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        run.peakMegabytes = static_cast<double>(usage.ru_maxrss) / 1024.0;
        run.cpuMilliseconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1000.0 +
                              static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1000.0;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == expectedStatus;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

// utime and stime of /proc/PID/stat, the 14th and 15th fields, after the command's name.
double cpuMillisecondsOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    std::istringstream fields(line.substr(line.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index >= 14) ticks += std::strtod(field.c_str(), nullptr);
    }
    return ticks * 1000.0 / static_cast<double>(sysconf(_SC_CLK_TCK));
}

double peakMegabytesOf(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0) return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    }
    return 0;
}

// What `command` prints on its standard output, its last line break removed.
std::string outputOf(const std::vector<std::string>& command) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    auto argv = argvOf(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string output;
    char chunk[4096];
    for (ssize_t got = 0; started && (got = read(pipeEnds[0], chunk, sizeof chunk)) > 0;) {
        output.append(chunk, static_cast<std::size_t>(got));
    }
    close(pipeEnds[0]);
    if (started) waitpid(child, nullptr, 0);
    if (!output.empty() && output.back() == '\n') output.pop_back();
    return output;
}

// Start to the first frame swapped in a window; the program is then ended. Gives up after
// 20 seconds, which only a broken display takes.
Run untilFirstFrame(const std::vector<std::string>& command) {
    int pipeEnds[2];
    if (pipe2(pipeEnds, O_CLOEXEC) != 0) return {};
    auto argv = argvOf(command);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeEnds[1], 2);
    Run run;
    const auto start = Clock::now();
    pid_t child = 0;
    const bool started = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string seen;
    while (started) {
        pollfd readable{pipeEnds[0], POLLIN, 0};
        const auto left = std::chrono::seconds(20) - (Clock::now() - start);
        if (left <= Clock::duration::zero() ||
            poll(&readable, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0) {
            break;
        }
        char chunk[4096];
        const ssize_t got = read(pipeEnds[0], chunk, sizeof chunk);
        if (got <= 0) break;
        seen.append(chunk, static_cast<std::size_t>(got));
        // The scene graph's timing log: the renderer drew the scene, then the frame holding
        // it was swapped ("frame rendered in" for the threaded loop, "Frame rendered with"
        // for the basic one). Frames swapped before anything was drawn do not count.
        const std::size_t drawn = seen.find("time in renderer");
        if (drawn != std::string::npos && seen.find("rendered", drawn) != std::string::npos) {
            run.milliseconds = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            run.peakMegabytes = peakMegabytesOf(child);
            run.cpuMilliseconds = cpuMillisecondsOf(child);
            run.ok = true;
            break;
        }
    }
    close(pipeEnds[0]);
    if (started) {
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
    }
    if (!run.ok) std::fprintf(stderr, "no first frame from %s:\n%s\n", command[0].c_str(), seen.c_str());
    return run;
}

struct Side {
    std::vector<double> milliseconds;
    std::vector<double> cpu;
    std::vector<double> peaks;
    void add(const Run& run) {
        milliseconds.push_back(run.milliseconds);
        cpu.push_back(run.cpuMilliseconds);
        peaks.push_back(run.peakMegabytes);
    }
};

void report(const char* what, const Side& ours, const Side& reference, const char* target) {
    const double oursTime = median(ours.milliseconds);
    const double referenceTime = median(reference.milliseconds);
    std::printf("%s\n  ours      %7.1f ms (processor %6.1f ms)  peak RSS %6.1f MB\n"
                "  reference %7.1f ms (processor %6.1f ms)  peak RSS %6.1f MB\n"
                "  ratio %.2f (processor %.2f)%s\n",
                what, oursTime, median(ours.cpu), median(ours.peaks), referenceTime, median(reference.cpu),
                median(reference.peaks), oursTime / referenceTime, median(ours.cpu) / median(reference.cpu), target);
}

std::optional<std::string> startXvfb(pid_t& server) {
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return std::nullopt;
    const std::string fd = std::to_string(pipeEnds[1]);
    auto argv = argvOf({"Xvfb", "-displayfd", fd, "-screen", "0", "1024x800x24", "-nolisten", "tcp", "-noreset"});
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    const bool started = posix_spawnp(&server, "Xvfb", &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    close(pipeEnds[1]);
    std::string number;
    char c = 0;
    while (started && read(pipeEnds[0], &c, 1) == 1 && c != '\n') number += c;
    close(pipeEnds[0]);
    if (number.empty()) return std::nullopt;
    return ":" + number;
}

}  // namespace

int main(int argc, char** argv) {
    int runs = 9;
    const fs::path build = fs::canonical("/proc/self/exe").parent_path().parent_path();
    std::string share = (build / "share" / "VelkMacShare").string();
    for (int index = 1; index + 1 < argc; ++index) {
        if (std::string(argv[index]) == "--runs") runs = std::max(1, std::atoi(argv[index + 1]));
        if (std::string(argv[index]) == "--share") share = fs::absolute(argv[index + 1]).string();
    }
    const std::string contract = (build / "tools" / "velk-service" / "velk-contract").string();
    const std::string floor = (build / "bench" / "velk_sheet_floor").string();

    const fs::path work = fs::temp_directory_path() / ("velk-sheet-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "tmp");
    setenv("VELK_HOME", (work / "home").c_str(), 1);
    setenv("VELK_KEYCHAIN", "file", 1);
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
    setenv("XDG_DATA_DIRS", (work / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "none").c_str(), 1);
    // Neither side looks for a screen reader on a session bus.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    unsetenv("QT_QPA_PLATFORM");
    unsetenv("WAYLAND_DISPLAY");
    const std::string voices = R"([{"slug":"mara","name":"Mara"},{"slug":"milo","name":"Milo"},{"slug":"mina","name":"Mina"}])";
    if (!untilExit({contract, "set-data", "velk.share.voices", voices}, 0).ok ||
        !untilExit({contract, "set-text", "velk.ui.language", "en"}, 0).ok) {
        std::fprintf(stderr, "velk-contract could not store the voices\n");
        return 1;
    }
    // A link: the sheet is the same whatever is shared, and loading a link takes nothing, so
    // the figures are the sheet's (a file's preview is measured by velk_share_bench).
    const std::string note = "https://example.com/tide-tables";

    std::printf("the share sheet's first frame, median of %d runs each (three voices, a link shared)\n", runs);
    // Both drawn offscreen `runs` times in turn; false when a render failed.
    const auto renderBoth = [&](Side& ours, Side& reference) {
        for (int run = 0; run < runs; ++run) {
            // --render saves the picture and cancels the share: exit 3.
            const Run oursRun = untilExit({share, "--render", (work / "ours.png").string(), note}, 3);
            const Run referenceRun = untilExit({floor, "render", (work / "floor.png").string()}, 0);
            if (!oursRun.ok || !referenceRun.ok) {
                std::fprintf(stderr, "a render failed (ours %d, reference %d)\n", oursRun.ok, referenceRun.ok);
                return false;
            }
            ours.add(oursRun);
            reference.add(referenceRun);
        }
        return true;
    };
    Side oursOffscreen;
    Side floorOffscreen;
    if (!renderBoth(oursOffscreen, floorOffscreen)) return 1;
    report("offscreen (--render), start to the picture saved", oursOffscreen, floorOffscreen, " (target <= 1.2)");

    pid_t server = 0;
    const auto display = startXvfb(server);
    if (!display) {
        std::printf("a window under Xvfb: not measured, Xvfb could not start\n");
    } else {
        setenv("DISPLAY", display->c_str(), 1);
        setenv("QSG_RENDER_TIMING", "1", 1);
        Side oursWindow;
        Side floorWindow;
        for (int run = 0; run < runs; ++run) {
            const Run ours = untilFirstFrame({share, note});
            const Run reference = untilFirstFrame({floor, "window"});
            if (!ours.ok || !reference.ok) break;
            oursWindow.add(ours);
            floorWindow.add(reference);
        }
        kill(server, SIGTERM);
        waitpid(server, nullptr, 0);
        if (oursWindow.milliseconds.size() != static_cast<std::size_t>(runs)) return 1;
        report("a window under Xvfb, start to the first frame on the screen", oursWindow, floorWindow, "");
    }
    // The same with a picture for each voice, as the main application leaves them: the sheet
    // then decodes three PNG files before its first frame.
    const fs::path container = outputOf({contract, "container"});
    std::error_code copied;
    for (const char* slug : {"mara", "milo", "mina"}) {
        if (container.empty() || !fs::copy_file(VELK_BENCH_AVATAR, container / (std::string("avatar-") + slug + ".png"),
                                                fs::copy_options::overwrite_existing, copied)) {
            std::fprintf(stderr, "the voices' pictures could not be put in the container\n");
            return 1;
        }
    }
    Side oursPictures;
    Side floorPictures;
    if (!renderBoth(oursPictures, floorPictures)) return 1;
    report("offscreen with the voices' pictures (48 x 48 PNG), start to the picture saved", oursPictures,
           floorPictures, "");

    fs::remove_all(work);
    return 0;
}
