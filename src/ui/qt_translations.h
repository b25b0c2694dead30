#pragma once

// Installs Qt's own Japanese texts (the buttons of message boxes and dialogs:
// はい, いいえ, キャンセル) whatever the system's locale, since every text of the
// program is Japanese. Where the translation file is missing (Debian package
// qt6-translations-l10n not installed) Qt's English texts stay; returns false.
bool InstallQtJapanese();
