/*
 * Keeps the one Platform, built on first use, and routes message boxes and the program's end
 * through the pointers installed in it, which must be set before those calls. It also packs tip
 * text into a fixed-length field and unpacks it again.
 */
#include "platform/platform.h"

#include "core/text.h"

Platform& ThePlatform() {
    static Platform platform;
    return platform;
}

void EndProgram(int exitCode) {
    Platform& platform = ThePlatform();
    if (platform.instanceLock) {
        platform.instanceLock->Release();
    }
    platform.programEnd->EndAtOnce(exitCode);
}

int MsgBox(const QString& prompt, int style, const std::optional<QString>& title) {
    return ThePlatform().messageBoxes->Show(ShownText(prompt), style,
                                            ShownText(title.value_or(kApplicationTitle)));
}

void MsgBoxWithoutWaiting(const QString& prompt, int style, const std::optional<QString>& title) {
    ThePlatform().messageBoxes->ShowWithoutWaiting(ShownText(prompt), style,
                                                   ShownText(title.value_or(kApplicationTitle)));
}

QString MakeTipField(const QString& tipText) {
    // The NUL marks where the text ends before the padding; text that fills the field loses it to
    // truncate, and TipFieldText then returns the whole field.
    QString field = tipText + QChar(u'\0');
    field.truncate(kTipFieldLength);
    return field.leftJustified(kTipFieldLength, QLatin1Char(' '));
}

QString TipFieldText(const QString& tipField) {
    const qsizetype nul = tipField.indexOf(QChar(u'\0'));
    return nul < 0 ? tipField : tipField.left(nul);
}
