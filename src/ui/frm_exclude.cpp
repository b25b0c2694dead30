/*
 * Edits the exclusion patterns as plain text, one to a line, with a check box that adds or removes
 * the temporary-file patterns as a group. The text box holds the working state: the constructor
 * fills it from the stored list, and TemporaryToggled reads it through Patterns(), changes that
 * list and writes it back. The caller takes the result from Patterns() too, so both see the same
 * cleaned list. Editing the text by hand does not move the check box.
 */
#include "ui/frm_exclude.h"

#include "core/text.h"
#include "mail/header_encoding.h"
#include "monitor/file_filter.h"
#include "ui/fonts.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

frmExclude::frmExclude(const QStringList& stored, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("frmExclude"));
    setWindowTitle(QStringLiteral("除外設定"));
    setFont(MsPGothicFont(9));

    temporary = new QCheckBox(QStringLiteral("一時ファイルを除外する"), this);
    temporary->setObjectName(QStringLiteral("temporary"));
    // One temporary pattern missing from the stored list is enough to leave the box unchecked.
    bool allTemporary = true;
    for (const QString& pattern : TemporaryFilePatterns()) {
        allTemporary = allTemporary && stored.contains(pattern);
    }
    temporary->setChecked(allTemporary);
    patterns = new QPlainTextEdit(stored.join(u'\n'), this);
    patterns->setObjectName(QStringLiteral("patterns"));
    auto* note = new QLabel(QStringLiteral("1 行に 1 つのパターン。* は任意の文字列、? は任意の 1 "
                                           "文字、[abc] はそのどれか 1 文字。大文字と小文字は区別"
                                           "しません。/ を含むパターンは監視フォルダからのパス"
                                           "（例：作業中/*.tmp）に合わせます。"),
                            this);
    note->setWordWrap(true);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(temporary);
    layout->addWidget(patterns);
    layout->addWidget(note);
    layout->addWidget(buttons);
    resize(sizeHint().expandedTo(QSize(420, 360)));

    // Connected only now, so the setChecked above cannot run TemporaryToggled before the text box
    // exists.
    connect(temporary, &QCheckBox::toggled, this, &frmExclude::TemporaryToggled);
    connect(buttons, &QDialogButtonBox::accepted, this, &frmExclude::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &frmExclude::reject);
}

// Checked: the usual patterns the list lacks are added at its end;
// unchecked: they are taken out, and the user's own stay.
void frmExclude::TemporaryToggled(bool checked) {
    QStringList list = Patterns();
    for (const QString& pattern : TemporaryFilePatterns()) {
        if (checked && !list.contains(pattern)) {
            list.append(pattern);
        } else if (!checked) {
            list.removeAll(pattern);
        }
    }
    // The whole text is replaced, so blank and repeated lines the user left disappear here as
    // well.
    patterns->setPlainText(list.join(u'\n'));
}

QStringList frmExclude::Patterns() const {
    QStringList list;
    for (const QString& line : patterns->toPlainText().split(u'\n')) {
        const QString pattern = TrimSpaces(line);
        // The first of several equal lines keeps its place. The comparison is case-sensitive, so
        // "*.tmp" and "*.TMP" both stay.
        if (!pattern.isEmpty() && !HasControlCharacter(pattern) && !list.contains(pattern)) {
            list.append(pattern);
        }
    }
    return list;
}
