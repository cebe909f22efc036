#pragma once
// What the fake provider's parts share: its worker thread, on which every
// callback leaves, the completion procedure, and the device numbering.
#include <functional>

#include "platform/tapi/Tspi.h"

namespace fake {

void Post(std::function<void()> work);
void Complete(DRV_REQUESTID id, LONG result);
// The first line device id and the number of enumerated lines.
DWORD LineBase();
DWORD LineCount();
// The words of the behaviour that the calling code asks about ("make-no-handle", ...).
bool Misbehaves(const char* word);
// Forgets every line and call (a new start).
void ResetSwitch();

}  // namespace fake
