#pragma once
// The process's view of the per-channel records and the frame every channel
// operation runs in: the record mutex held, the channel's record copied out,
// worked on, and copied back when the work succeeded.
#include <cstdint>
#include <functional>

#include "rovido/shared/TspIds.h"

// The records of this process, or null before an initialisation (read under
// the record mutex).
_clTspIds* TspLayerIds();
void TspLayerSet(_clTspIds* ids);

// Runs work on a copy of id's record under the record mutex (the caller has
// cleared the thread's last error); work reports
// failure through the thread's last error. With store, the copy goes back
// when no error was left. The copy is wiped afterwards (it may hold keys).
// Returns the thread's last error.
uint32_t TspWithRecord(uint32_t id, bool store, const std::function<void(sTspIdRecord&)>& work);

// The blocks that a direction selects (bit 1 receive, bit 2 send).
inline bool TspDirRcv(int dir) { return (dir & 1) != 0; }
inline bool TspDirSend(int dir) { return (dir & 2) != 0; }
