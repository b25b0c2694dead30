#pragma once

#include "platform/system_error.h"

#include <cstdint>
#include <ctime>

// The broken-down local time of an instant (localtime_r; localtime_s on
// Windows); false with `error` when the system cannot tell it.
bool LocalTimeOf(int64_t epochSeconds, std::tm& local, SystemError& error);
