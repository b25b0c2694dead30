#include "ui/tessaline_icon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

namespace {

// One pixel wide at any scale when drawn without antialiasing (a scaled-down
// thin pen would come out half transparent); scaled with the picture otherwise.
QPen OutlinePen(const QPainter& painter, const QColor& colour) {
    QPen pen(colour, 1);
    pen.setCosmetic(!painter.testRenderHint(QPainter::Antialiasing));
    return pen;
}

void DrawFolder(QPainter& painter) {
    painter.setPen(OutlinePen(painter, QColor(128, 96, 0)));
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
    painter.setPen(OutlinePen(painter, QColor(0, 0, 160)));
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

// Without antialiasing every edge falls on whole pixels at any size. Panels
// ask for 16, 22 or 24 pixels; a picture drawn at that size stays sharp where
// a scaled 32-pixel one blurs.
QIcon TessalineIcon() {
    QIcon icon;
    for (const int size : {16, 22, 24, kTessalineIconSize}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.scale(size / double(kTessalineIconSize), size / double(kTessalineIconSize));
        PaintTessalineIcon(painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}
