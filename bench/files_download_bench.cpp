// A large download through the file provider: peak memory and throughput against
// `curl -o` of the same URL, each in its own child process, in the same run.
// Targets: peak RSS under 64 MB; throughput at least 0.8 times curl's.
//
//   velk_files_download_bench [MiB] [rounds]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "common/linux/curl_http_client.h"
#include "common/linux/linux_file_system.h"
#include "files/provider_api.h"
#include "tests/support/fake_platform.h"
#include "tests/support/velk_service_process.h"

namespace {

using SteadyClock = std::chrono::steady_clock;
constexpr double rssTargetMB = 64;
constexpr double throughputTarget = 0.8;
constexpr const char* token = "download-bench-token";

struct ChildRun {
    bool ok = false;
    double seconds = 0;
    double peakMB = 0;
};

// Runs `work` in a child process and reports its exit, wall time and peak resident memory.
template <typename Work>
ChildRun inChild(Work&& work) {
    const auto start = SteadyClock::now();
    pid_t child = ::fork();
    if (child == 0) ::_exit(work() ? 0 : 1);
    int status = 0;
    rusage usage {};
    ChildRun run;
    if (child < 0 || ::wait4(child, &status, 0, &usage) != child) return run;
    run.seconds = std::chrono::duration<double>(SteadyClock::now() - start).count();
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    run.peakMB = static_cast<double>(usage.ru_maxrss) / 1024.0;
    return run;
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

class NoLanguages final : public velk::PreferredLanguages {
public:
    std::vector<std::string> languages() const override { return {}; }
};

}  // namespace

int main(int argc, char** argv) {
    const long mebibytes = argc > 1 ? std::atol(argv[1]) : 1024;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
    if (mebibytes <= 0 || rounds <= 0) {
        std::fprintf(stderr, "usage: velk_files_download_bench [MiB] [rounds]\n");
        return 2;
    }

    velk::testing::TemporaryFolder data, scratch;
    const auto content = data.path() / "api/velk/v1/files/big/content";
    std::filesystem::create_directories(content.parent_path());
    {
        // Written for real, so the service reads file pages and not a hole.
        std::ofstream out(content, std::ios::binary);
        std::string block(1 << 20, 'v');
        for (long i = 0; i < mebibytes; ++i) out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
    velk::testing::VelkServiceProcess service({data.path(), token});
    const std::string url = service.baseURL() + "/api/velk/v1/files/big/content";
    // The header goes to curl in a file, so the token is not on a command line.
    const auto header = scratch.path() / "header";
    std::ofstream(header) << "Authorization: Bearer " << token << "\n";

    std::vector<double> ours, reference, referenceSynced;
    double peakMB = 0;
    for (int round = 0; round < rounds; ++round) {
        const auto target = scratch.path() / "curl.out";
        ChildRun curl = inChild([&] {
            ::execlp("curl", "curl", "-s", "-f", "-o", target.c_str(), "-H", ("@" + header.string()).c_str(), url.c_str(),
                     static_cast<char*>(nullptr));
            return false;
        });
        std::filesystem::remove(target);
        // The provider's file reaches the disk before it is renamed into place; curl's does
        // not. The same curl run followed by a sync of its file shows what that step costs.
        const std::string synced = "curl -s -f -o \"$1\" -H \"@$2\" \"$3\" && sync \"$1\"";
        ChildRun curlSynced = inChild([&] {
            ::execlp("sh", "sh", "-c", synced.c_str(), "sh", target.c_str(), header.c_str(), url.c_str(),
                     static_cast<char*>(nullptr));
            return false;
        });
        std::filesystem::remove(target);

        ChildRun provider = inChild([&] {
            velk::testing::FakeContract contract;
            contract.secrets.setToken(token);
            contract.setBase(service.baseURL());
            velk::CurlHttpClient http;
            velk::LinuxFileSystem files(scratch.path());
            NoLanguages languages;
            velk::testing::FakeClock clock;
            velk::files::ProviderAPI api({contract.ports(), http, files, languages, clock});
            auto path = api.download("big", "big.bin");
            const bool whole = path && std::filesystem::file_size(*path) == static_cast<std::uintmax_t>(mebibytes) << 20;
            if (path) std::filesystem::remove(*path);
            return whole;
        });
        if (!curl.ok || !provider.ok) {
            std::fprintf(stderr, "a download failed (curl %s, provider %s)\n", curl.ok ? "ok" : "failed",
                         provider.ok ? "ok" : "failed");
            return 1;
        }
        reference.push_back(curl.seconds);
        if (curlSynced.ok) referenceSynced.push_back(curlSynced.seconds);
        ours.push_back(provider.seconds);
        peakMB = std::max(peakMB, provider.peakMB);
    }

    const double mb = static_cast<double>(mebibytes);
    const double ratio = median(reference) / median(ours);
    std::printf("download: %ld MiB from velk-service on loopback, %d rounds, medians\n", mebibytes, rounds);
    std::printf("  provider download  %8.2f s  %8.1f MiB/s\n", median(ours), mb / median(ours));
    std::printf("  curl -o            %8.2f s  %8.1f MiB/s\n", median(reference), mb / median(reference));
    if (!referenceSynced.empty())
        std::printf("  curl -o + sync     %8.2f s  %8.1f MiB/s  (ratio provider/this: %.3f)\n", median(referenceSynced),
                    mb / median(referenceSynced), median(referenceSynced) / median(ours));
    std::printf("  throughput ratio provider/curl: %.3f (target at least %.1f): %s\n", ratio, throughputTarget,
                ratio >= throughputTarget ? "met" : "NOT met");
    std::printf("  provider peak RSS: %.1f MB (target under %.0f): %s\n", peakMB, rssTargetMB,
                peakMB < rssTargetMB ? "met" : "NOT met");
    return 0;
}
