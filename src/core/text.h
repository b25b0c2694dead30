#pragma once

#include <QString>

// The text with its leading and trailing spaces (U+0020 only) removed. Tabs,
// line breaks and other blanks stay: a body text keeps its final line break.
QString TrimSpaces(const QString& text);
