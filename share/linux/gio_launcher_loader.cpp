// GioAppLauncher as VelkMacShare uses it: GIO is loaded only when the desktop entry may exist.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "common/linux/modules.h"
#include "share/linux/gio_app_launcher.h"

namespace velk::share {

namespace {

// The folders GIO looks for desktop entries in: applications/ in $XDG_DATA_HOME (else
// ~/.local/share) and in each of $XDG_DATA_DIRS (else /usr/local/share and /usr/share).
std::vector<std::filesystem::path> applicationFolders() {
    std::vector<std::filesystem::path> folders;
    const char* home = std::getenv("XDG_DATA_HOME");
    if (home != nullptr && *home != '\0') folders.emplace_back(home);
    else if (const char* user = std::getenv("HOME"); user != nullptr) folders.push_back(std::filesystem::path(user) / ".local/share");
    const char* dirs = std::getenv("XDG_DATA_DIRS");
    const std::string list = dirs != nullptr && *dirs != '\0' ? dirs : "/usr/local/share/:/usr/share/";
    for (std::size_t start = 0; start <= list.size();) {
        const std::size_t end = std::min(list.find(':', start), list.size());
        if (end > start) folders.emplace_back(list.substr(start, end - start));
        start = end + 1;
    }
    for (auto& folder : folders) folder /= "applications";
    return folders;
}

// Whether GIO could find `desktopId`. An identifier with "-" may stand for an entry in a
// subfolder, which only GIO's own look-up settles; one without is found under its own name.
bool mayBeInstalled(const std::string& desktopId) {
    if (desktopId.find('-') != std::string::npos) return true;
    std::error_code error;
    for (const auto& folder : applicationFolders())
        if (std::filesystem::exists(folder / desktopId, error)) return true;
    return false;
}

}  // namespace

std::optional<ApplicationLocation> GioAppLauncher::applicationFor(std::string_view bundleIdentifier) {
    const std::string desktopId = std::string(bundleIdentifier) + ".desktop";
    if (!mayBeInstalled(desktopId)) return std::nullopt;
    auto find = reinterpret_cast<gio_launcher::Find>(modules::symbol(gio_launcher::moduleName, gio_launcher::findEntry));
    std::string file;
    if (find == nullptr || !find(&desktopId, &file)) return std::nullopt;
    return ApplicationLocation{file};
}

void GioAppLauncher::open(const ApplicationLocation& application) {
    auto launch =
        reinterpret_cast<gio_launcher::Launch>(modules::symbol(gio_launcher::moduleName, gio_launcher::launchEntry));
    if (launch != nullptr) launch(&application.identifier);
}

}  // namespace velk::share
