#pragma once
// Whether a change of the provider's update flags calls for an update run.
#include "platform/base/Types.h"

namespace halvo::updater {

// The flags as the watcher last read them.
struct UpdateFlags {
  DWORD updateAvailable = 0;     // UpdateAvailable: 1 when the provider flagged an update
  DWORD autoUpdateSettings = 0;  // AutoUpdateSettings: policy in the low 4 bits, bit 31 asks first
  DWORD protocolMismatch = 0;    // JYRProtocolVersionMismatchDetected
};

enum class UpdateDecision {
  None,            // no update now
  Update,          // update without asking
  UpdateAfterAsking,  // ask the user first (bit 31 of the settings)
};

// Policy 1 updates whenever an update is flagged; policy 2 only when a
// protocol version mismatch was found too; any other policy never.
UpdateDecision DecideUpdate(const UpdateFlags& flags);

const char* UpdateDecisionName(UpdateDecision decision);

}  // namespace halvo::updater
