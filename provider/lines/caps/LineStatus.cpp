/*
 * Reports the current state of a line in LINEDEVSTATUS and LINEADDRESSSTATUS. CountCalls reduces
 * the CTI call states to three counters that both structures carry. GetLineDevStatus overwrites
 * chosen fields of the caller's structure and ends in FillInLINEDEVSTATUS_Ext, which appends the
 * device-specific area at dwUsedSize and so needs both size fields set beforehand.
 * GetAddressStatus clears the structure instead and, for ordinary lines, appends an array of
 * forwarding records with the destination texts behind it.
 */
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "provider/foundation/ExtVersions.h"
#include "provider/foundation/VarStructAppend.h"
#include "provider/lines/caps/ExtVersionNegotiation.h"
#include "provider/lines/caps/detail/SaturatedSize.h"
#include "provider/lines/caps/LineStatusWriters.h"

namespace halvo::caps {
namespace {

constexpr DWORD kDevStatusFixedSize = sizeof(LINEDEVSTATUS);
constexpr DWORD kAddressStatusFixedSize = sizeof(LINEADDRESSSTATUS);
constexpr DWORD kCtiIdle = 1, kCtiOnhold = 10, kCtiOnholdPending = 11, kCtiTransferOnhold = 12,
                kCtiOnholdPendingConference = 20;

bool MediaNotTerminatedHere(const LineStatusSource& line) {
  return line.deviceType == kDeviceTypeRoutePoint && line.mediaTerminationType != 2;
}

// The destination points into the LineStatusSource, so an entry must not outlive the source it was
// made from.
struct ForwardEntry {
  DWORD mode;
  const std::string* destination;
};

// Empty destinations give no entry, so the number of entries is the number of forwards in force,
// in the order all, busy, no answer.
std::vector<ForwardEntry> ForwardEntries(const LineStatusSource& line) {
  std::vector<ForwardEntry> entries;
  if (!line.forwardAll.empty()) entries.push_back({0x1, &line.forwardAll});
  if (!line.forwardBusy.empty()) entries.push_back({0x10, &line.forwardBusy});
  if (!line.forwardNoAnswer.empty()) entries.push_back({0x100, &line.forwardNoAnswer});
  return entries;
}

// Counts one UTF-16 unit per byte plus the terminator: "2000" needs 4 * 2 + 2 = 10 bytes.
uint64_t WideSize(const std::string& text) { return uint64_t{text.size()} * 2 + 2; }

}  // namespace

CallCounts CountCalls(const LineStatusSource& line) {
  CallCounts counts;
  for (DWORD state : line.callStates) {
    // An intercom line counts every call as active, even an idle one. The states 1, 10, 12 and 2
    // give four active calls there, but one active, one on hold and one pending on other lines.
    if (line.kind == LineKind::Intercom) {
      ++counts.active;
    } else if (state == kCtiIdle) {
      continue;
    } else if (state == kCtiOnhold) {
      ++counts.onHold;
    } else if (state == kCtiOnholdPending || state == kCtiTransferOnhold || state == kCtiOnholdPendingConference) {
      ++counts.onHoldPending;
    } else {
      ++counts.active;
    }
  }
  return counts;
}

LONG FillInLINEDEVSTATUS_Ext(const DeviceStatusValues& device, DWORD extVersion, LINEDEVSTATUS* status) {
  status->dwDevSpecificSize = status->dwDevSpecificOffset = 0;
  const DWORD v = ExtVersionOf(extVersion);
  if (v < kExtVersion6_0) return 0;
  // The area grows with the version: a 4-byte encoding word, then 21 bytes of script text (4 + 21
  // = 25), then padding up to offset 28 and two 4-byte words (28 + 8 = 36).
  const DWORD fixed = v < kExtVersion7_0 ? 4 : v < kExtVersion8_0 ? 25 : 36;
  // Raised before the fit check, so that a caller who gets LINEERR_STRUCTURETOOSMALL finds the
  // area included in the size to retry with.
  status->dwNeededSize = detail::Saturate(uint64_t{status->dwNeededSize} + fixed);
  const uint64_t start = status->dwUsedSize;
  if (status->dwTotalSize < status->dwNeededSize || start + fixed > status->dwTotalSize) {
    return LINEERR_STRUCTURETOOSMALL;
  }
  uint8_t* area = reinterpret_cast<uint8_t*>(status) + start;
  std::memset(area, 0, fixed);
  const DWORD encoding = device.deviceValid ? device.supportedEncoding : 0;
  std::memcpy(area, &encoding, 4);
  if (v >= kExtVersion7_0 && device.deviceValid) {
    // At most 20 bytes are copied into the 21, so the zeroed last byte always ends the text.
    std::memcpy(area + 4, device.altScript.data(), std::min<size_t>(device.altScript.size(), 20));
  }
  if (v >= kExtVersion8_0) {
    std::memcpy(area + 28, &device.dndOption, 4);
    std::memcpy(area + 32, &device.dndStatus, 4);
    // This adds to dwLineFeatures, so the caller must have assigned that field already; a later
    // assignment would drop the bit.
    if (device.dndOption != 0) status->dwLineFeatures |= 0x2;  // device-specific features
  }
  status->dwDevSpecificOffset = static_cast<DWORD>(start);
  status->dwDevSpecificSize = fixed;
  status->dwUsedSize = static_cast<DWORD>(start + fixed);
  return 0;
}

LONG GetLineDevStatus(const LineStatusSource& line, LINEDEVSTATUS* status) {
  if (status == nullptr) return LINEERR_OPERATIONFAILED;
  if (status->dwTotalSize < sizeof(VARSTRUCTHEADER)) return LINEERR_STRUCTURETOOSMALL;
  if (status->dwTotalSize < kDevStatusFixedSize) {
    status->dwUsedSize = 0;
    status->dwNeededSize = kDevStatusFixedSize;
    return LINEERR_STRUCTURETOOSMALL;
  }
  // Fields not named here keep what the telephony service put there.
  status->dwNeededSize = status->dwUsedSize = kDevStatusFixedSize;
  status->dwDevStatusFlags = 0x1;
  if (line.inService) status->dwDevStatusFlags |= 0x4;
  if (line.lampMode != 1) status->dwDevStatusFlags |= 0x2;
  const CallCounts counts = CountCalls(line);
  status->dwNumActiveCalls = counts.active;
  status->dwNumOnHoldCalls = counts.onHold;
  status->dwNumOnHoldPendCalls = counts.onHoldPending;
  if (IsParkOrPickup(line.kind)) {
    // The structure was not cleared, so these fields are zeroed one by one; otherwise the values
    // already in the buffer would be reported for a park or pickup line.
    status->dwLineFeatures = 0;
    status->dwNumCallCompletions = status->dwRingMode = status->dwSignalLevel = 0;
    status->dwBatteryLevel = status->dwRoamMode = 0;
    status->dwTerminalModesSize = status->dwTerminalModesOffset = 0;
    status->dwAvailableMediaModes = 0;
  } else if (line.kind == LineKind::Intercom) {
    if (!MediaNotTerminatedHere(line)) status->dwLineFeatures = 0x9;
  } else {
    // 0x8D is 0x84 | 0x9, the same line features that the device capabilities give an ordinary
    // line.
    status->dwLineFeatures = MediaNotTerminatedHere(line) ? 0x84 : 0x8D;
  }
  return FillInLINEDEVSTATUS_Ext(line.device, line.selectedExtVersion, status);
}

LONG GetAddressStatus(const LineStatusSource& line, DWORD addressId, LINEADDRESSSTATUS* status) {
  if (addressId != 0) return LINEERR_INVALADDRESSID;
  if (status == nullptr) return LINEERR_OPERATIONFAILED;
  if (status->dwTotalSize < sizeof(VARSTRUCTHEADER)) return LINEERR_STRUCTURETOOSMALL;
  const bool ordinary = line.kind == LineKind::Ordinary;
  const std::vector<ForwardEntry> entries = ordinary ? ForwardEntries(line) : std::vector<ForwardEntry>{};
  const uint64_t arraySize = uint64_t{entries.size()} * sizeof(LINEFORWARD);
  // Two forwards to "2000" and "3000" need two 24-byte records and two 10-byte texts, so 48 + 20 =
  // 68 bytes on top of the fixed size.
  uint64_t needed = kAddressStatusFixedSize + arraySize;
  for (const ForwardEntry& entry : entries) needed += WideSize(*entry.destination);
  if (status->dwTotalSize < kAddressStatusFixedSize) {
    // The whole size at once, so that one retry is enough.
    status->dwUsedSize = 0;
    status->dwNeededSize = detail::Saturate(needed);
    return LINEERR_STRUCTURETOOSMALL;
  }
  const DWORD total = status->dwTotalSize;
  std::memset(status, 0, total);
  status->dwTotalSize = total;
  status->dwUsedSize = status->dwNeededSize = kAddressStatusFixedSize;
  status->dwNumInUse = 1;
  const CallCounts counts = CountCalls(line);
  status->dwNumActiveCalls = counts.active;
  status->dwNumOnHoldCalls = counts.onHold;
  status->dwNumOnHoldPendCalls = counts.onHoldPending;
  const bool routePoint = line.deviceType == kDeviceTypeRoutePoint;
  if (line.kind == LineKind::Intercom) {
    status->dwAddressFeatures = routePoint ? 0 : 0x2;
    return 0;
  }
  if (!ordinary) return 0;
  status->dwAddressFeatures = routePoint ? 0x1001 : 0x1003;
  status->dwForwardNumEntries = static_cast<DWORD>(entries.size());
  if (entries.empty()) return 0;

  // The records go in only all together; texts that fit follow the array.
  status->dwNeededSize = detail::Saturate(kAddressStatusFixedSize + arraySize);
  auto* base = reinterpret_cast<uint8_t*>(status);
  const bool arrayFits = kAddressStatusFixedSize + arraySize <= total;
  auto* records = reinterpret_cast<LINEFORWARD*>(base + kAddressStatusFixedSize);
  uint8_t* position = base + kAddressStatusFixedSize + arraySize;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::string& text = *entries[i].destination;
    // Without room for the whole array no record or text is stored, and dwForwardOffset and
    // dwForwardSize stay zero although dwForwardNumEntries is set.
    if (!arrayFits) {
      lds_AddVariableLenData(status, nullptr, nullptr, text.data(), static_cast<DWORD>(text.size()), true, nullptr);
      continue;
    }
    LINEFORWARD record{};
    record.dwForwardMode = entries[i].mode;
    lds_AddVariableLenData(status, &record.dwDestAddressOffset, &record.dwDestAddressSize, text.data(),
                           static_cast<DWORD>(text.size()), true, &position);
    // Copied only now, after the call above has had the chance to fill in the record's destination
    // offset and size.
    std::memcpy(&records[i], &record, sizeof(record));
  }
  if (arrayFits) {
    status->dwForwardOffset = kAddressStatusFixedSize;
    status->dwUsedSize = static_cast<DWORD>(position - base);
    // The size spans the records and the texts behind them: 68 in the example of two four-digit
    // forwards when everything fits.
    status->dwForwardSize = status->dwUsedSize - kAddressStatusFixedSize;
  }
  return 0;
}

}  // namespace halvo::caps
