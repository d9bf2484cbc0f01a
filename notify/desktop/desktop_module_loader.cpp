/*
 * Finds the module's entry point by name and calls it through a function pointer, turning its bool
 * and text result back into an optional reason; a null symbol yields a reason too.
 */
#include "common/linux/modules.h"
#include "notify/desktop/desktop_module.h"

namespace velk::notify::desktop {

std::optional<std::string> postThroughModule(const DesktopNotification& notification) {
    auto post = reinterpret_cast<desktop_module::Post>(modules::symbol(desktop_module::name, desktop_module::postEntry));
    if (post == nullptr) return "the desktop module " + std::string(desktop_module::name) + " is not installed";
    std::string problem;
    if (post(&notification, &problem)) return std::nullopt;
    return problem;
}

}  // namespace velk::notify::desktop
