// The reference for the share sheet's first frame: a minimal Qt Quick program that draws a
// window of the same kind (a QQuickView of 300 x 192 with a background, a line of text and
// its QML compiled in) once.
//   velk_sheet_floor render OUT.png   offscreen: draws once, saves the picture, exits
//   velk_sheet_floor window           in a window on the display; runs until it is ended
#include <csignal>
#include <cstring>

#include <QGuiApplication>
#include <QImage>
#include <QQuickView>
#include <QUrl>

int main(int argc, char** argv) {
    const bool render = argc == 3 && std::strcmp(argv[1], "render") == 0;
    if (!render && !(argc == 2 && std::strcmp(argv[1], "window") == 0)) return 2;
    if (render) qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication application(argc, argv);
    std::signal(SIGTERM, SIG_DFL);
    QQuickView view;
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(QUrl(QStringLiteral("qrc:/velk/floor/Floor.qml")));
    if (view.status() != QQuickView::Ready) return 1;
    view.resize(300, 192);
    view.show();
    if (!render) return application.exec();
    while (!view.isExposed()) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    const QImage picture = view.grabWindow();
    return !picture.isNull() && picture.save(QString::fromLocal8Bit(argv[2]), "PNG") ? 0 : 1;
}
