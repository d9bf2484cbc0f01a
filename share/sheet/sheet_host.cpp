#include "share/sheet/sheet_host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

#include <QCoreApplication>
#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QQuickWindow>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryFile>

#include "common/build_settings.h"
#include "share/sheet/png_file.h"
#include "share/sheet/qt_main_thread.h"
#include "share/sheet/share_model_adapter.h"

namespace velk::share {
namespace {

// The process's file-creation mask, read without changing it (other threads may be making
// files); 022 where the system does not tell.
mode_t fileCreationMask() {
    QFile status(QStringLiteral("/proc/self/status"));
    if (status.open(QIODevice::ReadOnly)) {
        for (QByteArray line = status.readLine(); !line.isEmpty(); line = status.readLine()) {
            if (!line.startsWith("Umask:")) continue;
            bool parsed = false;
            const uint mask = line.mid(6).trimmed().toUInt(&parsed, 8);
            if (parsed) return static_cast<mode_t>(mask & 0777);
        }
    }
    return 022;
}

bool savePicture(const QImage& picture, const std::filesystem::path& png) {
    // Written whole under a temporary name beside it and renamed, so a reader never sees half
    // a picture. Not synced to the disk: the picture is a view of the sheet, made again at will.
    const QFileInfo target(QString::fromStdString(png.string()));
    QTemporaryFile file(target.absolutePath() + QStringLiteral("/.") + target.fileName() + QStringLiteral(".XXXXXX"));
    if (!file.open()) return false;
    const int descriptor = ::dup(file.handle());
    std::FILE* stream = descriptor >= 0 ? ::fdopen(descriptor, "wb") : nullptr;
    if (stream == nullptr) {
        if (descriptor >= 0) ::close(descriptor);
        return false;
    }
    const bool written = png_file::write(picture, stream);
    if (std::fclose(stream) != 0 || !written) return false;
    // A new file, as the user's file-creation mask allows (the temporary one is private).
    if (fchmod(file.handle(), 0666 & ~fileCreationMask()) != 0) return false;
    if (std::rename(QFile::encodeName(file.fileName()).constData(),
                    QFile::encodeName(target.absoluteFilePath()).constData()) != 0) {
        return false;
    }
    file.setAutoRemove(false);
    return true;
}

}  // namespace

QtShareHost::QtShareHost(int& argc, char** argv, Display display, ContractPorts ports,
                         const sheet_strings::SheetTexts& texts, const std::string& windowPlatform)
    : ports_(ports), texts_(texts) {
    // A test, or a program that embeds the host, may have made the application object already.
    if (QCoreApplication::instance() == nullptr) {
        const QByteArray platform = display == Display::Offscreen ? QByteArray("offscreen")
                                                                  : QByteArray::fromStdString(windowPlatform);
        // Qt reads its platform when the application object is made; the programs the share
        // opens afterwards (the main application) get the environment as it was.
        const bool wasSet = qEnvironmentVariableIsSet("QT_QPA_PLATFORM");
        const QByteArray was = qgetenv("QT_QPA_PLATFORM");
        if (!platform.isEmpty()) qputenv("QT_QPA_PLATFORM", platform);
        application_ = std::make_unique<QGuiApplication>(argc, argv);
        if (wasSet) qputenv("QT_QPA_PLATFORM", was);
        else qunsetenv("QT_QPA_PLATFORM");
    }
    // The desktop entry names the window's application (Wayland's app id).
    QGuiApplication::setDesktopFileName(appId());
    mainThread_ = std::make_unique<QtMainThread>();
    prepared_ = sheet_view::prepareSheetView();
}

QString QtShareHost::appId() {
    return QString::fromUtf8(build::mainBundleIdentifier.data(), static_cast<qsizetype>(build::mainBundleIdentifier.size())) +
           QStringLiteral(".share");
}

void QtShareHost::setWindowIcon() {
    // The icon installed in the icon theme, else the copy built in. Looking through the icon
    // themes takes a while, so it is done once the sheet is on the screen.
    QIcon builtIn;
    builtIn.addFile(QStringLiteral(":/velk/sheet/icon-48.png"));
    builtIn.addFile(QStringLiteral(":/velk/sheet/icon-256.png"));
    const QIcon icon = QIcon::fromTheme(appId(), builtIn);
    QGuiApplication::setWindowIcon(icon);
    if (view_) view_->setIcon(icon);
}

QtShareHost::~QtShareHost() {
    if (leftToProcessEnd_) {
        mainThread_.reset();
        // Never used again: the process's end frees them at once, where tearing down the
        // engine and its items takes milliseconds.
        (void)view_.release();
        (void)adapter_.release();
        (void)application_.release();
        return;
    }
    // The window reads the adapter and the adapter the model: tear down in that order,
    // all before the application object.
    view_.reset();
    adapter_.reset();
    mainThread_.reset();
}

Executor& QtShareHost::mainThread() { return *mainThread_; }

void QtShareHost::host(ShareModel& model, const ContentSize& size) {
    adapter_ = std::make_unique<ShareModelAdapter>(model, ports_, texts_, leftOut_);
    view_ = sheet_view::createSheetView(std::move(prepared_), *adapter_, appearance_, QSize(size.width, size.height));

    // The controller has wired `done` before it hosts the sheet; the host wraps it to learn
    // when the request has ended, which is when the window goes away.
    model.setDone([this, finish = model.done()](ShareEnd end) {
        finish(end);
        ended_ = true;
        if (loop_ != nullptr) loop_->quit();
    });

    if (mode_ == Mode::RenderAfterPass) {
        // The picture shows the sheet once the pass is over. The request is cancelled right
        // then, inside the state change and so before a chosen voice could hand anything off.
        model.observe([this, &model](ShareModel::Field field) {
            if (field != ShareModel::Field::state || passEnded_ || model.state() == ShareModel::State::loading) return;
            passEnded_ = true;
            model.cancel();
        });
    }
}

bool QtShareHost::runWindow(ShareViewController& controller, std::optional<sheet_view::Appearance> appearance) {
    mode_ = Mode::Interactive;
    appearance_ = appearance.value_or(sheet_view::appearanceFromEnvironment());
    controller.loadView(*this);
    if (!view_) {
        controller.model().cancel();
        return false;
    }
    ShareModelAdapter* adapter = adapter_.get();
    // Closing the window is the user's Cancel.
    QObject::connect(view_.get(), &QWindow::visibleChanged, adapter, [this, adapter](bool visible) {
        if (!visible && !ended_) adapter->done(false);
    });
    QObject::connect(view_.get(), &QQuickWindow::frameSwapped, adapter, [this] { setWindowIcon(); },
                     Qt::SingleShotConnection);
    view_->show();
    sheet_view::keepTitleBarFixed(*view_);
    if (!ended_) {
        QEventLoop loop;
        loop_ = &loop;
        loop.exec();
        loop_ = nullptr;
    }
    view_->hide();
    return true;
}

bool QtShareHost::renderOnce(ShareViewController& controller, const std::filesystem::path& png,
                             sheet_view::Appearance appearance) {
    mode_ = Mode::RenderAfterPass;
    appearance_ = appearance;
    controller.loadView(*this);
    if (!view_) {
        controller.model().cancel();
        return false;
    }
    // A Cancel during loading stops the pass; the picture then shows the sheet as it stands.
    while (!passEnded_ && !ended_) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);

    view_->show();
    for (int round = 0; round < 100 && !view_->isExposed(); ++round) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    }
    const QImage picture = view_->grabWindow();
    view_->hide();
    if (picture.isNull()) return false;
    return savePicture(picture, png);
}

}  // namespace velk::share
