#include "share/linux/gio_app_launcher.h"

#include <memory>
#include <string>

#include <gio/gdesktopappinfo.h>

namespace velk::share {

namespace {

struct ObjectRelease {
    void operator()(gpointer object) const { g_object_unref(object); }
};
using DesktopAppInfo = std::unique_ptr<GDesktopAppInfo, ObjectRelease>;

}  // namespace

namespace gio_launcher {

std::optional<std::string> desktopEntryFile(const std::string& desktopId) {
    DesktopAppInfo info(g_desktop_app_info_new(desktopId.c_str()));
    if (!info) return std::nullopt;
    const char* file = g_desktop_app_info_get_filename(info.get());
    if (!file) return std::nullopt;
    return std::string(file);
}

void launch(const std::string& desktopEntryFile) {
    DesktopAppInfo info(g_desktop_app_info_new_from_filename(desktopEntryFile.c_str()));
    if (!info) return;
    std::unique_ptr<GAppLaunchContext, ObjectRelease> context(g_app_launch_context_new());
    // GIO spawns the application detached and returns; a failed launch is not reported.
    g_app_info_launch(G_APP_INFO(info.get()), nullptr, context.get(), nullptr);
}

}  // namespace gio_launcher

}  // namespace velk::share
