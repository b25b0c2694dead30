/*
 * Keeps the open keys in an ordered set, so inserting and erasing tell whether anything changed
 * and keys sharing a prefix lie side by side.
 */
#include "monitor/run_episodes.h"

bool RunEpisodes::Begin(const QString& key) {
    return open_.insert(key).second;
}

bool RunEpisodes::End(const QString& key) {
    return open_.erase(key) != 0;
}

bool RunEpisodes::IsOpen(const QString& key) const {
    return open_.count(key) != 0;
}

QStringList RunEpisodes::OpenWithPrefix(const QString& prefix) const {
    QStringList keys;
    for (auto it = open_.lower_bound(prefix); it != open_.end() && it->startsWith(prefix); ++it) {
        keys.append(*it);
    }
    return keys;
}
