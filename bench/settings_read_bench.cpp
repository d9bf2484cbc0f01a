// Reading one key of a 10,000-entry settings suite through a fresh store object per read (as
// the contract opens the suite), against parsing the file for every read (what a store
// without a parse cache would do), both in this run. Prints the ratio; a read should cost a
// small fraction of a parse.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "common/linux/directory_app_group.h"
#include "common/linux/plist_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

template <typename Work>
double nanosecondsPerCall(int calls, Work&& work) {
    const auto start = Clock::now();
    for (int i = 0; i < calls; ++i) work();
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / calls;
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::string bytes(static_cast<std::size_t>(fs::file_size(path)), '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

}  // namespace

int main() {
    using namespace velk;
    char pattern[] = "/tmp/velk-settings-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path folder(pattern);
    DirectoryAppGroup group(folder);
    const fs::path file = folder / "preferences" / "group.plist";

    {
        group.openSuite("group")->modify([](PropertyDictionary& contents) {
            for (int i = 0; i < 10'000; ++i) {
                contents["velk.fp.known.item-" + std::to_string(i)] =
                    PropertyArray{std::string("file:") + std::to_string(i), std::string("folder:Loose")};
            }
            contents["velk.base"] = std::string("https://velk.example");
            return true;
        });
    }
    std::printf("suite: 10,001 entries, %ju bytes\n", static_cast<std::uintmax_t>(fs::file_size(file)));

    std::size_t sink = 0;
    const double parsed = nanosecondsPerCall(20, [&] {
        auto contents = plist_codec::parseDictionary(readFile(file)).value_or(PropertyDictionary{});
        auto found = contents.find("velk.base");
        if (found != contents.end()) sink += found->second.value.index() + 1;
    });
    const double cached = nanosecondsPerCall(20'000, [&] {
        sink += group.openSuite("group")->stringForKey("velk.base").value_or("").empty() ? 0 : 1;
    });

    std::printf("read with a parse per call:   %12.0f ns\n", parsed);
    std::printf("read through a fresh store:   %12.0f ns\n", cached);
    std::printf("ratio store / parse per call: %12.4f   (target: at most 0.05)\n", cached / parsed);
    fs::remove_all(folder);
    return sink == 0 ? 1 : 0;
}
