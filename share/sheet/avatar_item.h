#pragma once

#include <QColor>
#include <QImage>
#include <QQuickPaintedItem>

namespace velk::share {

// A round assistant picture: the image scaled to cover the item and clipped to a circle,
// or, without an image, a circle filled with the placeholder colour.
class AvatarItem : public QQuickPaintedItem {
    Q_OBJECT
    Q_PROPERTY(QImage image READ image WRITE setImage NOTIFY imageChanged)
    Q_PROPERTY(QColor placeholderColor READ placeholderColor WRITE setPlaceholderColor NOTIFY placeholderColorChanged)

public:
    explicit AvatarItem(QQuickItem* parent = nullptr);

    QImage image() const { return image_; }
    void setImage(const QImage& image);
    QColor placeholderColor() const { return placeholderColor_; }
    void setPlaceholderColor(const QColor& color);

    void paint(QPainter* painter) override;

signals:
    void imageChanged();
    void placeholderColorChanged();

private:
    QImage image_;
    QColor placeholderColor_;
};

}  // namespace velk::share
