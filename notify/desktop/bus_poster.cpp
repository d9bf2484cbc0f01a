/*
 * Posts one notification over D-Bus with GIO and waits for the server's answer. postToSessionBus
 * connects to the session bus, gathers the optional fields as hints, packs everything into one
 * Notify call and turns a failure of either step into text. Smart pointers release the GLib
 * objects it owns, while newly made variants start out floating and are taken over by the
 * container or call that receives them.
 */
#include "notify/desktop/bus_poster.h"

#include <gio/gio.h>

#include <memory>

namespace velk::notify::desktop {

namespace {

// Long enough for a busy server, short enough that delivery is not held up by a hung one.
constexpr int callTimeoutMilliseconds = 5'000;

struct ErrorDeleter {
    void operator()(GError* error) const { g_error_free(error); }
};
struct ObjectDeleter {
    void operator()(gpointer object) const { g_object_unref(object); }
};
struct VariantDeleter {
    void operator()(GVariant* value) const { g_variant_unref(value); }
};

// Newlines become spaces so that the caller gets a single line; a null error gives a fixed text.
std::string reason(GError* error) {
    std::string text = error ? error->message : "unknown error";
    for (char& c : text)
        if (c == '\n') c = ' ';
    return text;
}

GVariant* imageVariant(const ImageData& image) {
    // The pixels are copied into the variant, so the image need not outlive it. "@ay" below takes
    // the finished array as it is.
    GVariant* pixels = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, image.pixels.data(), image.pixels.size(), 1);
    return g_variant_new("(iiibii@ay)", image.width, image.height, image.rowstride, image.hasAlpha ? TRUE : FALSE,
                         image.bitsPerSample, image.channels, pixels);
}

}  // namespace

std::optional<std::string> postToSessionBus(const DesktopNotification& notification) {
    GError* raw = nullptr;
    std::unique_ptr<GDBusConnection, ObjectDeleter> bus(g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &raw));
    std::unique_ptr<GError, ErrorDeleter> error(raw);
    if (!bus) return "no session bus: " + reason(error.get());

    GVariantBuilder hints;
    g_variant_builder_init(&hints, G_VARIANT_TYPE("a{sv}"));
    g_variant_builder_add(&hints, "{sv}", "desktop-entry", g_variant_new_string(notification.desktopEntry.c_str()));
    if (!notification.category.empty())
        g_variant_builder_add(&hints, "{sv}", "category", g_variant_new_string(notification.category.c_str()));
    if (!notification.velkCategory.empty()) {
        g_variant_builder_add(&hints, "{sv}", std::string(velkCategoryHint).c_str(),
                              g_variant_new_string(notification.velkCategory.c_str()));
    }
    if (notification.image) g_variant_builder_add(&hints, "{sv}", "image-data", imageVariant(*notification.image));

    const gchar* noActions[] = {nullptr};
    // 0 replaces no earlier notification, the empty string names no icon, and -1 leaves the expiry
    // to the server. Passing &hints also ends the builder, so nothing can be added to it
    // afterwards.
    GVariant* parameters = g_variant_new("(susss^asa{sv}i)", notification.appName.c_str(), 0u, "",
                                         notification.summary.c_str(), notification.body.c_str(), noActions, &hints, -1);
    raw = nullptr;
    // Blocks for up to five seconds. A reply of any type but "(u)" also comes back as an error.
    std::unique_ptr<GVariant, VariantDeleter> reply(g_dbus_connection_call_sync(
        bus.get(), "org.freedesktop.Notifications", "/org/freedesktop/Notifications", "org.freedesktop.Notifications",
        "Notify", parameters, G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, callTimeoutMilliseconds, nullptr, &raw));
    error.reset(raw);
    if (!reply) return "the notification server did not take it: " + reason(error.get());
    return std::nullopt;
}

}  // namespace velk::notify::desktop
