#pragma once
// A count moved on by every change of a line or device value that a call's
// information is written from: the line's TAPI device id, extension version
// and device-specific message flags, and the device's open mode. A call's
// published information image carries the count it was read under, so a
// lock-free reader, which cannot ask the line, takes the image only while
// the count stands.
//
// A writer stores the new value first and then moves the count on; a call
// reads the count before the line's values.
#include <cstdint>

namespace halvo::calls {

uint64_t LineInputsEpoch();
void LineInputsChanged();

}  // namespace halvo::calls
