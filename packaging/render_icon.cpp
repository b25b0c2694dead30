// Draws the program's own icon into the hicolor theme's folders: an SVG and
// the usual PNG sizes, so the installed icons always match the tray icon.
//   tessaline_render_icon <theme folder> <icon name>

#include "ui/tessaline_icon.h"

#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgGenerator>

#include <cstdio>

namespace {

constexpr int kPngSizes[] = {16, 22, 24, 32, 48, 64, 128, 256};

bool WritePng(const QString& theme, const QString& name, int size) {
    const QString folder = QStringLiteral("%1/%2x%2/apps").arg(theme).arg(size);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    // At its own size the icon is drawn as the tray shows it; scaled, smoothly.
    painter.setRenderHint(QPainter::Antialiasing, size != kTessalineIconSize);
    painter.scale(size / double(kTessalineIconSize), size / double(kTessalineIconSize));
    PaintTessalineIcon(painter);
    painter.end();
    return QDir().mkpath(folder) && image.save(folder + QLatin1Char('/') + name + ".png");
}

bool WriteSvg(const QString& theme, const QString& name) {
    const QString folder = theme + QStringLiteral("/scalable/apps");
    if (!QDir().mkpath(folder)) {
        return false;
    }
    QSvgGenerator svg;
    svg.setFileName(folder + QLatin1Char('/') + name + ".svg");
    svg.setSize(QSize(kTessalineIconSize, kTessalineIconSize));
    svg.setViewBox(QRect(0, 0, kTessalineIconSize, kTessalineIconSize));
    svg.setResolution(96);  // so the 32 units are 32 CSS pixels
    svg.setTitle(QStringLiteral("Tessaline"));
    QPainter painter(&svg);
    PaintTessalineIcon(painter);
    return painter.end();
}

}  // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QGuiApplication app(argc, argv);
    const QStringList arguments = QGuiApplication::arguments();
    if (arguments.size() != 3) {
        std::fputs("usage: tessaline_render_icon <theme folder> <icon name>\n", stderr);
        return 2;
    }
    const QString& theme = arguments[1];
    const QString& name = arguments[2];
    bool written = WriteSvg(theme, name);
    for (const int size : kPngSizes) {
        written = WritePng(theme, name, size) && written;
    }
    return written ? 0 : 1;
}
