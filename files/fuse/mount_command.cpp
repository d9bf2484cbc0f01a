#include "files/fuse/mount_command.h"

#include <malloc.h>

#include <iostream>
#include <memory>

#include "common/linux/linux_file_system.h"
#include "common/linux/curl_http_client.h"
#include "common/linux/linux_platform.h"
#include "files/fuse/catalog_store.h"
#include "files/fuse/content_store.h"
#include "files/fuse/fuse_mount.h"
#include "files/fuse/mount_point.h"
#include "files/fuse/mount_tree.h"
#include "files/fuse/status_report.h"
#include "files/provider_core.h"

namespace velk::files::fuse {

namespace {

// The mount lives as long as the session and holds one large catalog, which it replaces now
// and then. By default the allocator raises its thresholds after each large block it frees,
// so that a catalog's former pieces and a listing's scratch stay with the process for good,
// and it gives every thread that allocates an arena of its own, each keeping what it freed.
// Fixed thresholds hand large blocks and freed tops back at once; two arenas are plenty for
// threads that mostly wait.
void holdMemoryTight() {
    ::mallopt(M_MMAP_THRESHOLD, 128 * 1024);
    ::mallopt(M_TRIM_THRESHOLD, 256 * 1024);
    ::mallopt(M_ARENA_MAX, 2);
}

}  // namespace

int mountCommand(const std::filesystem::path& directory, const MountSettings& settings) {
    holdMemoryTight();
    if (auto problem = mountPointProblem(directory)) {
        std::cerr << "VelkMacFiles: cannot mount: " << problem->reason << '\n';
        return problem->clearedByUnmounting ? 1 : 2;
    }
    auto platform = linux_platform::Platform::fromEnvironment();
    linux_files::sweepTemporaryDirectory(platform->files());
    const auto http = CurlHttpClient::fromEnvironment();
    ProviderPorts ports{platform->contract(), *http, platform->files(), platform->languages(),
                        platform->clock()};

    // What the mount fetched and the catalog it last saw outlive it, in the user's cache
    // folder (never the temporary one, which is often memory).
    auto cacheFolder = userCacheFolder();
    if (!cacheFolder || !platform->files().createDirectories(*cacheFolder)) {
        std::cerr << "VelkMacFiles: no cache folder: set XDG_CACHE_HOME or HOME to a folder of yours\n";
        return 1;
    }

    // Before the core, so that it outlives every catalog request the core sends.
    StatusReport report(std::cerr, platform->clock());
    ProviderCore core(ports);
    core.api().onCatalogStatus([&report](const CatalogStatus& status) { report(status); });
    auto opened = ContentStore::open(core.api(), *http, *cacheFolder / "content", settings.cacheBytes,
                                     [](const std::string& line) { std::cerr << "VelkMacFiles: " << line << std::endl; });
    if (auto* reason = std::get_if<std::string>(&opened)) {
        std::cerr << "VelkMacFiles: " << *reason << '\n';
        return 1;
    }
    ContentStore& store = *std::get<std::unique_ptr<ContentStore>>(opened);
    CatalogStore catalogs(core.api(), platform->languages(), platform->clock(), *cacheFolder / "catalog.json");
    // Every catalog that comes in brings the files kept on this device up to date.
    MountTree tree(catalogs, platform->clock(),
                   [&store](std::shared_ptr<const VelkCatalog> catalog) { store.fetchKept(std::move(catalog)); });
    auto mounted = FuseMount::mount(MountContext{core, tree, store, platform->clock()}, directory, {});
    if (auto* reason = std::get_if<std::string>(&mounted)) {
        std::cerr << "VelkMacFiles: " << *reason << '\n';
        return 1;
    }
    auto& mount = std::get<std::unique_ptr<FuseMount>>(mounted);
    std::cerr << "VelkMacFiles: mounted at " << directory.string() << "; SIGINT or SIGTERM unmounts\n";
    const int status = mount->run();
    mount.reset();
    std::cerr << "VelkMacFiles: unmounted " << directory.string() << '\n';
    return status;
}

}  // namespace velk::files::fuse
