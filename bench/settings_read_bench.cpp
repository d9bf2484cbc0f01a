// The settings suite at scale: a suite whose known-identifier lists hold 1,000,000 identifiers
// against the same suite empty, both in this run. Prints the ratios for
//   - reading velk.base through a fresh store object (as the contract opens the suite);
//   - a tag save of the file provider (target: at most 2);
// and, as the reason the suite is a database, what rewriting the whole suite file costs with
// those lists in it (what a store keeping the suite as one file pays on every save), plus
// reading the 1,000,000-identifier list itself (linear in its length).
//
//   velk_settings_bench                  the measurements above
//   velk_settings_bench fill-known N     stores N known identifiers in the suite of this
//                                        environment ($VELK_HOME...), for bench/notify_suite_scale.sh
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/binary_plist.h"
#include "common/contract.h"
#include "common/identifiers.h"
#include "common/linux/directory_app_group.h"
#include "common/linux/environment.h"
#include "common/linux/linux_file_system.h"
#include "files/local_metadata.h"
#include "tests/support/fake_platform.h"

namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;
using namespace velk;

template <typename Work>
double medianMicroseconds(int calls, Work&& work) {
    std::vector<double> times;
    for (int i = 0; i < calls; ++i) {
        const auto start = Clock::now();
        work(i);
        times.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Known lists as the file provider keeps them: the working set plus one list per folder,
// `total` identifiers in all.
void fillKnown(SettingsStore& settings, std::size_t total) {
    constexpr std::size_t folders = 100;
    const std::size_t perFolder = total / 2 / folders;
    PropertyArray workingSet;
    workingSet.reserve(total - perFolder * folders);
    for (std::size_t i = 0; workingSet.size() < total - perFolder * folders; ++i)
        workingSet.push_back("file:f-" + std::to_string(i) + "-3c9a7e21");
    settings.setObject("velk.fp.known.NSFileProviderWorkingSetContainerItemIdentifier", workingSet);
    for (std::size_t folder = 0; folder < folders; ++folder) {
        PropertyArray list;
        for (std::size_t i = 0; i < perFolder; ++i) list.push_back("file:f-" + std::to_string(folder * perFolder + i) + "-3c9a7e21");
        settings.setObject("velk.fp.known.folder:thread-" + std::to_string(folder), list);
    }
}

int fillCommand(std::size_t total) {
    auto root = linux_platform::dataRoot(linux_platform::processEnvironment());
    if (!root) return 1;
    DirectoryAppGroup group(*root);
    auto settings = group.openSuite(identifiers::applicationGroup());
    if (!settings) return 1;
    fillKnown(*settings, total);
    return 0;
}

struct Measured {
    double readBase = 0;
    double tagSave = 0;
};

Measured measure(const fs::path& root, bool withKnownLists) {
    DirectoryAppGroup storage(root);
    testing::FakeSecretStore secrets;
    const ContractPorts ports{storage, secrets};
    auto settings = contract::groupSettings(ports);
    settings->setObject(settings_keys::base, std::string("https://velk.example"));
    if (withKnownLists) fillKnown(*settings, 1'000'000);

    files::LocalMetadata metadata(ports);
    // A store of 1,000 tagged items, as after some use.
    for (int i = 0; i < 1000; ++i)
        metadata.saveLocalMetadata("file:t-" + std::to_string(i), files::item_fields::local,
                                   {"", velk::Date{1.765e9}, Bytes{'r', 'e', 'd'}});

    Measured measured;
    std::size_t sink = 0;
    measured.readBase = medianMicroseconds(2001, [&](int) {
        sink += contract::groupSettings(ports)->stringForKey(settings_keys::base)->size();
    });
    measured.tagSave = medianMicroseconds(201, [&](int i) {
        const Bytes tag{'t', static_cast<std::uint8_t>(i)};
        if (metadata.saveLocalMetadata("file:t-" + std::to_string(i % 1000), files::item_fields::tagData, {"", {}, tag}))
            std::abort();
    });
    if (sink == 0) std::abort();
    return measured;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string_view(argv[1]) == "fill-known") return fillCommand(std::strtoul(argv[2], nullptr, 10));

    char pattern[] = "/tmp/velk-settings-bench-XXXXXX";
    if (::mkdtemp(pattern) == nullptr) return 1;
    const fs::path folder(pattern);

    const Measured empty = measure(folder / "empty", false);
    const Measured large = measure(folder / "large", true);
    const fs::path database = folder / "large" / "preferences" / (identifiers::applicationGroup() + ".sqlite");
    std::printf("suite with known lists of 1,000,000 identifiers: %.1f MB on disk\n",
                static_cast<double>(fs::file_size(database)) / 1e6);
    std::printf("read velk.base, fresh store:  empty %9.1f us   1M identifiers %9.1f us   ratio %.2f\n", empty.readBase,
                large.readBase, large.readBase / empty.readBase);
    std::printf("tag save:                     empty %9.1f us   1M identifiers %9.1f us   ratio %.2f (target at most 2)\n",
                empty.tagSave, large.tagSave, large.tagSave / empty.tagSave);

    // The reference: the same suite as one binary property-list file, rewritten whole through
    // a temporary file renamed into place, as a whole-file store does on every save.
    DirectoryAppGroup storage(folder / "large");
    auto settings = storage.openSuite(identifiers::applicationGroup());
    PropertyDictionary whole;
    for (const char* key : {"velk.base", "velk.fp.local"}) whole[key] = *settings->objectForKey(key);
    whole["velk.fp.known.NSFileProviderWorkingSetContainerItemIdentifier"] =
        *settings->objectForKey("velk.fp.known.NSFileProviderWorkingSetContainerItemIdentifier");
    for (int i = 0; i < 100; ++i) {
        const std::string key = "velk.fp.known.folder:thread-" + std::to_string(i);
        whole[key] = *settings->objectForKey(key);
    }
    const fs::path file = folder / "whole.plist";
    std::size_t bytes = 0;
    const double rewrite = medianMicroseconds(5, [&](int) {
        const std::string encoded = binary_plist::encode(PropertyValue(whole));
        bytes = encoded.size();
        if (!linux_files::writeAtomically(file, encoded)) std::abort();
    });
    std::printf("whole-file rewrite of that suite (%.1f MB): %.1f ms per save, %.0fx the tag save above\n",
                static_cast<double>(bytes) / 1e6, rewrite / 1000, rewrite / large.tagSave);

    std::size_t count = 0;
    const double list = medianMicroseconds(5, [&](int) {
        count = settings->stringArrayForKey("velk.fp.known.NSFileProviderWorkingSetContainerItemIdentifier")->size();
    });
    std::printf("read the working set's known list (%zu identifiers): %.1f ms, %.3f us per identifier\n", count,
                list / 1000, list / static_cast<double>(count));
    fs::remove_all(folder);
    return 0;
}
