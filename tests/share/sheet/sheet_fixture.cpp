/*
 * Gives the sheet tests their offscreen Qt application, a pixel comparison and a fixture that
 * takes one share request from stored settings to its end. The constructor writes voices and
 * language into the fake settings; a test then adds items and avatars before calling render() or
 * runWindow(). Both go through start(), which builds the host, the background queue and the
 * controller, and both queue their scripted actions on the host's main thread before entering the
 * host's blocking call. Afterwards the test reads the picture, the recorded context or the
 * batches.
 */
#include "tests/share/sheet/sheet_fixture.h"

#include <cmath>
#include <cstdlib>

#include <QGuiApplication>
#include <QString>
#include <QTest>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velk::share::testing {

void ensureApplication() {
    // QGuiApplication keeps referring to argc and argv for its whole life, so they are static.
    static int argc = 1;
    static char name[] = "velk_share_sheet_tests";
    static char* argv[] = {name, nullptr};
    // Never destroyed: at exit, after main() has returned, the toolkit's own statics are
    // already gone and tearing the application down then crashes.
    static QGuiApplication* application = [] {
        // The platform is chosen while the application is constructed, so the variable has to be
        // set first.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        return new QGuiApplication(argc, argv);
    }();
    (void)application;
}

namespace {

// Rounds to nearest: 0.078 times 255 is 19.89 and becomes 20, where a plain cast would give 19.
int component(double value) { return static_cast<int>(std::lround(value * 255.0)); }

}  // namespace

Rgb rgb(double red, double green, double blue) { return {component(red), component(green), component(blue)}; }

// Alpha is not compared. A mismatch is recorded as a non-fatal test failure here, so callers may
// ignore the result.
bool pixelIs(const QImage& picture, int x, int y, Rgb expected, int tolerance) {
    const QColor found = picture.pixelColor(x, y);
    const bool near = std::abs(found.red() - expected.red) <= tolerance &&
                      std::abs(found.green() - expected.green) <= tolerance &&
                      std::abs(found.blue() - expected.blue) <= tolerance;
    if (!near) {
        ADD_FAILURE() << "pixel (" << x << ", " << y << ") is " << found.red() << "," << found.green() << ","
                      << found.blue() << "; expected " << expected.red << "," << expected.green << ","
                      << expected.blue;
    }
    return near;
}

// files_ takes its path from folder_, which works because folder_ is declared earlier in the class
// and so is constructed first.
SheetShare::SheetShare(const std::vector<MacShareInbox::Voice>& voices) : files_(folder_.path() / "tmp") {
    ensureApplication();
    std::filesystem::create_directories(container());
    std::filesystem::create_directories(folder_.path() / "tmp");
    contract_.storage.container = container();
    // Made an array explicitly, so that no voices at all are stored as [] and not as null.
    auto list = nlohmann::json::array();
    for (const auto& voice : voices) list.push_back({{"slug", voice.slug}, {"name", voice.name}});
    const std::string json = list.dump();
    contract_.storage.settings.values[std::string(settings_keys::shareVoices)] = Bytes(json.begin(), json.end());
    contract_.storage.settings.values[std::string(settings_keys::uiLanguage)] = "en";
}

// The controller was given the queue and the host's main thread, so it is let go before both.
SheetShare::~SheetShare() {
    controller_.reset();
    background_.reset();
    host_.reset();
}

void SheetShare::writeAvatar(const std::string& slug, const QImage& picture, const char* format) {
    const auto path = container() / ("avatar-" + slug + ".png");
    ASSERT_TRUE(picture.save(QString::fromStdString(path.string()), format));
}

void SheetShare::setLanguage(const std::string& language) {
    contract_.storage.settings.values[std::string(settings_keys::uiLanguage)] = language;
}

void SheetShare::share(std::vector<std::shared_ptr<ItemProvider>> providers) {
    context_.items = {ExtensionItem{std::move(providers)}};
}

// The host comes first because the controller is handed its main thread. Until this has run,
// model() and host() have nothing to dereference.
void SheetShare::start() {
    static int argc = 1;
    static char name[] = "velk_share_sheet_tests";
    static char* argv[] = {name, nullptr};
    host_ = std::make_unique<QtShareHost>(argc, argv, QtShareHost::Display::Offscreen, contract_.ports(), texts_);
    host_->setLeftOut(leftOut_);
    background_ = std::make_unique<SerialQueue>();
    controller_ = ShareViewController::create(
        {contract_.ports(), files_, images_, launcher_, host_->mainThread(), *background_}, &context_);
}

QImage SheetShare::render(sheet_view::Appearance appearance, const std::optional<std::string>& pick) {
    start();
    if (pick) {
        // The slug is copied into the task, which outlives this block; a slug that matches no
        // voice picks nothing.
        host_->mainThread().post([this, slug = *pick] {
            for (const auto& voice : model().voices()) {
                if (voice.slug == slug) model().pick(voice);
            }
        });
    }
    const auto png = folder_.path() / "sheet.png";
    EXPECT_TRUE(host_->renderOnce(*controller_, png, appearance));
    return QImage(QString::fromStdString(png.string())).convertToFormat(QImage::Format_RGB32);
}

void SheetShare::runWindow(const std::function<void(QQuickView& window)>& act, Act when) {
    start();
    host_->mainThread().post([this, act, when] {
        QQuickView* window = host_->view();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window));
        if (when == Act::onceLoaded) {
            // qWaitFor() keeps processing events while it waits, so loading can finish although
            // this task occupies the main thread. A timeout is recorded and `act` still runs.
            EXPECT_TRUE(QTest::qWaitFor([this] { return model().state() != ShareModel::State::loading; }, 60'000));
        }
        act(*window);
        // A failed ASSERT inside `act` returns from `act` alone; cancelling here ends the request,
        // so that runWindow() below can return.
        if (!context_.ended()) {
            endedByTest_ = true;
            model().cancel();
        }
    });
    EXPECT_TRUE(host_->runWindow(*controller_, sheet_view::Appearance::Light));
}

std::vector<std::filesystem::path> SheetShare::batches() const {
    std::vector<std::filesystem::path> found;
    std::error_code error;
    // With the error code, a missing inbox yields an empty list and does not throw.
    for (const auto& entry : std::filesystem::directory_iterator(container() / "share-inbox", error)) {
        found.push_back(entry.path());
    }
    return found;
}

}  // namespace velk::share::testing
