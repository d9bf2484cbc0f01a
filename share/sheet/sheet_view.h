#pragma once

#include <memory>

#include <QObject>
#include <QQmlComponent>
#include <QQuickView>
#include <QSize>

// Builds the Qt Quick window that shows the share sheet.
namespace velk::share::sheet_view {

enum class Appearance { Light, Dark };

// Dark when the desktop's palette draws light text on a dark window; light otherwise.
Appearance appearanceFromEnvironment();

// `size` with its height cut to what the primary screen has room for, title bar included;
// a sheet taller than that scrolls its rows. The width is kept.
QSize fitOnScreen(QSize size);

// A window for the sheet whose QML is being loaded, on the engine's loader thread, while the
// share gets ready (reads its settings, makes its model). Needs a QGuiApplication.
struct PreparedView {
    std::unique_ptr<QQuickView> view;
    std::unique_ptr<QQmlComponent> loading;
};
PreparedView prepareSheetView();

// The prepared window, titled "Share with Velk" and of exactly `size` (fitted on the
// screen), showing the sheet drawn from `sheet` (the share model's adapter, which must outlive
// the window). Empty when the sheet cannot be built, which means the program itself is broken
// (its QML is compiled in).
std::unique_ptr<QQuickView> createSheetView(PreparedView prepared, QObject& sheet, Appearance appearance, QSize size);

// Where Qt draws the title bar itself (Wayland without the compositor's decorations), it
// always offers to maximise and minimise, and maximising a window of fixed size breaks the
// connection to the compositor. There the sheet, once shown, goes frameless and draws its own
// title bar with the close button only, its window that much taller. Elsewhere the desktop
// draws the frame, as the window's flags ask.
void keepTitleBarFixed(QQuickView& view);

}  // namespace velk::share::sheet_view
