#include "ui/tessaline_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

void DrawFolder(QPainter& painter) {
    painter.setPen(QPen(QColor(128, 96, 0), 1));
    painter.setBrush(QColor(255, 204, 51));
    QPainterPath folder;
    folder.moveTo(2, 7);
    folder.lineTo(11, 7);
    folder.lineTo(14, 10);
    folder.lineTo(29, 10);
    folder.lineTo(29, 26);
    folder.lineTo(2, 26);
    folder.closeSubpath();
    painter.drawPath(folder);
    painter.setBrush(QColor(255, 230, 128));
    painter.drawRect(QRectF(2, 13, 27, 13));
}

void DrawLetter(QPainter& painter) {
    const QRectF letter(13, 17, 17, 12);
    painter.setPen(QPen(QColor(0, 0, 160), 1));
    painter.setBrush(Qt::white);
    painter.drawRect(letter);
    QPainterPath flap;
    flap.moveTo(letter.topLeft());
    flap.lineTo(letter.center().x(), letter.top() + 7);
    flap.lineTo(letter.topRight());
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(flap);
}

}  // namespace

void PaintTessalineIcon(QPainter& painter) {
    DrawFolder(painter);
    DrawLetter(painter);
}

QIcon TessalineIcon() {
    QPixmap pixmap(kTessalineIconSize, kTessalineIconSize);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing, false);
    PaintTessalineIcon(painter);
    painter.end();
    return QIcon(pixmap);
}
