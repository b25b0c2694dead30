#pragma once

#include <QDialog>
#include <QStringList>

class QCheckBox;
class QPlainTextEdit;

// The patterns that leave files out of every watched folder (the main
// window's 「除外設定…」): a check box that puts in or takes out the usual
// temporary files, and the list itself, one pattern a line. Modal; OK
// returns the edited list, which the caller stores.
class frmExclude : public QDialog {
    Q_OBJECT
  public:
    frmExclude(const QStringList& patterns, QWidget* parent);

    // The lines of the list, trimmed, without blanks or repeats.
    QStringList Patterns() const;

  private:
    void TemporaryToggled(bool checked);

    QCheckBox* temporary = nullptr;
    QPlainTextEdit* patterns = nullptr;
};
