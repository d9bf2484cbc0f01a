#pragma once

#include <string>

// Identifiers shared with the main application, all derived from the build settings.
namespace velk::identifiers {

// Team prefix + "." + main bundle identifier; names the container and the settings suite.
std::string applicationGroup();
// Main bundle identifier + ".session.shared".
std::string keychainService();
// The account of the session item: "session".
std::string keychainAccount();
// Team prefix + "." + main bundle identifier + ".shared".
std::string keychainAccessGroup();
std::string mainApplication();
std::string shareExtension();
std::string filesExtension();
std::string notifyExtension();

}  // namespace velk::identifiers
