#pragma once

#include <QSortFilterProxyModel>
#include <QString>

// Sorts a folder tree by name, except that the folders on the way to the
// user's home folder come first among their siblings, so the home folder
// stands near the top of the tree.
class HomeFirstFolders final : public QSortFilterProxyModel {
  public:
    HomeFirstFolders(const QString& homePath, QObject* parent);

  protected:
    bool lessThan(const QModelIndex& left, const QModelIndex& right) const override;

  private:
    bool LeadsHome(const QModelIndex& sourceIndex) const;

    QString homePath_;
};
