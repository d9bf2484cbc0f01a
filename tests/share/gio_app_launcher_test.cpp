#include "share/linux/gio_app_launcher.h"

#include <cstdlib>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "share/mac_share_inbox.h"
#include "tests/support/fake_platform.h"

namespace velk::share {
namespace {

namespace fs = std::filesystem;

// GLib reads the XDG folders once per process, so this suite holds a single test.
TEST(GioAppLauncherTest, OpensTheMainApplicationThroughItsDesktopEntry) {
    testing::TemporaryFolder root;
    auto applications = root.path() / "data" / "applications";
    fs::create_directories(applications);
    setenv("XDG_DATA_HOME", (root.path() / "data").c_str(), 1);
    setenv("XDG_DATA_DIRS", (root.path() / "none").c_str(), 1);

    auto marker = root.path() / "started";
    auto script = root.path() / "main-app.sh";
    std::ofstream(script) << "#!/bin/sh\necho started > '" << marker.string() << "'\n";
    fs::permissions(script, fs::perms::owner_all);
    std::ofstream(applications / "app.velk.mac.desktop") << "[Desktop Entry]\nType=Application\nName=Velk\nExec="
                                                         << script.string() << "\n";

    GioAppLauncher launcher;
    EXPECT_FALSE(launcher.applicationFor("app.velk.not-installed"));
    auto found = launcher.applicationFor("app.velk.mac");
    ASSERT_TRUE(found);
    EXPECT_EQ(fs::path(found->identifier), applications / "app.velk.mac.desktop");

    MacShareInbox::openMainApp(launcher);
    // The launch is not waited for; the started application leaves its marker soon after.
    for (int attempt = 0; attempt < 600 && !fs::exists(marker); ++attempt)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(fs::exists(marker));
}

}  // namespace
}  // namespace velk::share
