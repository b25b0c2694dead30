#include "platform/platform.h"
#include "platform/qt_platform_core.h"
#include "support/fake_platform.h"
#include "support/temp_folder.h"

#include <QDir>

#include <gtest/gtest.h>

namespace {

TEST(TipField, TextThenNulThenSpacesCutAtSixtyFour) {
    struct Case {
        QString text;
        QString shown;  // what the shell shows
    };
    const QString long63(63, 'a');
    const QString long64(64, 'b');
    const QString long70(70, 'c');
    const Case cases[] = {
        {"Tessaline", "Tessaline"},
        {"タスクトレイのサンプル", "タスクトレイのサンプル"},
        {"", ""},
        {long63, long63},
        {long64, long64},
        {long70, long70.left(64)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text.toStdString());
        const QString field = MakeTipField(c.text);
        EXPECT_EQ(field.size(), 64);
        EXPECT_EQ(TipFieldText(field), c.shown);
        if (c.text.size() < 64) {
            EXPECT_EQ(field.at(c.text.size()), QChar(u'\0'));
            EXPECT_EQ(field.mid(c.text.size() + 1), QString(63 - c.text.size(), ' '));
        }
    }
}

TEST(MsgBox, BoxWithoutTitleCarriesTheApplicationTitle) {
    FakePlatform platform(QDir::tempPath());
    MsgBox("a", 48);
    MsgBox("b", 64, QString("メール設定"));
    ASSERT_EQ(platform.boxes.shown.size(), 2u);
    EXPECT_EQ(platform.boxes.shown[0].title, "Tessaline");
    EXPECT_EQ(platform.boxes.shown[1].title, "メール設定");
}

}  // namespace

namespace {

TEST(QtInstanceLockTest, SecondHolderIsRefusedAnUnwritableFolderIsNot) {
    TempFolder folder;
    QtInstanceLock first(folder.Sub("Tessaline.lock"));
    QtInstanceLock second(folder.Sub("Tessaline.lock"));
    EXPECT_TRUE(first.TryLock());
    EXPECT_FALSE(second.TryLock());

    // No lock file can be made here; that is no second copy.
    QtInstanceLock nowhere(folder.Sub("missing/folder/Tessaline.lock"));
    EXPECT_TRUE(nowhere.TryLock());
}

}  // namespace
