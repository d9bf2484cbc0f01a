#pragma once

#include <memory>

#include "common/contract.h"
#include "common/port/clock.h"
#include "common/port/file_system.h"
#include "common/port/preferred_languages.h"

namespace velk::linux_platform {

// The real Linux implementations of the ports every program uses, wired from the environment
// (VELK_HOME, XDG_DATA_HOME, VELK_KEYCHAIN, TMPDIR, LANGUAGE/LC_*/LANG). main() of each
// executable owns one; tests may build one on a temporary VELK_HOME. The HTTP stack is not
// among them: the programs that talk to the service make one (CurlHttpClient::fromEnvironment),
// and the share, which never does, does not load it.
class Platform {
public:
    static std::unique_ptr<Platform> fromEnvironment();
    virtual ~Platform() = default;

    virtual ContractPorts contract() = 0;
    virtual PreferredLanguages& languages() = 0;
    virtual Clock& clock() = 0;
    virtual FileSystem& files() = 0;
};

}  // namespace velk::linux_platform
