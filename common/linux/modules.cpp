#include "common/linux/modules.h"

#include <dlfcn.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <system_error>

namespace velk::modules {

std::filesystem::path directory() {
    if (const char* chosen = std::getenv("VELK_MODULE_DIR"); chosen != nullptr && *chosen != '\0') return chosen;
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return program.parent_path().parent_path() / "lib" / "velk";
}

namespace {

// The module `name`, opened on first use; null when it cannot be, said once on stderr.
void* moduleHandle(std::string_view name) {
    static std::map<std::string, void*, std::less<>> opened;
    auto found = opened.find(name);
    if (found != opened.end()) return found->second;
    const std::filesystem::path file = directory() / (std::string(name) + ".so");
    void* handle = ::dlopen(file.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (handle == nullptr) {
        const char* reason = ::dlerror();
        std::fprintf(stderr, "%s: cannot load %s: %s\n", program_invocation_short_name, file.c_str(),
                     reason != nullptr ? reason : "unknown error");
    }
    opened.emplace(std::string(name), handle);
    return handle;
}

}  // namespace

void* symbol(std::string_view name, const char* symbol) {
    // Modules stay loaded for the life of the process, and what was looked up is kept: a
    // module or a symbol that could not be had is not tried again.
    static std::mutex mutex;
    static std::map<std::string, void*, std::less<>> found;
    std::lock_guard lock(mutex);
    const std::string key = std::string(name) + '\0' + symbol;
    if (auto known = found.find(key); known != found.end()) return known->second;
    void* address = nullptr;
    if (void* handle = moduleHandle(name)) {
        address = ::dlsym(handle, symbol);
        if (address == nullptr)
            std::fprintf(stderr, "%s: the module %.*s has no %s\n", program_invocation_short_name,
                         static_cast<int>(name.size()), name.data(), symbol);
    }
    found.emplace(key, address);
    return address;
}

}  // namespace velk::modules
