#include "share/sheet/sheet_view.h"

#include <algorithm>
#include <cmath>

#include <QGuiApplication>
#include <QPalette>
#include <QQmlEngine>
#include <QQuickItem>
#include <QScreen>
#include <QVariantMap>
#include <fontconfig/fontconfig.h>

#include "share/sheet/avatar_item.h"
#include "share/sheet/sheet_state.h"

namespace velk::share::sheet_view {
namespace {

constexpr const char* moduleName = "Velk.Sheet";

void registerTypes() {
    static const bool registered = [] {
        qmlRegisterType<AvatarItem>(moduleName, 1, 0, "Avatar");
        qmlRegisterUncreatableMetaObject(SheetState::staticMetaObject, moduleName, 1, 0, "SheetState",
                                         "SheetState only names the share's states");
        return true;
    }();
    (void)registered;
}

// The sheet's fonts are sized in points of 1/72 inch at 72 dots per inch, as the sheet's
// layout is; the toolkit turns a point size into pixels with the screen's logical density,
// which it rounds first.
double fontPointScale() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const double density = screen != nullptr ? std::round(screen->logicalDotsPerInchY()) : 72.0;
    return density > 0 ? 72.0 / density : 1.0;
}

const QUrl& sheetSource() {
    static const QUrl source(QStringLiteral("qrc:/velk/sheet/ShareView.qml"));
    return source;
}

// Room left for the window manager's title bar and frame, which are not known before the
// window is shown.
constexpr int frameAllowance = 40;
// Margins, one row and the Cancel row: the least that keeps the sheet usable.
constexpr int smallestHeight = 120;

}  // namespace

QSize fitOnScreen(QSize size) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr) return size;
    const int available = std::max(smallestHeight, screen->availableGeometry().height() - frameAllowance);
    return {size.width(), std::min(size.height(), available)};
}

Appearance appearanceFromEnvironment() {
    const QPalette palette = QGuiApplication::palette();
    return palette.color(QPalette::Window).lightness() < palette.color(QPalette::WindowText).lightness()
               ? Appearance::Dark
               : Appearance::Light;
}

PreparedView prepareSheetView() {
    registerTypes();
    PreparedView prepared;
    prepared.view = std::make_unique<QQuickView>();
    // The engine keeps what its loader thread loaded: the component the window makes from the
    // same source later finds it ready, or nearly.
    prepared.loading =
        std::make_unique<QQmlComponent>(prepared.view->engine(), sheetSource(), QQmlComponent::Asynchronous);
    return prepared;
}

std::unique_ptr<QQuickView> createSheetView(PreparedView prepared, QObject& sheet, Appearance appearance, QSize size) {
    auto view = std::move(prepared.view);
    // Qt reads the system's font configuration, some fifty files parsed, when the first text
    // is laid out. Read now, it is read while the engine's loader thread is still loading the
    // sheet's QML, which setSource() below waits for.
    FcInit();
    view->setInitialProperties(QVariantMap{
        {"sheet", QVariant::fromValue(&sheet)},
        {"dark", appearance == Appearance::Dark},
        {"fontPointScale", fontPointScale()},
    });
    view->setResizeMode(QQuickView::SizeRootObjectToView);
    view->setSource(sheetSource());
    if (view->status() != QQuickView::Ready) return nullptr;
    view->setTitle(QStringLiteral("Share with Velk"));
    // A small sheet of fixed size: a title and a close button, nothing to maximise or minimise.
    view->setFlags(Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    const QSize fitted = fitOnScreen(size);
    view->resize(fitted);
    view->setMinimumSize(fitted);
    view->setMaximumSize(fitted);
    return view;
}

void keepTitleBarFixed(QQuickView& view) {
    QQuickItem* sheet = view.rootObject();
    if (sheet == nullptr || !QGuiApplication::platformName().startsWith(QStringLiteral("wayland"))) return;
    // Qt's own decoration is there once the window is shown, and not yet drawn.
    if (view.frameMargins().top() <= 0) return;
    view.setFlags(view.flags() | Qt::FramelessWindowHint);
    sheet->setProperty("ownTitleBar", true);
    const QSize size(view.width(), view.height() + sheet->property("titleBarHeight").toInt());
    view.setMinimumSize(size);
    view.setMaximumSize(size);
    view.resize(size);
}

}  // namespace velk::share::sheet_view
