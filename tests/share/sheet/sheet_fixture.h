#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <QColor>
#include <QImage>
#include <QQuickView>

#include "common/linux/linux_file_system.h"
#include "share/linux/jpeg_data.h"
#include "share/run_loop.h"
#include "share/share_view_controller.h"
#include "share/sheet/sheet_host.h"
#include "share/sheet/sheet_strings.h"
#include "tests/share/share_fakes.h"
#include "tests/support/fake_platform.h"

// One share request shown by the real sheet on Qt's offscreen platform, with the real model
// and controller; only the sharing application, the launcher and the request's context are
// doubles.
namespace velk::share::testing {

// One application object on the offscreen platform (no display needed) for the whole test
// program, as in a real process.
void ensureApplication();

struct Rgb {
    int red = 0;
    int green = 0;
    int blue = 0;
};

// The colour as it lands in an 8-bit picture: each component of 0...1 times 255, rounded.
Rgb rgb(double red, double green, double blue);
// True when every component of the pixel at (x, y) is within `tolerance` of `expected`.
bool pixelIs(const QImage& picture, int x, int y, Rgb expected, int tolerance = 1);

class SheetShare {
public:
    explicit SheetShare(const std::vector<MacShareInbox::Voice>& voices);
    ~SheetShare();

    std::filesystem::path container() const { return folder_.path() / "container"; }
    // Leaves a picture for the voice, saved in `format` whatever the ".png" name says.
    void writeAvatar(const std::string& slug, const QImage& picture, const char* format);
    void setLanguage(const std::string& language);
    // The items the request carries, all in one extension item.
    void share(std::vector<std::shared_ptr<ItemProvider>> providers);
    // What the host left out of the items it was given, for the sheet to tell.
    void leaveOut(sheet_strings::LeftOutCounts leftOut) { leftOut_ = leftOut; }

    // Renders the sheet as it stands once the loading pass is over; `pick` taps that voice
    // first, during loading.
    QImage render(sheet_view::Appearance appearance, const std::optional<std::string>& pick = std::nullopt);

    // When `runWindow` hands the window to the test.
    enum class Act { onceLoaded, onceShown };

    // Shows the sheet in its window and, once the pass is over (or as soon as the window is
    // shown), lets `act` drive it with Qt's test events. Returns when the request has ended.
    // If `act` did not end it, the request is cancelled for it and `endedByTest()` tells.
    void runWindow(const std::function<void(QQuickView& window)>& act, Act when = Act::onceLoaded);
    bool endedByTest() const { return endedByTest_; }

    RecordingContext& context() { return context_; }
    // The sheet's texts, as the compiled bundles of the build hold them.
    const sheet_strings::SheetTexts& texts() const { return texts_; }
    ShareModel& model() { return controller_->model(); }
    QtShareHost& host() { return *host_; }
    // Batches written into the inbox.
    std::vector<std::filesystem::path> batches() const;

private:
    void start();

    TemporaryFolder folder_;
    FakeContract contract_;
    FakeLanguages languages_;
    sheet_strings::SheetTexts texts_{VELK_SHARE_TEXTS_DIR, contract_.ports(), languages_};
    LinuxFileSystem files_;
    VipsImageConverter images_;
    RecordingLauncher launcher_;
    RecordingContext context_;
    std::unique_ptr<QtShareHost> host_;
    std::unique_ptr<SerialQueue> background_;
    std::shared_ptr<ShareViewController> controller_;
    bool endedByTest_ = false;
    sheet_strings::LeftOutCounts leftOut_;
};

}  // namespace velk::share::testing
