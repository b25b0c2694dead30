#pragma once

#include "monitor/stamp_text.h"

#include <QByteArrayView>

#include <cstdint>

// StampEquals for the stored rows of one pass, one after the other: the text
// of the last time asked for is kept, since files written together share
// their second and the local time of an instant costs more than the compare.
// Lives for one pass (the time zone is read once per process, as by
// localtime_r; a new zone set during a pass is not seen until the next).
class StampMatcher {
  public:
    // Whether `stored` (UTF-8) is the stamp text of `modified`.
    bool Equals(QByteArrayView stored, int64_t modified);

  private:
    bool hasLast_ = false;
    int64_t last_ = 0;
    char text_[kStampLength] = {};
};
