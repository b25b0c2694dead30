/*
 * Builds fonts under one family name, registering its substitutes before the first is made.
 */
#include "ui/fonts.h"

#include <QStringList>

namespace {

const QString kMsPGothic = QStringLiteral("ＭＳ Ｐゴシック");

void InstallSubstitutionsOnce() {
    // The initialiser of a static local runs on the first call only. Substitutes stand in order of
    // preference.
    static const bool installed = [] {
        QFont::insertSubstitutions(
            kMsPGothic, {QStringLiteral("IPAPGothic"), QStringLiteral("Noto Sans CJK JP"),
                         QStringLiteral("IPAGothic")});
        return true;
    }();
    (void)installed;
}

}  // namespace

QFont MsPGothicFont(double pointSize) {
    InstallSubstitutionsOnce();
    QFont font(kMsPGothic);
    font.setPointSizeF(pointSize);
    font.setWeight(QFont::Normal);
    return font;
}
