// A device's lines: the line map, creating the lines of a fetched line list
// through the line list, comparing a fetch with the lines the device has
// (kept, replaced, added, removed or made inactive), and the walks over the
// lines that the device's open, close and registration changes make.
//
// Walks run on a copy of the line map taken under its lock: they call line
// methods that send to the CTI server and fire TAPI events, which must not
// run under a lock of the device.
#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <strings.h>
#include <string>
#include <vector>

#include "provider/cti/session/JyrHelperBase.h"
#include "provider/cti/session/SessionResult.h"
#include "provider/cti/session/responses/EnumerationResponses.h"
#include "provider/devices/CQuenfelTSPDevice.h"
#include "provider/devices/CQuenfelTSPDeviceList.h"
#include "provider/foundation/SafeCopy.h"
#include "provider/devices/IDeviceProvider.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/foundation/MediaSettings.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CQuenfelTSPLineList.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;
using namespace halvo::devices;

namespace {

// Bits of a permanent line id that an extension-mobility login changes.
constexpr DWORD kEMLineIdBits = 0x300;
// What the device's line notifications carry after their type.
constexpr DWORD kPolicyLineBits = 0x3F00;
constexpr DWORD kLineInfoRecordType = 2;
// The server's device close reason after which a line's IPv6 media settings are reset.
constexpr DWORD kCloseReasonResetIPv6 = 19;

// The line records in the order they are processed: by the record's line
// info value, unsigned; records with equal values keep the server's order.
// A device has a few lines: up to sixteen are ordered by insertion inside
// the object, with no heap block per device; more go to a stable sort.
class SortedRecords {
 public:
  // Only pointers into result.lines are kept, so the fetch result must outlive this object and its
  // vector must not grow or shrink meanwhile.
  explicit SortedRecords(const LineInfoFetchResult& result) {
    const auto before = [](const LineInfo_t* a, const LineInfo_t* b) { return a->dwUnnamed24 < b->dwUnnamed24; };
    m_Count = result.lines.size();
    if (m_Count > kInPlaceMost) {
      m_Many.reserve(m_Count);
      for (const LineInfo_t& r : result.lines) m_Many.push_back(&r);
      std::stable_sort(m_Many.begin(), m_Many.end(), before);
      // Taken only after the last push_back, because a vector that grows may move its block and
      // leave this pointer behind.
      m_Records = m_Many.data();
      return;
    }
    for (size_t i = 0; i < m_Count; ++i) {
      const LineInfo_t* record = &result.lines[i];
      size_t at = i;
      // Larger records shift up one slot until the new one fits. For values 5, 2, 5 the 2 moves
      // the first 5 to slot 1 and takes slot 0; the last 5 is not less than the 5 before it, so it
      // stays in slot 2 and the order of equal records holds.
      for (; at > 0 && before(record, m_InPlace[at - 1]); --at) m_InPlace[at] = m_InPlace[at - 1];
      m_InPlace[at] = record;
    }
  }
  // A copy's m_Records would still point into the array of the object it was copied from, so
  // copying is ruled out.
  SortedRecords(const SortedRecords&) = delete;
  SortedRecords& operator=(const SortedRecords&) = delete;

  const LineInfo_t* const* begin() const { return m_Records; }
  const LineInfo_t* const* end() const { return m_Records + m_Count; }

 private:
  static constexpr size_t kInPlaceMost = 16;
  std::array<const LineInfo_t*, kInPlaceMost> m_InPlace{};
  std::vector<const LineInfo_t*> m_Many;
  // Starts at the in-place array and is moved to the vector only when there are more than sixteen
  // records. Declared after m_InPlace so that the array exists when its address is taken.
  const LineInfo_t* const* m_Records = m_InPlace.data();
  size_t m_Count = 0;
};

// What the line list is told of a line created from a record.
LineAttributes AttributesFromRecord(const LineInfo_t& r, DWORD permLineId) {
  LineAttributes a;
  a.dn = r.DN;
  a.displayName = r.DisplayName;
  a.displayNameUnicode = r.unicodeDisplayName;
  a.partition = r.Partition;
  // Comes from the caller, not from the record, because CalculatePermLineId may have cleared bits
  // of the record's own id.
  a.permLineId = permLineId;
  a.maxNumCalls = r.dwMaxNumCalls;
  a.lineRecordValueA = r.dwRecordType;
  a.autoAnswer = r.dwAutoAnswer != 0 ? 1 : 0;
  a.lineType = r.dwDNUsage;
  a.busyTrigger = r.dwBusyTrigger;
  a.lineRecordValueB = r.dwUnnamed24;
  a.lineText = r.UnnamedText84;
  a.lineTextUnicode = r.UnnamedUnicode92;
  a.voiceMailPilotDN = r.UnnamedText108;
  a.lineRecordTextC = r.CallPickupGroupNumber;
  a.lineRecordTextD = r.CallPickupGroupPartition;
  // The record's intercom speed dial: what the line reports as its database
  // and current speed dial until the server says otherwise. Most records
  // have none, and the line keeps none when all three texts are empty.
  const LineIntercomSpeeddial& given = r.intercom;
  if (given.IntercomDN[0] == 0 && given.IntercomName[0] == 0 && given.IntercomunicodeName[0] == 0) return a;
  IntercomSpeeddialInfo_t& speedDial = a.intercomSpeeddial;
  SafeStringCopy(speedDial.intercomSpeeddialDN, sizeof speedDial.intercomSpeeddialDN, given.IntercomDN,
                 sizeof given.IntercomDN);
  SafeStringCopy(speedDial.intercomSpeeddialName, sizeof speedDial.intercomSpeeddialName, given.IntercomName,
                 sizeof given.IntercomName);
  // The capacities are counts of elements, unlike the sizeof of the two narrow copies above;
  // sizeof would count bytes here and overstate both arrays.
  safeUnicodeStrCopy(speedDial.unicodeName, std::size(speedDial.unicodeName), given.IntercomunicodeName,
                     std::size(given.IntercomunicodeName));
  return a;
}

// Bounded copies of the record's texts compare as the line keeps them.
bool SameText(const char* a, const char* b, size_t capacity) {
  // A null text counts as empty. The comparison ends at the capacity of the record's field, so a
  // text that fills its field without a terminator is not read past its end.
  return std::strncmp(a ? a : "", b ? b : "", capacity) == 0;
}

// A kept line takes the values of its new record: LINE_DEVSPECIFIC (10, 2,
// type) for a new record type first, then one (10, bits, 0) for the rest.
void RefreshKeptLine(CQuenfelTSPLine& line, const LineInfo_t& r) {
  // The two pickup group values are stored without adding to the bits below, so a change in them
  // alone does not cause the combined event.
  line.SetPickupGroupNumber(r.CallPickupGroupNumber);
  line.SetPickupGroupPartition(r.CallPickupGroupPartition);
  // Compared before it is stored, since the old value is gone afterwards. The line already holds
  // the new type when the event goes out.
  if (line.GetRecordType() != r.dwRecordType) {
    line.SetRecordType(r.dwRecordType);
    line.FireDevSpecific(kLineDevSpecificLineInfoChanged, kLineInfoRecordType, r.dwRecordType);
  }
  // Each update returns the bits it wants reported, or 0 for none. They are merged so that several
  // changed values cost the application one event, and an unchanged record costs none.
  DWORD bits = line.UpdateMaxNumCalls(r.dwMaxNumCalls);
  bits |= line.UpdateBusyTrigger(r.dwBusyTrigger);
  bits |= line.UpdateLineInfoValue(r.dwUnnamed24);
  bits |= line.UpdateLineText(r.UnnamedText84);
  bits |= line.UpdateLineTextUnicode(r.UnnamedUnicode92);
  bits |= line.UpdateVoiceMailPilotDN(r.UnnamedText108);
  if (bits != 0) line.FireDevSpecific(kLineDevSpecificLineInfoChanged, bits, 0);
}

// The line terminates its media itself (user RTP or delayed open).
bool UsesCustomMedia(const CQuenfelTSPLine& line) {
  return line.IsUserRTPControl() || line.IsDelayedDeviceOpen() || line.IsPerCallPortRegistration();
}

}  // namespace

// ---- line map ----

void CQuenfelTSPDevice::ClearLines() {
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  // Drops the map's references only. Unlike RemoveLines, this does not tell the line list.
  m_Lines.clear();
}

DWORD CQuenfelTSPDevice::GetNumLines() {
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  // Counts every entry of the map, whether its line is open or closed.
  return DWORD(m_Lines.size());
}

void CQuenfelTSPDevice::AddToLines(DWORD permLineId, std::shared_ptr<CQuenfelTSPLine> line) {
  OVQScope scope("CQuenfelTSPDevice::AddToLines()", kCategoryGeneral);
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  scope.Trace(kLevelDetailed, "Adding map entry for permLineId(0x%08X) to line(0x%08X)", permLineId,
              unsigned(line ? line->GetHandle() : 0));
  // The pointer is copied here, not moved: when the key is taken, it is still needed below to
  // replace the old entry.
  auto [it, inserted] = m_Lines.emplace(permLineId, line);
  if (!inserted) {
    // The newest line wins.
    scope.Error("Map entry already exists for permLineId (0x%08X)", permLineId);
    it->second = std::move(line);
  }
}

void CQuenfelTSPDevice::RemoveFromLines(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPDevice::RemoveFromLines()", kCategoryGeneral);
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  // An id that is not in the map is only logged, so callers may remove by id without checking
  // first.
  if (m_Lines.erase(permLineId) == 0) {
    scope.Error("Map entry does not exists for permLineId (0x%08X)", permLineId);
  } else {
    scope.Trace(kLevelDetailed, "Removing map entry for permLineId(0x%08X)", permLineId);
  }
}

bool CQuenfelTSPDevice::FindLine(DWORD permLineId, std::shared_ptr<CQuenfelTSPLine>* line) {
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  const auto it = m_Lines.find(permLineId);
  // True means that the key exists, and its entry may still hold a null line;
  // CompareAndProcessNewLines therefore tests the pointer as well. Passing null for the output
  // asks only whether the key is there.
  if (it == m_Lines.end()) return false;
  if (line) *line = it->second;
  return true;
}

LineMap CQuenfelTSPDevice::CopyLines() {
  std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
  // The copy shares ownership of the lines, so a line removed from the map during a walk lives
  // until the walk ends. The walk may thus meet lines that have just been removed and miss lines
  // that have just been added.
  return m_Lines;
}

void CQuenfelTSPDevice::RemoveLines() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::RemoveLines() [%s]", m_DeviceName);
  const LineMap lines = CopyLines();
  if (m_LineList) {
    for (const auto& [id, line] : lines) {
      if (line) m_LineList->RemoveLine(line, true);
    }
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_LineMapLock);
    for (const auto& [id, line] : lines) {
      // The lock was released while the line list worked, so the entry is looked up again. It is
      // erased only if it still holds the same line; a line stored under that id in the meantime
      // stays in the map.
      const auto it = m_Lines.find(id);
      if (it != m_Lines.end() && it->second == line) m_Lines.erase(it);
    }
  }
  if (IsEMMemoryOptimizationOn()) RemoveAllInactiveLines();
}

void CQuenfelTSPDevice::FireLineCreateEvents() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::FireLineCreateEvents() [%s]", m_DeviceName);
  if (!m_LineList) return;
  for (const auto& [id, line] : CopyLines()) {
    // The flag makes the call repeatable: a later walk fires only for lines that have not been
    // reported yet.
    if (!line || line->IsLineCreateReported()) continue;
    scope.Trace(kLevelDetailed, "Existing Line [%s] not reported to TAPI FireLineCreateEvent PermanentLineID = (0x%08X)",
                line->GetDirn(), line->GetPermLineID());
    // Set before the event is fired, so that a walk begun while the event is being handled passes
    // over this line.
    line->SetLineCreateReported(true);
    m_LineList->FireLineCreateEvent(line->GetPermLineID());
  }
}

// ---- creation at start ----

DWORD CQuenfelTSPDevice::CreateInitialLines(bool sendCreateMessages) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::CreateInitialLines() [%s]", m_DeviceName);
  // Without a device list there is nothing to fetch from; this counts as success with no lines, as
  // does a missing line list further down.
  if (!m_DeviceList) return 0;
  LineInfoFetchResult result;
  result.more = 1;
  const DWORD r = m_DeviceList->GetLineList(m_DeviceName, &result);
  if (r != 0) {
    scope.Error("Call to GetLineList() failed, Result = %d", int(r));
    return r;
  }
  scope.Trace(kLevelDetailed, "Found %ld lines on device %s.", long(result.lines.size()), m_DeviceName);
  if (!m_LineList) return 0;
  // The temporary SortedRecords lives until the loop ends, and the result it points into is a
  // local of this method.
  for (const LineInfo_t* record : SortedRecords(result)) {
    if (record->bDNRestricted) {
      scope.Trace(kLevelDetailed, " line - PermLineID[%ld] is restricted on device %s.",
                  long(record->dwPermanentLineID), m_DeviceName);
      continue;
    }
    const DWORD id = CalculatePermLineId(record->dwPermanentLineID);
    auto line = m_LineList->AddLine(shared_from_this(), AttributesFromRecord(*record, id), sendCreateMessages);
    // The key is the id the line itself reports. A line that could not be made is left out, and
    // the remaining records are still processed.
    if (line) AddToLines(line->GetPermLineID(), line);
  }
  return 0;
}

// ---- comparison with a fetched line list ----

DWORD CQuenfelTSPDevice::CalculatePermLineId(DWORD permLineId) const {
  if (IsEMMemoryOptimizationOn() && IsEMLoggedIn()) {
    // With the optimisation on and a user logged in, record ids that differ only in the 0x300 bits
    // lead to the same line: 0x1312 and 0x1012 both give 0x1012. This lets a login find the line
    // kept under the masked id.
    const DWORD id = permLineId & ~kEMLineIdBits;
    OVQScope scope("CQuenfelTSPDevice::CalculatePermLineId()", kCategoryGeneral);
    scope.Trace(kLevelDetailed, "EMLine, permLineId: 0x%08X}", id);
    return id;
  }
  return permLineId;
}

void CQuenfelTSPDevice::CompareAndProcessNewLines(const LineInfoFetchResult& result) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::CompareAndProcessNewLines() [%s]", m_DeviceName);
  // One comparison at a time for a device: the worker, event and connector
  // threads may each start one, and each works from the map as it finds it.
  std::lock_guard<std::mutex> serial(m_CompareLinesLock);
  // Holds the lines not yet accounted for by the fetch. A record that keeps or replaces a line
  // takes it out, and what remains at the end is removed. An empty fetch therefore removes every
  // line in this copy.
  LineMap working = CopyLines();
  const SortedRecords records(result);
  scope.Trace(kLevelDetailed, "Line list contains %d entries", int(result.lines.size()));
  const bool emOptimisation = IsEMMemoryOptimizationOn();

  for (const LineInfo_t* record : records) {
    const DWORD id = CalculatePermLineId(record->dwPermanentLineID);
    bool reuse = false;
    DWORD reuseId = 0;
    bool existing = false;
    std::shared_ptr<CQuenfelTSPLine> line;
    // Looks in the live map, not in the working copy, so a second record with the same id finds
    // the line added for the first and refreshes or replaces it.
    if (FindLine(id, &line) && line) {
      const auto device = line->GetDevice();
      // A line without a device gets an empty owner name, which cannot match a device that has a
      // name, so the line is replaced. The owner is compared without regard to case, the number
      // and partition with regard to it.
      const char* owner = device ? device->GetDeviceName() : "";
      if (SameText(line->GetDirn(), record->DN, sizeof record->DN) &&
          SameText(line->GetPartition(), record->Partition, sizeof record->Partition) &&
          strcasecmp(owner, m_DeviceName) == 0) {
        existing = true;
      } else {
        RemoveFromLines(id);
        if (emOptimisation) {
          reuse = true;
          // Read before the old line leaves the line list. AddLineToDevice gives this id to the
          // replacement, so TAPI sees the same device with changed capabilities instead of a
          // removal and a creation.
          reuseId = line->GetTAPIDeviceID();
          scope.Trace(kLevelDetailed, "Re-using TAPI Device Id: 0x%08X for line with permLineId: 0x%08X", reuseId, id);
          if (m_LineList) m_LineList->RemoveLine(line, false);
        } else {
          scope.Trace(kLevelDetailed, "Removing line [%s] with permLineId (0x%08X)", line->GetDirn(), id);
          if (m_LineList) m_LineList->RemoveLine(line, true);
        }
        // The id now belongs to the replacement. If it stayed here, the last loop would take the
        // new line's entry out of the map.
        working.erase(id);
      }
    }
    if (existing) {
      scope.Trace(kLevelDetailed, "Existing line [%s] with permLineId (0x%08X)", line->GetDirn(), id);
      RefreshKeptLine(*line, *record);
      // The id may already be gone from the working map, when an earlier record of this fetch
      // added, replaced or kept the line.
      if (working.count(id) != 0) {
        if (record->bDNRestricted) {
          // Left in the working map: removed with the lines that are gone.
          scope.Trace(kLevelDetailed, "Line [%s] with permLineId (0x%08X) is CTI restricted. so close it",
                      line->GetDirn(), id);
        } else {
          working.erase(id);
        }
      }
      continue;
    }
    scope.Trace(kLevelDetailed, "Adding line [%s] with permLineId (0x%08X)", record->DN, id);
    if (record->bDNRestricted) {
      scope.Trace(kLevelDetailed, "Line [%s] with permLineId (0x%08X) is CTI restricted. so skip it", record->DN, id);
      continue;
    }
    // One line that cannot be added does not stop the comparison; the other records and the
    // removals below still run.
    if (!AddLineToDevice(id, *record, reuse, reuseId)) {
      scope.Error("Unable to add () line [%s] with permLineId (0x%08X)", record->DN, id);
    }
  }

  for (const auto& [id, line] : working) {
    scope.Trace(kLevelDetailed, "Removing line [%s] with permLineId (0x%08X)", line ? line->GetDirn() : "", id);
    RemoveLineFromDevice(id, line, emOptimisation);
  }
}

std::shared_ptr<CQuenfelTSPLine> CQuenfelTSPDevice::AddLineToDevice(DWORD permLineId, const LineInfo_t& record,
                                                                     bool reuse, DWORD reuseTapiId) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::AddLineToDevice(): [0x%08X]", GetPermDeviceID());
  scope.Trace(kLevelDetailed, "permLineId: 0x%08X", permLineId);
  // A create message is sent only for a line TAPI does not know yet. A replaced line and a
  // returning inactive line both take over an id TAPI already has, so each turns it off.
  bool sendCreate = true;
  DWORD tapiId = reuseTapiId;
  bool wasInactive = false;
  const bool emOptimisation = IsEMMemoryOptimizationOn();
  if (emOptimisation) {
    // An id handed over by the comparison takes precedence, and the inactive list is then not
    // searched.
    if (reuse) {
      sendCreate = false;
    } else if (FindInactiveLine(permLineId, &tapiId)) {
      scope.Trace(kLevelDetailed, "Found inactive line [%s] permLineId: 0x%08X, TAPIDeviceId: 0x%08X", record.DN,
                  permLineId, tapiId);
      sendCreate = false;
      wasInactive = true;
    }
  }
  if (!m_LineList) return nullptr;
  auto line = m_LineList->AddLine(shared_from_this(), AttributesFromRecord(record, permLineId), sendCreate);
  // The inactive entry is removed only after the line exists, so on this failure it remains and a
  // later fetch can still find it.
  if (!line) {
    scope.Error("AddLine() failed for line [%s] with permLineId_ (0x%08X)", record.DN, permLineId);
    return nullptr;
  }
  if (emOptimisation && (reuse || wasInactive)) {
    // TAPI keeps knowing the line by the id it had.
    line->SetTAPIDeviceID(tapiId);
    // The new line was made under its own attributes, so the look-up by TAPI id has to be pointed
    // at it before the events below name that id.
    m_LineList->AddToTapiLineDeviceIdMap(tapiId, line);
    if (wasInactive) {
      RemoveInactiveLine(permLineId);
      // Only a returning line was reported inactive before, so only it is reported active again.
      // The capabilities event goes out in both cases, since the new record may differ from the
      // old line.
      m_LineList->FireOtherDeviceActiveEvent(tapiId);
    }
    m_LineList->FireOtherDeviceCapsChangeEvent(tapiId);
  }
  AddToLines(permLineId, line);
  return line;
}

void CQuenfelTSPDevice::RemoveLineFromDevice(DWORD permLineId, const std::shared_ptr<CQuenfelTSPLine>& line,
                                             bool makeInactive) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::RemoveLineFromDevice(): [0x%08X]", GetPermDeviceID());
  scope.Trace(kLevelDetailed, "permLineId:0x%08X, bMakeInactive: %u", permLineId, unsigned(makeInactive));
  // Done first and even for a null line, so that the map loses the entry whatever happens next.
  RemoveFromLines(permLineId);
  if (!line || !m_LineList) return;
  if (IsEMMemoryOptimizationOn() && makeInactive) {
    // Taken before the line list lets go of the line; both the inactive entry and the event need
    // it.
    const DWORD tapiId = line->GetTAPIDeviceID();
    AddInactiveLine(permLineId, tapiId);
    m_LineList->RemoveInactiveLine(line, false);
    m_LineList->FireOtherDeviceInactiveEvent(tapiId);
  } else {
    // Also reached when makeInactive is set but the optimisation is off: the line is then removed
    // for good.
    m_LineList->RemoveLine(line, true);
  }
}

// ---- inactive lines ----

void CQuenfelTSPDevice::AddInactiveLine(DWORD permLineId, DWORD tapiLineDeviceId) {
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  // The provider keeps the pairing with the TAPI id, the device only the permanent ids. The
  // provider is called before m_DataLock is taken, so it never runs under that lock, and it gets
  // the pair even when the device already lists the id.
  if (provider) provider->AddToInactiveLineList(permLineId, tapiLineDeviceId);
  std::lock_guard<std::mutex> guard(m_DataLock);
  if (std::find(m_InactiveLines.begin(), m_InactiveLines.end(), permLineId) != m_InactiveLines.end()) {
    OVQScope scope("CQuenfelTSPDevice::AddInactiveLine()", kCategoryGeneral);
    scope.Error("Map entry already exists for permLineId (0x%08X)", permLineId);
    return;
  }
  m_InactiveLines.push_back(permLineId);
}

void CQuenfelTSPDevice::RemoveInactiveLine(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPDevice::RemoveInactiveLine()", kCategoryGeneral);
  bool found = false;
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    found = std::erase(m_InactiveLines, permLineId) != 0;
  }
  // The provider is asked to drop its entry only when this device listed the id.
  if (!found) {
    scope.Error("Entry is not found for permLineId (0x%08X)", permLineId);
    return;
  }
  scope.Trace(kLevelDetailed, "Removing inactive line with id: 0x%08X", permLineId);
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  if (provider) provider->RemoveFromInactiveLineList(permLineId);
}

bool CQuenfelTSPDevice::FindInactiveLine(DWORD permLineId, DWORD* tapiLineDeviceId) {
  OVQScope scope("CQuenfelTSPDevice::FindInactiveLine()", kCategoryGeneral);
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (std::find(m_InactiveLines.begin(), m_InactiveLines.end(), permLineId) == m_InactiveLines.end()) {
      scope.Trace(kLevelDetailed, "No inactive line for permLineId: 0x%08X", permLineId);
      return false;
    }
  }
  scope.Trace(kLevelDetailed, "Found mapping for permLineId(0x%08X)", permLineId);
  IDeviceProvider* provider = m_DeviceList ? m_DeviceList->GetProvider() : nullptr;
  // Both sides must know the id. If the device lists it but the provider has no TAPI id for it,
  // the answer is false and AddLineToDevice announces a new line.
  if (provider && provider->FindInInactiveLineList(permLineId, tapiLineDeviceId)) {
    scope.Trace(kLevelDetailed, "Found inactive line with Id: 0x%08X", permLineId);
    return true;
  }
  scope.Error("Inactive line with Id: 0x%08X not found", permLineId);
  return false;
}

void CQuenfelTSPDevice::RemoveAllInactiveLines() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::RemoveAllInactiveLines() [%s]", m_DeviceName);
  // Empties the device's own list only. FindInactiveLine then answers false for the old ids
  // without asking the provider.
  ClearInactiveLines();
}

void CQuenfelTSPDevice::ClearInactiveLines() {
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_InactiveLines.clear();
}

// ---- look-ups over the lines ----

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPDevice::FindCallByCallID(DWORD tapiCallId) {
  for (const auto& [id, line] : CopyLines()) {
    // Calls are looked for on open lines only; the first line that knows the id ends the search.
    // The two look-ups by handle below work the same way.
    if (!line || !line->IsOpen()) continue;
    if (auto call = line->FindCallByCallID(tapiCallId)) return call;
  }
  return nullptr;
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPDevice::FindCallBySCMHandle(const CtiCallHandle& handle) {
  for (const auto& [id, line] : CopyLines()) {
    if (!line || !line->IsOpen()) continue;
    if (auto call = line->FindCallBySCMHandle(handle)) return call;
  }
  return nullptr;
}

std::shared_ptr<CQuenfelTSPLine> CQuenfelTSPDevice::FindLineOfCall(const CtiCallHandle& handle) {
  for (const auto& [id, line] : CopyLines()) {
    if (!line || !line->IsOpen()) continue;
    // Returns the line and not the call, for callers that must act on the line a handle belongs
    // to.
    if (line->FindCallBySCMHandle(handle)) return line;
  }
  return nullptr;
}

std::shared_ptr<CQuenfelTSPLine> CQuenfelTSPDevice::FindLineByDNInfo(const char* dn, const char* name,
                                                                    const char16_t* unicodeName,
                                                                    const char* partition) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::FindLineByDNInfo() [%s]", m_DeviceName);
  // A null text stands for an empty one, here and in the comparisons below. It is not a wildcard:
  // a null name matches only a line whose name is empty, and all four texts must match.
  const std::u16string wanted = unicodeName ? std::u16string(unicodeName) : std::u16string();
  for (const auto& [id, line] : CopyLines()) {
    if (!line || !line->IsOpen()) continue;
    if (std::strcmp(line->GetDirn(), dn ? dn : "") == 0 &&
        std::strcmp(line->GetLineDisplayName(), name ? name : "") == 0 &&
        std::strcmp(line->GetPartition(), partition ? partition : "") == 0 &&
        wanted == line->GetLineDisplayNameUnicode()) {
      scope.Trace(kLevelDetailed, "found the line");
      return line;
    }
  }
  scope.Trace(kLevelDetailed, "!!!!did not find controller line!!!");
  return nullptr;
}

// ---- walks for the device's open, close and registration ----

bool CQuenfelTSPDevice::OpenLinesUseCustomMedia() {
  OVQScope scope("CQuenfelTSPDevice::OpenLinesUseCustomMedia()", kCategoryGeneral);
  bool custom = false;
  for (const auto& [id, line] : CopyLines()) {
    if (!line || !line->IsOpen()) continue;
    if (UsesCustomMedia(*line)) {
      scope.Trace(kLevelDetailed, "Found line on this device with custom media termination.");
      // No early return, so that the trace shows the media kind of every open line. One custom
      // line decides the result, and a device with no open lines gives false.
      custom = true;
    } else {
      scope.Trace(kLevelDetailed, "Found line on this device with Wave media termination");
    }
  }
  return custom;
}

DWORD CQuenfelTSPDevice::ReOpenLines() {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::ReOpenLines() [%s]", m_DeviceName);
  for (const auto& [id, line] : CopyLines()) {
    // Lines that still have a valid handle are passed over, so a call after a broken-off walk goes
    // on with those that lack one.
    if (!line || !line->IsOpen() || line->IsCtiLineHandleValid()) continue;
    const DWORD r = line->ReOpenLine();
    // The open may succeed just as the link drops. The line is then told that its connection is
    // lost, and the walk ends because the remaining opens need the same link.
    if (r == 0 && LinkLostDuringReOpen()) {
      scope.Trace(kLevelDetailed, "Link lost while the line was re-opened");
      line->LostCtiConnection();
      return kResultNoLink;
    }
    if (r == 0) continue;
    if (CJYRHelperBase::IsCTIError(r)) {
      // The server refused the line: closed as if the server had closed it.
      line->CloseEvent(0);
      continue;
    }
    scope.Trace(kLevelDetailed, "Exiting from ReOpenDeviceAndLines loop due to SOCKET_ERROR");
    // An error that is not from the server ends the walk. With lines A, B and C, a refusal of B
    // closes B and C is still tried; a failure of the link at B returns at once and leaves C
    // untouched.
    return r;
  }
  return 0;
}

void CQuenfelTSPDevice::CloseLinesForDeviceClose(DWORD reason) {
  OVQScope scope(kCategoryGeneral, "CQuenfelTSPDevice::CloseLinesForDeviceClose() [%s]", m_DeviceName);
  scope.Trace(kLevelDetailed, "reason %u", reason);
  for (const auto& [id, line] : CopyLines()) {
    // Closed lines are skipped altogether, so reason 19 does not reset their IPv6 settings either.
    if (!line || !line->IsOpen()) continue;
    // Closed by the server for reason 19: the application's IPv6 address and
    // mode (type 26) go with the open they were given for, and do not reach
    // the next media open.
    if (reason == kCloseReasonResetIPv6) line->ResetIPv6AddressAndMode();
    line->Close(true);
  }
}

void CQuenfelTSPDevice::FireRegistrationChangeOnLines(DWORD lineBits) {
  for (const auto& [id, line] : CopyLines()) {
    if (!line) continue;
    // An intercom line is not told of the 0x3F00 bits: 0x3F01 reaches it as 0x0001, and 0x0100
    // becomes 0, so no event is fired. Other lines get the bits unchanged.
    const DWORD bits = line->IsIntercomDN() ? lineBits & ~kPolicyLineBits : lineBits;
    if (bits != 0 && line->IsOpen()) {
      line->FireDevSpecific(kLineDevSpecificLineInfoChanged, bits, 0);
    }
  }
}
