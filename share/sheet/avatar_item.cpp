#include "share/sheet/avatar_item.h"

#include <algorithm>
#include <cmath>

#include <QBrush>
#include <QPainter>
#include <QQuickWindow>
#include <QTransform>

#include "share/sheet/avatar_image.h"

namespace velk::share {

AvatarItem::AvatarItem(QQuickItem* parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
}

void AvatarItem::setImage(const QImage& image) {
    image_ = image;
    emit imageChanged();
    update();
}

void AvatarItem::setPlaceholderColor(const QColor& color) {
    if (color == placeholderColor_) return;
    placeholderColor_ = color;
    emit placeholderColorChanged();
    update();
}

void AvatarItem::paint(QPainter* painter) {
    const QRectF square(0, 0, width(), height());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setRenderHint(QPainter::SmoothPixmapTransform);
    painter->setPen(Qt::NoPen);
    if (image_.isNull()) {
        painter->setBrush(placeholderColor_);
        painter->drawEllipse(square);
        return;
    }
    // Scale the picture at the pixel density it is shown at, so it stays sharp on a
    // high-density screen, then paint it as the fill of the circle: the edge is smoothed
    // like any drawn shape instead of cut pixel by pixel.
    const qreal density = window() != nullptr ? window()->effectiveDevicePixelRatio() : 1.0;
    const int side = std::max(1, static_cast<int>(std::lround(std::min(width(), height()) * density)));
    QBrush fill(avatar_image::coverSquare(image_, side));
    fill.setTransform(QTransform::fromScale(1.0 / density, 1.0 / density));
    painter->setBrush(fill);
    painter->drawEllipse(square);
}

}  // namespace velk::share
