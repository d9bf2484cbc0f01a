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

// An application that D-Bus activates is launched by a message that GIO queues for the
// session bus and sends from a thread of its own, and the share ends right after the launch:
// unless it has left by then, the application is not opened at all. GIO holds the bus
// connection by now when it could reach the bus; a bus that does not answer is given a
// second at most, as GIO has waited for it already.
void sendQueuedMessages() {
    struct Got {
        GDBusConnection* bus = nullptr;
        bool done = false;
    };
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Got got;
    g_bus_get(
        G_BUS_TYPE_SESSION, nullptr,
        [](GObject*, GAsyncResult* result, gpointer data) {
            auto* into = static_cast<Got*>(data);
            into->bus = g_bus_get_finish(result, nullptr);
            into->done = true;
        },
        &got);
    // The answer comes through `context`, which nothing turns after this: a connection given
    // up on never calls back into `got`.
    const gint64 deadline = g_get_monotonic_time() + G_USEC_PER_SEC;
    while (!got.done && g_get_monotonic_time() < deadline) {
        GSource* tick = g_timeout_source_new(50);
        g_source_set_callback(tick, [](gpointer) { return G_SOURCE_REMOVE; }, nullptr, nullptr);
        g_source_attach(tick, context);
        g_source_unref(tick);
        g_main_context_iteration(context, TRUE);
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
    if (got.bus == nullptr) return;
    // Writes what is queued into the connection's socket; it does not wait on the bus.
    g_dbus_connection_flush_sync(got.bus, nullptr, nullptr);
    g_object_unref(got.bus);
}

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
    if (g_desktop_app_info_get_boolean(info.get(), "DBusActivatable")) sendQueuedMessages();
}

}  // namespace gio_launcher

}  // namespace velk::share
