#include "files/fuse/mount_command.h"

#include <iostream>
#include <memory>

#include "common/linux/linux_file_system.h"
#include "common/linux/linux_platform.h"
#include "files/fuse/content_cache.h"
#include "files/fuse/fuse_mount.h"
#include "files/fuse/mount_point.h"
#include "files/fuse/mount_tree.h"
#include "files/fuse/status_report.h"
#include "files/provider_core.h"

namespace velk::files::fuse {

int mountCommand(const std::filesystem::path& directory) {
    if (auto problem = mountPointProblem(directory)) {
        std::cerr << "VelkMacFiles: cannot mount: " << problem->reason << '\n';
        return problem->clearedByUnmounting ? 1 : 2;
    }
    auto platform = linux_platform::Platform::fromEnvironment();
    linux_files::sweepTemporaryDirectory(platform->files());
    ProviderPorts ports{platform->contract(), platform->http(), platform->files(), platform->languages(),
                        platform->clock()};

    // Before the core, so that it outlives every catalog request the core sends.
    StatusReport report(std::cerr);
    ProviderCore core(ports);
    core.api().onCatalogStatus([&report](const CatalogStatus& status) { report(status); });
    auto cache = ContentCache::create(core, platform->files());
    if (!cache) {
        std::cerr << "VelkMacFiles: no private folder for file contents in the temporary directory\n";
        return 1;
    }
    MountTree tree(core, platform->clock());
    auto mounted = FuseMount::mount(MountContext{core, tree, *cache, platform->clock()}, directory, {});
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
