// The launcher module's entry points, built into velk-share-launcher.so only.
#include <type_traits>

#include "share/linux/gio_app_launcher.h"

using namespace velk::share;

// C linkage keeps the name unmangled, since the loader looks it up by the string in `findEntry`;
// rename both together.
extern "C" __attribute__((visibility("default"))) bool velk_share_find_application(const std::string* desktopId,
                                                                                   std::string* file) {
    auto found = gio_launcher::desktopEntryFile(*desktopId);
    if (!found) return false;
    *file = std::move(*found);
    return true;
}

extern "C" __attribute__((visibility("default"))) void velk_share_launch_application(const std::string* file) {
    gio_launcher::launch(*file);
}

// The loader casts the symbols it looks up to these pointer types unchecked, so a signature that
// drifts has to fail here.
static_assert(std::is_same_v<decltype(&velk_share_find_application), gio_launcher::Find>);
static_assert(std::is_same_v<decltype(&velk_share_launch_application), gio_launcher::Launch>);
