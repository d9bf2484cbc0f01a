#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "common/contract.h"
#include "common/port/executor.h"
#include "share/port/sheet_host.h"
#include "share/share_view_controller.h"
#include "share/sheet/sheet_strings.h"
#include "share/sheet/sheet_view.h"

class QEventLoop;
class QGuiApplication;
class QString;

namespace velk::share {

class QtMainThread;
class ShareModelAdapter;

// The share extension on Qt: the application object, the main thread the share model runs
// on, and the sheet either in a window or rendered once offscreen into a picture.
class QtShareHost final : public SheetHost {
public:
    enum class Display { Window, Offscreen };

    // Creates the application object and starts loading the sheet, so that it loads while
    // the share reads its settings and makes its model; `Offscreen` draws without any
    // display, and a window opens on `windowPlatform` (as QT_QPA_PLATFORM names it; empty:
    // Qt's own choice). `argc` and `argv`, like `texts`, must outlive the host. The pictures
    // are read through the ports.
    QtShareHost(int& argc, char** argv, Display display, ContractPorts ports, const sheet_strings::SheetTexts& texts,
                const std::string& windowPlatform = {});
    ~QtShareHost() override;
    QtShareHost(const QtShareHost&) = delete;
    QtShareHost& operator=(const QtShareHost&) = delete;

    // The executor to create the controller with: the model must live on Qt's event loop.
    Executor& mainThread();

    // What the share left out of the items it was given, for the sheet to tell; set before
    // the sheet is hosted.
    void setLeftOut(sheet_strings::LeftOutCounts leftOut) { leftOut_ = leftOut; }

    // Shows the sheet in a window of the controller's size and runs until the request ends
    // (closing the window is the user's Cancel). Without an appearance it follows the desktop's.
    // False when the sheet could not be shown.
    bool runWindow(ShareViewController& controller, std::optional<sheet_view::Appearance> appearance);

    // Lets the loading pass run to its end, renders the sheet as it then stands into `png`,
    // and ends the request as cancelled, so nothing is handed off. False when the picture
    // could not be written.
    bool renderOnce(ShareViewController& controller, const std::filesystem::path& png,
                    sheet_view::Appearance appearance);

    // The process ends right after the host: the application object, the window and its
    // engine are then left to that end instead of torn down. The tasks still queued for the
    // main thread go with the host all the same, and with them what they keep alive.
    void leaveToProcessEnd() { leftToProcessEnd_ = true; }

    // SheetHost: called by the controller while it loads its view.
    void host(ShareModel& model, const ContentSize& size) override;

    // The window showing the sheet, once hosted; for tests.
    QQuickView* view() const { return view_.get(); }

private:
    enum class Mode { Interactive, RenderAfterPass };

    // The sheet's application id: the main application's bundle identifier + ".share".
    static QString appId();
    // Gives the application and the window their icon.
    void setWindowIcon();

    std::unique_ptr<QGuiApplication> application_;
    std::unique_ptr<QtMainThread> mainThread_;
    ContractPorts ports_;
    const sheet_strings::SheetTexts& texts_;
    Mode mode_ = Mode::Interactive;
    sheet_view::Appearance appearance_ = sheet_view::Appearance::Light;
    sheet_strings::LeftOutCounts leftOut_;
    std::unique_ptr<ShareModelAdapter> adapter_;
    // Made with the host, so that the sheet's QML loads while the share gets ready.
    sheet_view::PreparedView prepared_;
    std::unique_ptr<QQuickView> view_;
    bool leftToProcessEnd_ = false;
    bool passEnded_ = false;
    bool ended_ = false;
    QEventLoop* loop_ = nullptr;
};

}  // namespace velk::share
