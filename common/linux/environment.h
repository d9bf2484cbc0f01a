#pragma once

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace velk::linux_platform {

// Reads one environment variable; empty when it is unset. Passed in so that code which
// depends on the environment can be tested without touching the process's own.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;

inline EnvironmentLookup processEnvironment() {
    return [](std::string_view name) -> std::optional<std::string> {
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr) return std::nullopt;
        return std::string(value);
    };
}

}  // namespace velk::linux_platform
