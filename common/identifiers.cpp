/*
 * Derives each name but the fixed account from the main bundle identifier, so changing that
 * setting renames them together.
 */
#include "common/identifiers.h"

#include "common/build_settings.h"

namespace velk::identifiers {

namespace {
std::string mainId() { return std::string(build::mainBundleIdentifier); }
}  // namespace

std::string applicationGroup() { return std::string(build::teamPrefix) + "." + mainId(); }
std::string keychainService() { return mainId() + ".session.shared"; }
std::string keychainAccount() { return "session"; }
// Built on applicationGroup(), so it carries the team prefix that keychainService() lacks: T and M
// give `T.M.shared`.
std::string keychainAccessGroup() { return applicationGroup() + ".shared"; }
std::string mainApplication() { return mainId(); }
std::string shareExtension() { return mainId() + ".share"; }
std::string filesExtension() { return mainId() + ".files"; }
std::string notifyExtension() { return mainId() + ".notify"; }

}  // namespace velk::identifiers
