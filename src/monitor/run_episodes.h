#pragma once

#include <QString>
#include <QStringList>

#include <set>

// The faults that last beyond one pass (a folder that cannot be listed, a
// settings file that cannot be written, a pass that keeps failing), each
// under a key of its own: a fault is told once when its episode begins, and
// told again only after the episode has ended.
class RunEpisodes {
  public:
    // True when no episode `key` is open; opens it.
    bool Begin(const QString& key);
    // Closes the episode; true when one was open.
    bool End(const QString& key);
    bool IsOpen(const QString& key) const;
    // The keys of the open episodes that start with `prefix`, in order.
    QStringList OpenWithPrefix(const QString& prefix) const;

  private:
    std::set<QString> open_;
};
