#pragma once

#include <QFont>

// The Japanese UI font the windows name, "ＭＳ Ｐゴシック", at a point size.
// Where that family is missing, Qt substitutes IPAPGothic or Noto Sans CJK JP.
QFont MsPGothicFont(double pointSize);
