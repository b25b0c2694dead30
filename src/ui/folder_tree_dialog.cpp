#include "ui/folder_tree_dialog.h"

#include "ui/home_first_folders.h"
#include "ui/screen_centring.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDir>
#include <QEvent>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>
#include <QVBoxLayout>

#include <functional>
#include <utility>
#include <vector>

namespace {

constexpr int kWidth = 420;
constexpr int kHeight = 480;

// Hidden folders stay out of the tree, unless the initial folder lies in one:
// it must be there to be selected.
bool LiesInHiddenFolder(const QString& path) {
    // Walks from the path up towards the root, which is not tested itself. For /home/u/.config/x,
    // x is not hidden but .config is, so the result is true. An empty path ends the loop at once.
    for (QFileInfo step(path); !step.isRoot() && !step.filePath().isEmpty();
         step = QFileInfo(step.path())) {
        if (step.isHidden()) {
            return true;
        }
    }
    return false;
}

// Calls `acted` once, at the first click, key or wheel turn the user gives
// the view (its items or its scroll bars).
class FirstAct final : public QObject {
  public:
    FirstAct(QAbstractItemView* view, std::function<void()> acted)
        : QObject(view), acted_(std::move(acted)) {
        // The viewport and the scroll bars are widgets of their own and receive their mouse events
        // themselves, so a filter on the view alone would miss them.
        for (QObject* part : {static_cast<QObject*>(view), static_cast<QObject*>(view->viewport()),
                              static_cast<QObject*>(view->verticalScrollBar()),
                              static_cast<QObject*>(view->horizontalScrollBar())}) {
            part->installEventFilter(this);
        }
    }

  protected:
    bool eventFilter(QObject*, QEvent* event) override {
        switch (event->type()) {
            case QEvent::MouseButtonPress:
            case QEvent::MouseButtonDblClick:
            case QEvent::KeyPress:
            case QEvent::Wheel:
                if (acted_) {
                    // Emptied before the call, so later events find nothing to run.
                    std::exchange(acted_, nullptr)();
                }
                break;
            default:
                break;
        }
        // The event goes on to its widget: the click that ends the scrolling also selects its
        // folder.
        return false;
    }

  private:
    std::function<void()> acted_;
};

// A tree whose rows follow its model at once. Qt lays a tree's rows out again
// only at the next turn of the event loop after its model changed; until then
// its accessible table hands out the rows' old indexes, and after a re-sort
// (the folder model sorts as folders are read) those point into freed memory,
// which a screen reader's request in between would read.
class FollowingTree final : public QTreeView {
  public:
    using QTreeView::QTreeView;

    void setModel(QAbstractItemModel* model) override {
        for (const QMetaObject::Connection& connection : std::exchange(following_, {})) {
            disconnect(connection);
        }
        QTreeView::setModel(model);
        if (!model) {
            return;
        }
        // Connected after the view's own handlers, which only schedule the layout.
        const auto layOut = [this] { executeDelayedItemsLayout(); };
        following_ = {
            connect(model, &QAbstractItemModel::rowsInserted, this, layOut),
            connect(model, &QAbstractItemModel::rowsRemoved, this, layOut),
            connect(model, &QAbstractItemModel::rowsMoved, this, layOut),
            connect(model, &QAbstractItemModel::layoutChanged, this, layOut),
            connect(model, &QAbstractItemModel::modelReset, this, layOut),
        };
    }

  private:
    std::vector<QMetaObject::Connection> following_;
};

}  // namespace

FolderTreeDialog::FolderTreeDialog(QWidget* parent, const QString& title,
                                   const QString& initialFolder)
    : QDialog(parent),
      folders_(std::make_unique<QFileSystemModel>()),
      sorted_(new HomeFirstFolders(QDir::homePath(), this)),
      tree_(new FollowingTree(this)),
      subfolders_(new QCheckBox(QStringLiteral("サブフォルダも監視する"), this)),
      buttons_(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this)) {
    setObjectName(QStringLiteral("FolderTreeDialog"));
    setWindowTitle(title);
    setModal(true);
    resize(kWidth, kHeight);
    // At a large scale the default size is taller than the screen.
    new ScreenCentring(this);

    folders_->setIconProvider(&icons_);
    const QString initialPath = QDir::cleanPath(QDir::fromNativeSeparators(initialFolder));
    QDir::Filters filter = QDir::AllDirs | QDir::Drives | QDir::NoDotAndDotDot;
    if (LiesInHiddenFolder(initialPath)) {
        filter |= QDir::Hidden;
    }
    folders_->setFilter(filter);
    folders_->setRootPath(QDir::rootPath());
    sorted_->setSourceModel(folders_.get());
    sorted_->sort(0);

    tree_->setObjectName(QStringLiteral("folders"));
    tree_->setModel(sorted_);
    tree_->setHeaderHidden(true);
    for (int column = 1; column < folders_->columnCount(); ++column) {
        tree_->hideColumn(column);
    }
    tree_->setSelectionMode(QAbstractItemView::SingleSelection);

    buttons_->button(QDialogButtonBox::Ok)->setText(QStringLiteral("OK"));
    buttons_->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("キャンセル"));
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(tree_->selectionModel(), &QItemSelectionModel::currentChanged, this,
            [this](const QModelIndex& current) {
                buttons_->button(QDialogButtonBox::Ok)->setEnabled(current.isValid());
            });

    subfolders_->setObjectName(QStringLiteral("subfolders"));
    subfolders_->setChecked(false);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tree_);
    layout->addWidget(subfolders_);
    layout->addWidget(buttons_);

    ExpandTo(IndexOf(QDir::homePath()).parent());
    SelectInitialFolder(initialPath);
    tree_->setFocus();
}

// Defined here because the header only forward-declares QFileSystemModel, and unique_ptr needs the
// complete type to delete it.
FolderTreeDialog::~FolderTreeDialog() = default;

QString FolderTreeDialog::SelectedFolder() const {
    const QModelIndex current = tree_->currentIndex();
    if (!current.isValid()) {
        return QString();
    }
    // The view's index belongs to the proxy and must be mapped before the file system model can
    // read it.
    return QDir::toNativeSeparators(folders_->filePath(sorted_->mapToSource(current)));
}

bool FolderTreeDialog::WatchesSubfolders() const {
    return subfolders_->isChecked();
}

QModelIndex FolderTreeDialog::IndexOf(const QString& path) const {
    return sorted_->mapFromSource(folders_->index(path));
}

void FolderTreeDialog::ExpandTo(const QModelIndex& index) {
    // Expands the index itself and each ancestor, since an expanded folder shows only if those
    // above it are open too. An invalid index expands nothing.
    for (QModelIndex step = index; step.isValid(); step = step.parent()) {
        tree_->expand(step);
    }
}

void FolderTreeDialog::SelectInitialFolder(const QString& initialFolder) {
    const QModelIndex initial = IndexOf(initialFolder);
    // Set by hand because currentChanged does not fire when no folder becomes current, and OK
    // would stay enabled with nothing selected.
    buttons_->button(QDialogButtonBox::Ok)->setEnabled(initial.isValid());
    if (!initial.isValid()) {
        return;
    }
    ExpandTo(initial);
    tree_->setCurrentIndex(initial);
    // The tree fills in as folders are read; keep the selection in sight, but
    // only until the user acts: a tree that moved under the pointer would
    // take the click for another folder.
    const QMetaObject::Connection keepInSight = connect(
        folders_.get(), &QFileSystemModel::directoryLoaded, this,
        [this] { tree_->scrollTo(tree_->currentIndex(), QAbstractItemView::PositionAtCenter); });
    // Owned by the view through its QObject parent. The connection is captured by value, as the
    // local is gone when the user acts.
    new FirstAct(tree_, [keepInSight] { QObject::disconnect(keepInSight); });
    tree_->scrollTo(initial, QAbstractItemView::PositionAtCenter);
}
