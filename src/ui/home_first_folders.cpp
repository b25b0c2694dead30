/*
 * Two siblings are compared first by whether their path is the home folder or one of its
 * ancestors, and only on a tie by name.
 */
#include "ui/home_first_folders.h"

#include <QDir>
#include <QFileSystemModel>

HomeFirstFolders::HomeFirstFolders(const QString& homePath, QObject* parent)
    : QSortFilterProxyModel(parent), homePath_(QDir::cleanPath(homePath)) {
    setSortCaseSensitivity(Qt::CaseInsensitive);
}

bool HomeFirstFolders::lessThan(const QModelIndex& left, const QModelIndex& right) const {
    const bool leftLeadsHome = LeadsHome(left);
    if (leftLeadsHome != LeadsHome(right)) {
        return leftLeadsHome;
    }
    return QString::compare(left.data().toString(), right.data().toString(), Qt::CaseInsensitive) <
           0;
}

bool HomeFirstFolders::LeadsHome(const QModelIndex& sourceIndex) const {
    const auto* folders = qobject_cast<const QFileSystemModel*>(sourceModel());
    if (!folders) {
        return false;
    }
    const QString path = QDir::cleanPath(folders->filePath(sourceIndex));
    if (path == homePath_) {
        return true;
    }
    // The closing slash makes whole names match: /home/al does not lead to /home/alice, because
    // that does not start with /home/al/. The root already ends in one.
    const QString prefix = path.endsWith(QLatin1Char('/')) ? path : path + QLatin1Char('/');
    return homePath_.startsWith(prefix);
}
