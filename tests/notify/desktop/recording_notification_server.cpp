/*
 * Stands in for the desktop's notification service on a bus of its own. PrivateBus runs a
 * dbus-daemon child and learns its address; RecordingNotificationServer connects to that address
 * from a thread with its own GLib loop, and its constructor returns once the setup there has
 * reported success. The loop hands incoming calls to onMethodCall, which decodes them and appends
 * them to recorded_. The test thread reads that list as a copy, with lock_ guarding both sides.
 */
#include "tests/notify/desktop/recording_notification_server.h"

#include <gio/gio.h>

#include <csignal>
#include <fcntl.h>
#include <future>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

// POSIX leaves this declaration to the program; it lets dbus-daemon inherit the environment of the
// test.
extern char** environ;

namespace velk::notify::testing {

PrivateBus::PrivateBus() {
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("no pipe for dbus-daemon");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The child's standard output becomes the write end of the pipe, which is where
    // --print-address=1 puts the address.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The argument array takes pointers to non-const char, so the words are writable arrays
    // instead of string literals.
    char program[] = "dbus-daemon";
    char session[] = "--session";
    char print[] = "--print-address=1";
    // Without a fork the daemon stays the process that pid_ names, which the destructor signals
    // and waits for.
    char nofork[] = "--nofork";
    char* arguments[] = {program, session, print, nofork, nullptr};
    const int spawned = posix_spawnp(&pid_, program, &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go before reading: while it is open, a daemon that
    // dies without printing would never produce an end of file, and the read loop would hang.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        pid_ = -1;
        throw std::runtime_error("dbus-daemon could not be started");
    }
    // Collects the address byte by byte up to the line break. An end of file stops it too, which
    // leaves address_ empty if nothing was printed.
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') address_ += c;
    close(out[0]);
    if (address_.empty()) throw std::runtime_error("dbus-daemon printed no address");
}

PrivateBus::~PrivateBus() {
    // kill with -1 would signal every process this user may signal, so a missing child has to
    // return early.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so no zombie remains and the daemon is gone when the destructor
    // returns.
    waitpid(pid_, &status, 0);
}

namespace {

// GDBus checks a call's arguments against this description before passing it on, so decode can
// rely on their types. The argument order has to match the format string there, and the "u" result
// the reply in onMethodCall.
constexpr const char* introspection = R"(<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
  </interface>
</node>)";

RecordedNotification decode(GVariant* parameters) {
    RecordedNotification got;
    const gchar *app = nullptr, *icon = nullptr, *summary = nullptr, *body = nullptr;
    GVariantIter* actions = nullptr;
    GVariantIter* hints = nullptr;
    // The "&s" strings point into `parameters` and are copied below; the two iterators are
    // allocated here and have to be freed.
    g_variant_get(parameters, "(&su&s&s&sasa{sv}i)", &app, &got.replacesId, &icon, &summary, &body, &actions, &hints,
                  &got.expireTimeout);
    got.appName = app;
    got.icon = icon;
    got.summary = summary;
    got.body = body;
    const gchar* action = nullptr;
    while (g_variant_iter_next(actions, "&s", &action)) got.actions.emplace_back(action);
    g_variant_iter_free(actions);
    const gchar* name = nullptr;
    GVariant* value = nullptr;
    // Each round hands out a new reference to `value`, released at the end of the body, while
    // `name` is merely borrowed.
    while (g_variant_iter_next(hints, "{&sv}", &name, &value)) {
        // Names are kept for every hint, so one that is neither text nor a matching image still
        // leaves a trace.
        got.hintNames.emplace_back(name);
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)) {
            got.textHints[name] = g_variant_get_string(value, nullptr);
        } else if (std::string(name) == "image-data" && g_variant_is_of_type(value, G_VARIANT_TYPE("(iiibiiay)"))) {
            RecordedImage image;
            // GVariant writes a gboolean, which is as wide as an int, so it cannot write straight
            // into the bool member.
            gboolean alpha = FALSE;
            GVariant* pixels = nullptr;
            g_variant_get(value, "(iiibii@ay)", &image.width, &image.height, &image.rowstride, &alpha,
                          &image.bitsPerSample, &image.channels, &pixels);
            image.hasAlpha = alpha;
            gsize size = 0;
            // The bytes belong to `pixels` and must be copied before that reference is dropped.
            const auto* bytes = static_cast<const std::uint8_t*>(g_variant_get_fixed_array(pixels, &size, 1));
            image.pixels.assign(bytes, bytes + size);
            g_variant_unref(pixels);
            got.image = std::move(image);
        }
        g_variant_unref(value);
    }
    g_variant_iter_free(hints);
    return got;
}

void onMethodCall(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method,
                  GVariant* parameters, GDBusMethodInvocation* invocation, gpointer server) {
    // Static, so ids keep rising from 1 across the servers of one test process.
    static std::uint32_t nextId = 1;
    if (std::string(method) != "Notify") {
        g_dbus_method_invocation_return_dbus_error(invocation, "org.freedesktop.DBus.Error.UnknownMethod", method);
        return;
    }
    // Recording first means that a caller who has its reply can already find the call in
    // notifications().
    static_cast<RecordingNotificationServer*>(server)->record(decode(parameters));
    g_dbus_method_invocation_return_value(invocation, g_variant_new("(u)", nextId++));
}

}  // namespace

RecordingNotificationServer::RecordingNotificationServer(const std::string& busAddress) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    std::promise<std::string> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, busAddress, &ready] {
        // GDBus delivers calls to the context that is the thread's default when the object is
        // registered. Without this push they would go to the global context, which this thread
        // does not run.
        g_main_context_push_thread_default(context_);
        GError* error = nullptr;
        GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(introspection, nullptr);
        static const GDBusInterfaceVTable table = {onMethodCall, nullptr, nullptr, {}};
        std::string problem;
        if (!bus) {
            problem = error ? error->message : "no connection";
        } else {
            // The object is registered before the name is requested, so whoever sees the name
            // owned also finds the object behind it.
            g_dbus_connection_register_object(bus, "/org/freedesktop/Notifications", node->interfaces[0], &table, this,
                                              nullptr, &error);
            GVariant* owned = g_dbus_connection_call_sync(
                bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "RequestName",
                g_variant_new("(su)", "org.freedesktop.Notifications", 4u), G_VARIANT_TYPE("(u)"),
                G_DBUS_CALL_FLAGS_NONE, 5'000, nullptr, &error);
            if (owned) g_variant_unref(owned);
            else problem = error ? error->message : "name not owned";
        }
        if (error) g_error_free(error);
        // Must be reached on success and failure alike, since the constructor blocks on it.
        // `ready` lives in the constructor's frame and is not touched after this.
        ready.set_value(problem);
        if (problem.empty()) g_main_loop_run(loop_);
        if (bus) {
            g_dbus_connection_close_sync(bus, nullptr, nullptr);
            g_object_unref(bus);
        }
        g_dbus_node_info_unref(node);
        g_main_context_pop_thread_default(context_);
    });
    // A constructor that throws gets no destructor call, so the thread is joined and the loop and
    // context are released here. Destroying a joinable std::thread would end the program.
    if (std::string problem = started.get(); !problem.empty()) {
        thread_.join();
        g_main_loop_unref(loop_);
        g_main_context_unref(context_);
        throw std::runtime_error("recording notification server: " + problem);
    }
}

RecordingNotificationServer::~RecordingNotificationServer() {
    // Quit from inside the loop, so a loop that has not started running yet still ends.
    g_main_context_invoke(
        context_,
        [](gpointer loop) {
            g_main_loop_quit(static_cast<GMainLoop*>(loop));
            return gboolean(G_SOURCE_REMOVE);
        },
        loop_);
    // The thread uses the loop and the context until it ends, so both are released after the join.
    thread_.join();
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

// Returns a copy, because the server thread may append to recorded_ while the caller is still
// looking at the result.
std::vector<RecordedNotification> RecordingNotificationServer::notifications() const {
    std::lock_guard guard(lock_);
    return recorded_;
}

void RecordingNotificationServer::record(RecordedNotification notification) {
    std::lock_guard guard(lock_);
    recorded_.push_back(std::move(notification));
}

}  // namespace velk::notify::testing
