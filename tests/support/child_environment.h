#pragma once

#include <cstdlib>
#include <string>
#include <vector>

namespace velk::testing {

// The sanitizer settings of this test process as NAME=value entries, for a child started
// with an environment of its own: in a sanitizer build the child then reads the same
// suppressions and options as the test that started it. Empty in a plain build.
inline std::vector<std::string> sanitizerSettings() {
    std::vector<std::string> settings;
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name)) settings.push_back(std::string(name) + "=" + value);
    return settings;
}

// The same settings as words for `env`, each quoted for the shell.
inline std::string sanitizerSettingsForShell() {
    std::string words;
    for (const std::string& setting : sanitizerSettings()) {
        words += " '";
        for (char c : setting) words += c == '\'' ? std::string("'\\''") : std::string(1, c);
        words += "'";
    }
    return words;
}

}  // namespace velk::testing
