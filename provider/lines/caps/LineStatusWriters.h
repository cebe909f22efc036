#pragma once
// Fillers of a line's LINEDEVSTATUS and LINEADDRESSSTATUS.
#include <string>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/LineStructs.h"
#include "provider/lines/caps/LineCapsSource.h"

namespace halvo::caps {

// What the device reports in the status's device-specific area.
struct DeviceStatusValues {
  bool deviceValid = true;      // the device passed its signature check
  DWORD supportedEncoding = 0;
  std::string altScript;        // at most 20 characters are kept
  DWORD dndOption = 0;
  DWORD dndStatus = 0;
};

struct LineStatusSource {
  LineKind kind = LineKind::Ordinary;
  bool inService = false;
  DWORD lampMode = 1;            // 1: message-waiting lamp off
  std::string forwardAll, forwardBusy, forwardNoAnswer;  // empty when not set
  DWORD deviceType = 0;
  DWORD mediaTerminationType = 0;
  DWORD selectedExtVersion = 0;
  std::vector<DWORD> callStates;  // CTI call state of every existing call
  DeviceStatusValues device;
};

struct CallCounts {
  DWORD active = 0, onHold = 0, onHoldPending = 0;
};
// Intercom lines count every call as active.
CallCounts CountCalls(const LineStatusSource& line);

LONG GetLineDevStatus(const LineStatusSource& line, LINEDEVSTATUS* status);
LONG GetAddressStatus(const LineStatusSource& line, DWORD addressId, LINEADDRESSSTATUS* status);

// The device-specific area of LINEDEVSTATUS for extension version V.
LONG FillInLINEDEVSTATUS_Ext(const DeviceStatusValues& device, DWORD extVersion, LINEDEVSTATUS* status);

}  // namespace halvo::caps
