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
// The first phone device id and the number of enumerated phones.
DWORD PhoneBase();
DWORD PhoneCount();
// The words of the behaviour that the calling code asks about ("make-no-handle", ...).
bool Misbehaves(const char* word);
// The enumerated line index of an open line's handle; false for any other handle.
bool OpenLineIndex(HDRVLINE hdLine, DWORD* index);
// The calls the line holds now.
DWORD CallsOnLine(DWORD index);
// Forgets every line and call (a new start).
void ResetSwitch();
// Forgets every phone's state (a new start).
void ResetPhones();

}  // namespace fake
