// Share extension benchmarks, each against a reference tool run in the same process setup:
//   preview of a 4000 × 3000 JPEG and HEIC   vs  vipsthumbnail -s 240
//   HEIC to JPEG conversion                  vs  heif-convert -q 90
//   a headless share of one such JPEG        vs  vipsthumbnail making the same preview (target <= 1.0)
//   a share of 20 such HEIC photos           peak RSS of VelkMacShare (target < 300 MB)
// Both sides run as child processes, so start-up and library initialisation count alike.
// Usage: velk_share_bench [--runs N] [--share-only]      (internal: velk_share_bench preview|convert IN OUT)
#include <fcntl.h>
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
#include <string>
#include <vector>

#include <vips/vips8>

#include "share/linux/jpeg_data.h"

// Builds a synthetic photo as JPEG and HEIC in a scratch directory of its own, then times child
// processes that work on it. runChild starts one command and gathers its wall time, peak memory
// and exit status; compare alternates two commands through it and reduces the samples to the
// figures report prints. For previews and conversions the program starts itself again, and that
// child ends up in internal, which does one image operation and exits. The environment changes
// only after those comparisons, and the headless shares then inherit it.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// The status stays -1 when the command could not be started or was ended by a signal, so 0 means
// only a normal, successful exit.
struct ChildRun {
    double seconds = 0;
    long peakKilobytes = 0;
    int status = -1;
};

ChildRun runChild(const std::vector<std::string>& arguments) {
    std::vector<char*> argv;
    // The pointers borrow the strings in `arguments`, which must stay alive and unchanged until
    // the spawn call returns.
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // The clock starts before the spawn, so creating the process and loading the program count
    // towards the time.
    auto start = std::chrono::steady_clock::now();
    pid_t child = 0;
    ChildRun run;
    // The "p" variant searches PATH, which lets callers name tools such as vipsthumbnail without a
    // directory.
    if (posix_spawnp(&child, argv[0], &actions, nullptr, argv.data(), environ) != 0) return run;
    rusage usage{};
    int status = 0;
    // wait4 reports the usage of this one child; getrusage with RUSAGE_CHILDREN would give the
    // largest peak of all children waited for so far.
    wait4(child, &status, 0, &usage);
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    run.peakKilobytes = usage.ru_maxrss;
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

struct Comparison {
    double ours = 0;  // median wall seconds
    double reference = 0;
    long oursPeakKilobytes = 0;  // the largest peak RSS of any run
    long referencePeakKilobytes = 0;
};

// Median wall time of `runs` alternating runs of the two commands.
Comparison compare(const std::vector<std::string>& ours, const std::vector<std::string>& reference, int runs) {
    std::vector<double> oursTimes;
    std::vector<double> referenceTimes;
    Comparison result;
    for (int run = 0; run < runs; ++run) {
        auto a = runChild(ours);
        auto b = runChild(reference);
        // The time of a failed command says nothing about the work, so one failure on either side
        // ends the whole benchmark.
        if (a.status != 0 || b.status != 0) {
            std::fprintf(stderr, "a benchmark command failed (%d, %d)\n", a.status, b.status);
            std::exit(1);
        }
        oursTimes.push_back(a.seconds);
        referenceTimes.push_back(b.seconds);
        result.oursPeakKilobytes = std::max(result.oursPeakKilobytes, a.peakKilobytes);
        result.referencePeakKilobytes = std::max(result.referencePeakKilobytes, b.peakKilobytes);
    }
    // Takes its values as a copy, so sorting leaves the samples in run order. With 7 runs it picks
    // index 3, the fourth smallest; with 8 it picks index 4, the upper of the two middle values.
    auto median = [](std::vector<double> values) {
        std::sort(values.begin(), values.end());
        return values[values.size() / 2];
    };
    result.ours = median(oursTimes);
    result.reference = median(referenceTimes);
    return result;
}

// The target is only printed: exceeding it does not change the exit status. Medians of 0.150 s and
// 0.125 s print as 150.0 ms, 125.0 ms and ratio 1.20.
void report(const char* name, const Comparison& times, const char* reference, double target = 1.2) {
    std::printf("%-28s ours %7.1f ms (%5.1f MiB)   %-14s %7.1f ms (%5.1f MiB)   ratio %.2f (target <= %.1f)\n", name,
                times.ours * 1000, static_cast<double>(times.oursPeakKilobytes) / 1024.0, reference,
                times.reference * 1000, static_cast<double>(times.referencePeakKilobytes) / 1024.0,
                times.ours / times.reference, target);
}

// Any mode other than "preview" converts the whole image. The 240 matches the reference's "-s
// 240", and an empty result becomes exit status 1, which compare treats as a failure.
int internal(const std::string& mode, const fs::path& in, const fs::path& out) {
    auto bytes = mode == "preview" ? velk::share::jpegData(in, 240, velk::share::ImageExtent::Thumbnail)
                                   : velk::share::jpegData(in, 0, velk::share::ImageExtent::WholeImage);
    if (!bytes) return 1;
    std::ofstream(out, std::ios::binary).write(reinterpret_cast<const char*>(bytes->data()),
                                               static_cast<std::streamsize>(bytes->size()));
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 4) return internal(argv[1], argv[2], argv[3]);
    int runs = 7;
    bool shareOnly = false;
    for (int index = 1; index < argc; ++index) {
        std::string argument = argv[index];
        if (argument == "--runs" && index + 1 < argc) runs = std::atoi(argv[++index]);
        if (argument == "--share-only") shareOnly = true;
    }
    // The resolved path serves both to start this program again and to find the share program:
    // /b/bench/velk_share_bench leads to /b/share/VelkMacShare.
    const std::string self = fs::canonical("/proc/self/exe");
    const fs::path share = fs::path(self).parent_path().parent_path() / "share" / "VelkMacShare";

    auto work = fs::temp_directory_path() / ("velk-share-bench-" + std::to_string(getpid()));
    fs::create_directories(work / "tmp");
    if (VIPS_INIT(argv[0]) != 0) return 1;
    // A photo-like 4000 × 3000 image: smooth gradients and noise, so the codecs have work.
    auto noise = vips::VImage::gaussnoise(4000, 3000, vips::VImage::option()->set("sigma", 20));
    auto xy = vips::VImage::xyz(4000, 3000);
    // The bands are x, y and noise. x runs from 0 to 3999 and becomes 10 to about 210, y from 0 to
    // 2999 becomes 10 to about 250, so neither gradient is clipped by the cast to 8 bits.
    auto photo = (xy.bandjoin(noise) * std::vector<double>{0.05, 0.08, 1} + std::vector<double>{10, 10, 0})
                     .cast(VIPS_FORMAT_UCHAR);
    photo.jpegsave((work / "photo.jpg").c_str(), vips::VImage::option()->set("Q", 90));
    // Encoding the HEIC from the JPEG gives both formats the same picture.
    if (runChild({"heif-enc", "-q", "80", "-o", (work / "photo.heic").string(), (work / "photo.jpg").string()}).status != 0) {
        std::fprintf(stderr, "heif-enc is missing (package libheif-examples)\n");
        return 1;
    }

    std::printf("share benchmarks, 4000 x 3000 photos, median of %d runs each\n", runs);
    for (const char* kind : {"jpg", "heic"}) {
        if (shareOnly) break;
        auto in = (work / (std::string("photo.") + kind)).string();
        auto times = compare({self, "preview", in, (work / "ours.jpg").string()},
                             {"vipsthumbnail", in, "-s", "240", "-o", (work / "ref.jpg[Q=90,strip]").string()}, runs);
        report((std::string("preview of the ") + kind).c_str(), times, "vipsthumbnail");
    }
    auto heic = (work / "photo.heic").string();
    if (!shareOnly)
        report("HEIC to JPEG", compare({self, "convert", heic, (work / "ours.jpg").string()},
                                   {"heif-convert", "--quiet", "-q", "90", heic, (work / "ref.jpg").string()}, runs),
           "heif-convert");

    // Each spawn passes on the current environ, so these values reach every later child. The
    // "none" directory is not created here, which leaves nothing to find along the XDG data paths.
    setenv("VELK_HOME", (work / "home").c_str(), 1);
    setenv("VELK_KEYCHAIN", "file", 1);
    setenv("TMPDIR", (work / "tmp").c_str(), 1);
    setenv("XDG_DATA_DIRS", (work / "none").c_str(), 1);
    setenv("XDG_DATA_HOME", (work / "none").c_str(), 1);

    // The whole share: start-up, the private copy, the preview, the batch and its record.
    if (!shareOnly)
        report("headless share of the jpg",
               compare({share.string(), "--headless", (work / "photo.jpg").string()},
                       {"vipsthumbnail", (work / "photo.jpg").string(), "-s", "240", "-o",
                        (work / "ref.jpg[Q=90,strip]").string()},
                       runs),
               "vipsthumbnail", 1.0);

    // One process receives all 20 files under distinct names, IMG_1000.HEIC to IMG_1019.HEIC, so
    // its peak memory covers the whole batch.
    std::vector<std::string> shareCommand = {share.string(), "--headless"};
    for (int index = 0; index < 20; ++index) {
        auto copy = work / ("IMG_" + std::to_string(1000 + index) + ".HEIC");
        fs::copy_file(heic, copy, fs::copy_options::overwrite_existing);
        shareCommand.push_back(copy.string());
    }
    auto shared = runChild(shareCommand);
    std::printf("%-28s exit %d in %.1f s, peak RSS %.0f MB (target < 300 MB)\n", "share of 20 HEIC photos", shared.status,
                shared.seconds, static_cast<double>(shared.peakKilobytes) / 1024.0);

    fs::remove_all(work);
    return shared.status == 0 ? 0 : 1;
}
