/*
 * Formats again only when the time changes; hasLast_ keeps a first time of 0 from matching the
 * unfilled text.
 */
#include "monitor/stamp_matcher.h"

#include <cstring>

bool StampMatcher::Equals(QByteArrayView stored, int64_t modified) {
    if (stored.size() != kStampLength) {
        return false;
    }
    if (!hasLast_ || last_ != modified) {
        FormatStamp(modified, text_);
        last_ = modified;
        hasLast_ = true;
    }
    return std::memcmp(stored.data(), text_, kStampLength) == 0;
}
