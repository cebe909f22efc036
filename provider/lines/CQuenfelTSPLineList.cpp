/*
 * Keeps the provider's lines and finds them by driver handle, permanent id, TAPI device id or CTI
 * line handle. A line enters through AddLine or AddToPickupPermLineIdMap, gets its TAPI number
 * from SetTapiID or CreateLineDevice, and leaves through a remove method that closes it, takes it
 * out of the lookups and then tells TAPI. The maps have a mutex each, and closing a line or device
 * or sending a line message happens with none of them held. The device id map is mirrored by an
 * index of raw pointers for lock-free readers, so dropping an entry there includes a wait for
 * those readers.
 */
#include "provider/lines/CQuenfelTSPLineList.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/Messages.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/calls/CallRegistry.h"
#include "provider/core/requests/TapiRequestRegistry.h"
#include "provider/foundation/RecordSlab.h"
#include "provider/foundation/RecordSlabBuffer.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineDevice.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"

namespace {

// Inserts, the newer value winning over a clash that is traced.
template <class Map, class Key, class Value>
void InsertTracingClash(Map& map, const Key& key, const Value& value, OVQScope& scope, const char* clashText,
                        DWORD tracedKey) {
  // On a clash emplace leaves the old value in place and returns its position, so the new value
  // has to be assigned separately.
  auto [it, inserted] = map.emplace(key, value);
  if (!inserted) {
    scope.Error(clashText, tracedKey);
    it->second = value;
  }
}

// A missing key is only traced, never reported to the caller, so a removal may be repeated without
// harm.
template <class Map, class Key>
void EraseTracingMiss(Map& map, const Key& key, OVQScope& scope, const char* missText, DWORD tracedKey) {
  if (map.erase(key) == 0) scope.Error(missText, tracedKey);
}

// Narrows the handle to the 32 bits that the 0x%08X traces print. For trace text only: lookups
// need the full handle.
DWORD TraceKey(const CQuenfelTSPLine& line) { return static_cast<DWORD>(line.GetHandle()); }

}  // namespace

CQuenfelTSPLineList::CQuenfelTSPLineList() = default;

// Regular and pickup lines alike lose their registry entry here, since GetAllLines collects both
// kinds.
CQuenfelTSPLineList::~CQuenfelTSPLineList() {
  OVQScope scope("CQuenfelTSPLineList::~CQuenfelTSPLineList()", kCategoryGeneral);
  // Lines still held by a request outlive the list only as closed objects.
  for (const LinePtr& line : GetAllLines()) m_Handles.Remove(line->GetHandle());
}

// Has to run before the first AddLine, because each line is handed the value m_CtiInterface has
// when it is created.
DWORD CQuenfelTSPLineList::Init(ILineProvider* provider, ICtiSynchronousRequests* ctiInterface) {
  m_Provider = provider;
  m_CtiInterface = ctiInterface;
  return 0;
}

void CQuenfelTSPLineList::SetLineCreateProc(HPROVIDER hProvider, LINEEVENT lpfnLineCreateProc) {
  m_hProvider.store(hProvider);
  m_lpfnLineCreateProc.store(lpfnLineCreateProc);
}

void CQuenfelTSPLineList::FireAsyncCompletion(DWORD dwRequestID, LONG lResult) {
  // Until Init has set a provider, completions are dropped silently.
  if (m_Provider != nullptr) m_Provider->CompleteRequest(dwRequestID, lResult);
}

// Finishes a TAPI request whose CTI response arrived after its line had gone, so that the
// application is not left waiting. Ids that are not TAPI requests are ignored.
void CQuenfelTSPLineList::CompleteResponseOfMissingLine(DWORD requestId, bool failure, DWORD ctiError) {
  if (!TapiRequestRegistry::IsTapiRequestId(requestId)) return;
  OVQScope scope("CQuenfelTSPLineList::CompleteResponseOfMissingLine()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "no line for dwRequestID=0x%08X", requestId);
  // A successful response fails the request too, as there is no line left to carry it out on; only
  // a failed response has a CTI error to map.
  FireAsyncCompletion(requestId, failure ? MapCtiErrorOr(ctiError, LINEERR_OPERATIONFAILED) : LINEERR_OPERATIONFAILED);
}

void CQuenfelTSPLineList::FireLineCreateEvent(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPLineList::FireLineCreateEvent()", kCategoryGeneral);
  // Loaded once, so that the pointer tested is also the one called, even if SetLineCreateProc
  // stores another meanwhile.
  const LINEEVENT proc = m_lpfnLineCreateProc.load();
  if (proc == nullptr) {
    scope.Error("m_lpfnLineCreateProc does not exist.");
    return;
  }
  const HPROVIDER provider = m_hProvider.load();
  scope.Trace(kLevelSpecial, "LINE_CREATE proc=%p hProvider=%p permLineId=0x%08X",
              reinterpret_cast<void*>(proc), static_cast<void*>(provider), permLineId);
  // The permanent id travels as the temporary device id. TAPI hands it back as dwTempID, which is
  // how CreateLineDevice finds the line again.
  proc(nullptr, nullptr, LINE_CREATE, reinterpret_cast<DWORD_PTR>(provider), permLineId, 0);
}

void CQuenfelTSPLineList::FireLineRemoveEvent(DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPLineList::FireLineRemoveEvent()", kCategoryGeneral);
  const LINEEVENT proc = m_lpfnLineCreateProc.load();
  if (proc == nullptr) {
    scope.Error("m_lpfnLineCreateProc does not exist.");
    return;
  }
  scope.Trace(kLevelSpecial, "LINE_REMOVE deviceId=0x%08X", tapiDeviceId);
  // Unlike LINE_CREATE, this message names the line by its TAPI device id, so only a numbered line
  // can be reported.
  proc(nullptr, nullptr, LINE_REMOVE, tapiDeviceId, 0, 0);
}

// ---- lookups ----

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindLine(HDRVLINE hdLine) const {
  return FindLineByHandle(reinterpret_cast<halvo::LiveHandle>(hdLine));
}

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindLineByHandle(halvo::LiveHandle handle) const {
  LinePtr line = m_Handles.Find(handle);
  // A handle that is still registered but whose object fails the signature check counts as not
  // found.
  if (line != nullptr && !CQuenfelTSPLine::checkSignature(line.get())) return nullptr;
  return line;
}

// The pointer is copied while the lock is held, so the caller shares ownership even if the entry
// is erased right after. A miss is traced once the lock has been released.
CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::LineFromTapiDeviceID(DWORD tapiDeviceId) const {
  {
    std::lock_guard<std::mutex> guard(m_TapiLineDeviceIdMapLock);
    const auto it = m_TapiLineDeviceIdMap.find(tapiDeviceId);
    if (it != m_TapiLineDeviceIdMap.end()) return it->second;
  }
  OVQScope scope("CQuenfelTSPLineList::LineFromTapiDeviceID()", kCategoryGeneral);
  scope.Error("Map entry does not exists for dwDeviceID (0x%08X)", tapiDeviceId);
  return nullptr;
}

// Misses are normal here and leave no trace: AddLine uses this to test whether an id is free.
CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindLineByPermLineId(DWORD permLineId) const {
  std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
  const auto it = m_PermLineIdMap.find(permLineId);
  return it == m_PermLineIdMap.end() ? nullptr : it->second;
}

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindPickupLineByPermLineId(DWORD permLineId) const {
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  const auto it = m_PickupPermLineIdMap.find(permLineId);
  return it == m_PickupPermLineIdMap.end() ? nullptr : it->second;
}

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::FindLineByCtiLineHandle(const CtiLineHandle& handle) const {
  // LookUp is given the lock along with the search, hence a unique_lock, which can be released and
  // retaken where a lock_guard cannot.
  std::unique_lock<std::mutex> guard(m_CtiLineHandleMapLock);
  return m_CtiLineOpens.LookUp(guard, [&]() -> LinePtr {
    const auto it = m_CtiLineHandleMap.find(handle);
    return it == m_CtiLineHandleMap.end() ? nullptr : it->second;
  });
}

size_t CQuenfelTSPLineList::CtiLineLookupsWaiting() const { return m_CtiLineOpens.Waiting(); }

// ---- creation, numbering, removal ----

CQuenfelTSPLineList::LinePtr CQuenfelTSPLineList::AddLine(std::shared_ptr<ILineDevice> device,
                                                          const LineAttributes& attributes,
                                                          bool sendLineCreateMsg) {
  OVQScope scope("CQuenfelTSPLineList::AddLine()", kCategoryGeneral);
  const DWORD permLineId = attributes.permLineId;
  // An early test that saves building a line for a known id. It decides nothing for good, since
  // the lock is released on return; the test under the lock below does.
  if (FindLineByPermLineId(permLineId) != nullptr) {
    scope.Trace(kLevelDetailed, "%s is an existing line", attributes.dn ? attributes.dn : "");
    return nullptr;
  }
  // Lines live as long as their device: from the record slab, with no page fault each.
  auto line = std::allocate_shared<CQuenfelTSPLine>(halvo::RecordSlabAllocator<CQuenfelTSPLine>(),
                                                    std::weak_ptr<ILineDevice>(device), this, m_CtiInterface,
                                                    attributes);
  // The line's calls keep it alive while an operation of theirs reaches it.
  line->GetCallList().SetLineOwner(line);
  {
    // Entered under the owning map's lock, so that two adds of one id race
    // to one line only.
    std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
    // lower_bound gives either the entry itself or the place to insert. With ids 10, 20 and 30
    // present, 20 finds its own entry and is refused, while 25 finds 30 and goes in just before
    // it.
    const auto at = m_PermLineIdMap.lower_bound(permLineId);
    if (at != m_PermLineIdMap.end() && at->first == permLineId) {
      scope.Trace(kLevelDetailed, "%s is an existing line", line->GetDirn());
      return nullptr;
    }
    // Registered only once the id is known to be free, so the loser of a race never gets a handle.
    // Done before the map entry is made, so a line found by permanent id already has its handle.
    line->SetHandle(m_Handles.Add(line));
    // One search: the line goes in where the test found no entry.
    m_PermLineIdMap.emplace_hint(at, permLineId, line);
  }
  scope.Trace(kLevelDetailed, "dirn=[%s], permLineID=0x%08X, line=0x%08X, sendLineCreateMsg=%u", line->GetDirn(),
              permLineId, TraceKey(*line), unsigned(sendLineCreateMsg));
  line->SetLineCreateReported(true);
  // Sent after the map lock is released and with the line already entered: TAPI answers through
  // CreateLineDevice, which takes that lock and looks the id up.
  if (sendLineCreateMsg) FireLineCreateEvent(permLineId);
  return line;
}

namespace {

template <class Chars>
void AppendSortKey(Chars& key, const char* dn, const char* deviceName, DWORD permLineId) {
  // The id in lower-case hexadecimal, as "%x" writes it.
  char hex[16];
  // A 32-bit id needs at most 8 digits, so the buffer cannot run out. to_chars writes no
  // terminating zero; the returned end marks the length.
  char* hexEnd = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(permLineId), 16).ptr;
  // A null number or name adds nothing, but both slashes are still written. Number 100 on device
  // SEP with id 0x1A gives "100/SEP/1a"; without either it is "//1a".
  if (dn != nullptr) key.insert(key.end(), dn, dn + std::strlen(dn));
  key.push_back('/');
  // At most 15 characters of the device name count; names that differ only later are ordered by
  // the id.
  if (deviceName != nullptr) key.insert(key.end(), deviceName, deviceName + strnlen(deviceName, 15));
  key.push_back('/');
  key.insert(key.end(), hex, hexEnd);
}

// A key's first eight bytes as one big-endian number, zeros past its end.
// A key holds no zero byte, so keys whose leading numbers differ compare as
// those numbers do, and keys with equal ones compare as what follows them.
uint64_t LeadingBytes(const char* key, size_t length) {
  uint64_t lead = 0;
  // "100/SEP/1a" gives 0x3130302F5345502F, the bytes of "100/SEP/". The shorter key "//0" gives
  // 0x2F2F300000000000. The cast keeps bytes above 0x7F from being sign-extended into the bytes
  // before them.
  for (size_t i = 0; i < 8; ++i) lead = lead << 8 | (i < length ? static_cast<unsigned char>(key[i]) : 0u);
  return lead;
}

}  // namespace

// Gives the key SetTapiID sorts by as a string of its own; comparing two such strings yields the
// same order as the numbering.
std::string CQuenfelTSPLineList::MakeSortKey(const char* dn, const char* deviceName, DWORD permLineId) {
  std::string key;
  AppendSortKey(key, dn, deviceName, permLineId);
  return key;
}

// Numbers the regular lines in the order of their sort keys, counting up from the base: three
// lines and base 5 get 5, 6 and 7. The order is that of text, so number 1000 comes before 200.
// Pickup lines take no part; they get their number through CreateLineDevice.
DWORD CQuenfelTSPLineList::SetTapiID(DWORD dwLineDeviceIDBase) {
  OVQScope scope("CQuenfelTSPLineList::SetTapiID()", kCategoryGeneral);
  // Every key in one run of characters and the lines in one array, both
  // mapped in large blocks: a start-up numbers tens of thousands of lines,
  // and a string and a fresh page or two for each would cost more than the
  // numbering itself.
  struct Keyed {
    uint64_t lead;  // the key's first eight bytes: most comparisons end on them
    // An offset rather than a pointer, because keys may move to a larger block while it is being
    // filled.
    size_t at;
    size_t length;
    LinePtr line;
  };
  std::vector<Keyed, halvo::RecordSlabBufferAllocator<Keyed>> ordered;
  std::vector<char, halvo::RecordSlabBufferAllocator<char>> keys;
  {
    std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
    ordered.reserve(m_PermLineIdMap.size());
    // 32 characters a line is an estimate, not a limit; longer keys just make the buffer grow.
    keys.reserve(m_PermLineIdMap.size() * 32);
    for (const auto& [permLineId, line] : m_PermLineIdMap) {
      // Held until the key is built, since deviceName points into the device.
      std::shared_ptr<ILineDevice> device = line->GetDevice();
      // Park lines sort under one fixed name whatever their device; a line whose device is gone
      // sorts with an empty name.
      const char* deviceName = line->IsParkDN() ? kCtiParkDeviceName : device ? device->GetDeviceName() : "";
      scope.Trace(kLevelDetailed, "Adding map entry for line(%s) on device(%s)", line->GetDirn(), deviceName);
      const size_t at = keys.size();
      AppendSortKey(keys, line->GetDirn(), deviceName, permLineId);
      ordered.push_back({LeadingBytes(keys.data() + at, keys.size() - at), at, keys.size() - at, line});
      scope.Trace(kLevelDetailed, "sort string = %.*s", int(keys.size() - at), keys.data() + at);
    }
  }
  // Compared as std::string compares: bytes as unsigned char, a prefix first.
  const auto rest = [&keys](const Keyed& k) {
    // A key of eight bytes or fewer has nothing left after its leading number, so its rest is
    // empty and sorts first.
    const size_t lead = std::min<size_t>(k.length, 8);
    return std::string_view(keys.data() + k.at + lead, k.length - lead);
  };
  std::sort(ordered.begin(), ordered.end(), [&](const Keyed& a, const Keyed& b) {
    // Two keys are never equal, since each ends in its line's own permanent id after the last
    // slash. The order is therefore the same on each run, although std::sort is not stable.
    return a.lead != b.lead ? a.lead < b.lead : rest(a) < rest(b);
  });
  {
    // Every line gets an id: the lock-free index is sized for them once.
    std::lock_guard<std::mutex> guard(m_TapiLineDeviceIdMapLock);
    m_DeviceIdIndex.Reserve(ordered.size());
  }
  DWORD id = dwLineDeviceIDBase;
  // Runs with no lock held, because AddToTapiLineDeviceIdMap takes the device id lock itself for
  // each entry. The pointers in ordered keep the lines alive meanwhile.
  for (const Keyed& entry : ordered) {
    entry.line->SetTAPIDeviceID(id);
    AddToTapiLineDeviceIdMap(id, entry.line);
    ++id;
  }
  return 0;
}

// Completes what FireLineCreateEvent began: dwTempID is the permanent id sent with LINE_CREATE,
// and dwDeviceID is the number TAPI chose for the line.
LONG CQuenfelTSPLineList::CreateLineDevice(DWORD_PTR dwTempID, DWORD dwDeviceID) {
  OVQScope scope("CQuenfelTSPLineList::CreateLineDevice()", kCategoryGeneral);
  const DWORD permLineId = static_cast<DWORD>(dwTempID);
  // A line with no recorded type is ordinary; only an entry made by AddToPermLineIdtoLineTypeMap
  // can lead to the pickup map.
  DWORD lineType = kAnnouncedLineTypeOrdinary;
  {
    std::lock_guard<std::mutex> guard(m_PermLineIdtoLineTypeMapLock);
    const auto it = m_PermLineIdtoLineTypeMap.find(permLineId);
    if (it != m_PermLineIdtoLineTypeMap.end()) {
      lineType = it->second;
      scope.Trace(kLevelDetailed, "Found mapping for permLineId(0x%08X) and Type (0x%08X)", permLineId, lineType);
      // The type serves one create only. If 0x2A was announced as a pickup line, the first create
      // for 0x2A searches the pickup map and a second one the ordinary map, unless it is announced
      // again.
      m_PermLineIdtoLineTypeMap.erase(it);
    }
  }
  LinePtr line = lineType == kAnnouncedLineTypePickup ? FindPickupLineByPermLineId(permLineId)
                                                      : FindLineByPermLineId(permLineId);
  // Reached when the line was removed between its announcement and TAPI's create.
  if (line == nullptr) return LINEERR_OPERATIONFAILED;
  line->SetTAPIDeviceID(dwDeviceID);
  AddToTapiLineDeviceIdMap(dwDeviceID, line);
  return 0;
}

void CQuenfelTSPLineList::RemoveFromMaps(const LinePtr& line, bool pickup) {
  // Out of the handle registry first: from now on TAPI's handle finds nothing.
  m_Handles.Remove(line->GetHandle());
  // A regular and a pickup line can share a permanent id, so the caller says which map to clear.
  // That map's lock is released before the device id lock is taken.
  if (pickup) {
    OVQScope scope("CQuenfelTSPLineList::RemovePickupLine()", kCategoryGeneral);
    std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
    EraseTracingMiss(m_PickupPermLineIdMap, line->GetPermLineID(), scope,
                     "Map entry does not exists for PickupPermLineId (0x%08X)", line->GetPermLineID());
  } else {
    RemoveFromPermLineIdMap(line->GetPermLineID());
  }
  // An unnumbered line has no entry in the device id map or its index.
  if (line->IsTAPIDeviceIDAssigned()) {
    bool erased = false;
    {
      // Only the entry of this line: a newer line may hold the id already.
      std::lock_guard<std::mutex> guard(m_TapiLineDeviceIdMapLock);
      const auto it = m_TapiLineDeviceIdMap.find(line->GetTAPIDeviceID());
      if (it != m_TapiLineDeviceIdMap.end() && it->second == line) {
        m_TapiLineDeviceIdMap.erase(it);
        // Changed under the same lock as the map, so that the two never disagree for another
        // writer.
        m_DeviceIdIndex.Set(line->GetTAPIDeviceID(), nullptr);
        erased = true;
      }
    }
    // The caller's owner keeps the line until no lock-free reader holds it.
    if (erased) halvo::sync::ProviderReadSections().WaitForReaders();
  }
}

// Closes the line while lookups still find it, then takes it out of the maps, and tells TAPI last,
// when the number no longer leads to it. A line that never got a number leaves without a message.
void CQuenfelTSPLineList::RemoveLine(const LinePtr& line, bool sendLineRemoveMsg) {
  if (line == nullptr) return;
  // The number is read before the close, so that the message names the one the line had on entry.
  const bool numbered = line->IsTAPIDeviceIDAssigned();
  const DWORD tapiDeviceId = line->GetTAPIDeviceID();
  line->Close(false);
  RemoveFromMaps(line, false);
  if (sendLineRemoveMsg && numbered) FireLineRemoveEvent(tapiDeviceId);
}

// Differs from RemoveLine only in the way the line is closed.
void CQuenfelTSPLineList::RemoveInactiveLine(const LinePtr& line, bool sendLineRemoveMsg) {
  if (line == nullptr) return;
  const bool numbered = line->IsTAPIDeviceIDAssigned();
  const DWORD tapiDeviceId = line->GetTAPIDeviceID();
  line->CloseInactivatedLine(0, true);
  RemoveFromMaps(line, false);
  if (sendLineRemoveMsg && numbered) FireLineRemoveEvent(tapiDeviceId);
}

// Like RemoveLine, but clears the pickup map and, for a line without a number, the type recorded
// for its create.
void CQuenfelTSPLineList::RemovePickupLine(const LinePtr& line, bool sendLineRemoveMsg) {
  if (line == nullptr) return;
  const bool numbered = line->IsTAPIDeviceIDAssigned();
  const DWORD tapiDeviceId = line->GetTAPIDeviceID();
  line->Close(false);
  RemoveFromMaps(line, true);
  // Announced but not yet numbered: TAPI's late create must find nothing.
  if (!numbered) RemoveFromPermLineIdtoLineTypeMap(line->GetPermLineID());
  if (sendLineRemoveMsg && numbered) FireLineRemoveEvent(tapiDeviceId);
}

// ---- map maintenance ----

void CQuenfelTSPLineList::AddToPermLineIdMap(DWORD permLineId, const LinePtr& line) {
  OVQScope scope("CQuenfelTSPLineList::AddToPermLineIdMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
  InsertTracingClash(m_PermLineIdMap, permLineId, line, scope, "Map entry already exists for permLineId (0x%08X)",
                     permLineId);
}

void CQuenfelTSPLineList::RemoveFromPermLineIdMap(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPLineList::RemoveFromPermLineIdMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
  EraseTracingMiss(m_PermLineIdMap, permLineId, scope, "Map entry does not exists for permLineId (0x%08X)",
                   permLineId);
}

// Points the id at the line in both the owning map and the lock-free index. If id 7 passes from
// line A to line B, both name B at once, and A is kept until the last reader that may have its raw
// pointer is done.
void CQuenfelTSPLineList::AddToTapiLineDeviceIdMap(DWORD tapiDeviceId, const LinePtr& line) {
  OVQScope scope("CQuenfelTSPLineList::AddToTapiLineDeviceIdMap()", kCategoryGeneral);
  // Takes over the displaced line's ownership, so that it is not destroyed under the lock or while
  // a reader still uses it.
  LinePtr replaced;
  {
    std::lock_guard<std::mutex> guard(m_TapiLineDeviceIdMapLock);
    // One search finds the entry or where it goes (the numbering adds ids in
    // rising order, each after the last).
    const auto it = m_TapiLineDeviceIdMap.lower_bound(tapiDeviceId);
    if (it != m_TapiLineDeviceIdMap.end() && it->first == tapiDeviceId) {
      replaced = it->second;
      scope.Error("Map entry already exists for deviceId (0x%08X)", tapiDeviceId);
      it->second = line;
    } else {
      m_TapiLineDeviceIdMap.emplace_hint(it, tapiDeviceId, line);
    }
    m_DeviceIdIndex.Set(tapiDeviceId, line.get());
  }
  // A line the id named before goes only once no lock-free reader holds it.
  if (replaced != nullptr && replaced != line) halvo::sync::ProviderReadSections().WaitForReaders();
}

// Erases whatever line holds the id, whereas RemoveFromMaps first checks that the entry belongs to
// its own line.
void CQuenfelTSPLineList::RemoveFromTapiLineDeviceIdMap(DWORD tapiDeviceId) {
  OVQScope scope("CQuenfelTSPLineList::RemoveFromTapiLineDeviceIdMap()", kCategoryGeneral);
  LinePtr removed;
  {
    std::lock_guard<std::mutex> guard(m_TapiLineDeviceIdMapLock);
    const auto it = m_TapiLineDeviceIdMap.find(tapiDeviceId);
    // Copied before the erase, which might otherwise drop the last reference while a reader has
    // the raw pointer from the index.
    if (it != m_TapiLineDeviceIdMap.end()) removed = it->second;
    EraseTracingMiss(m_TapiLineDeviceIdMap, tapiDeviceId, scope, "Map entry does not exists for deviceId (0x%08X)",
                     tapiDeviceId);
    m_DeviceIdIndex.Set(tapiDeviceId, nullptr);
  }
  if (removed != nullptr) halvo::sync::ProviderReadSections().WaitForReaders();
}

// The whole handle is the key; the trace shows just its lineId.
void CQuenfelTSPLineList::AddToCtiLineHandleMap(const CtiLineHandle& handle, const LinePtr& line) {
  OVQScope scope("CQuenfelTSPLineList::AddToCtiLineHandleMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_CtiLineHandleMapLock);
  InsertTracingClash(m_CtiLineHandleMap, handle, line, scope, "Map entry already exists for lineHandle (0x%08X)",
                     handle.lineId);
}

void CQuenfelTSPLineList::RemoveFromCtiLineHandleMap(const CtiLineHandle& handle) {
  OVQScope scope("CQuenfelTSPLineList::RemoveFromCtiLineHandleMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_CtiLineHandleMapLock);
  EraseTracingMiss(m_CtiLineHandleMap, handle, scope, "Map entry does not exists for lineHandle (0x%08X)",
                   handle.lineId);
}

// Shares m_CtiLineOpens with FindLineByCtiLineHandle, so that lookups can take account of an open
// that has begun but has not entered its handle yet.
halvo::OpensInFlight::Mark CQuenfelTSPLineList::BeginCtiLineOpen() { return m_CtiLineOpens.Begin(); }

// The entry stands for a device close still owed; CloseDeviceForLine takes it out again.
void CQuenfelTSPLineList::AddToTSPILineHandle2PermLineIDMap(const LinePtr& line, DWORD permLineId) {
  OVQScope scope("CQuenfelTSPLineList::AddToTSPILineHandle2PermLineIDMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_TSPILineHandleMapLock);
  InsertTracingClash(m_TSPILineHandle2PermLineIDMap, line->GetHandle(), permLineId, scope,
                     "Map entry already exists for Line (0x%08X)", TraceKey(*line));
}

// Closes the line's device at most once for each entry made by AddToTSPILineHandle2PermLineIDMap:
// a second call finds no entry, traces that and returns 0.
DWORD CQuenfelTSPLineList::CloseDeviceForLine(CQuenfelTSPLine& line) {
  OVQScope scope("CQuenfelTSPLineList::CloseDeviceForLine()", kCategoryGeneral);
  bool closeDevice = false;
  {
    std::lock_guard<std::mutex> guard(m_TSPILineHandleMapLock);
    const auto it = m_TSPILineHandle2PermLineIDMap.find(line.GetHandle());
    if (it == m_TSPILineHandle2PermLineIDMap.end()) {
      scope.Error("Map entry does not exists for Line (0x%08X)", TraceKey(line));
      return 0;
    }
    m_TSPILineHandle2PermLineIDMap.erase(it);
    // Park and pickup lines lose their entry but leave the device alone.
    closeDevice = !line.IsParkOrPickupDN();
  }
  // The device's close may reach the CTI server: no map lock is held for it.
  if (closeDevice) {
    // The device may be gone already, and then there is nothing to close.
    if (std::shared_ptr<ILineDevice> device = line.GetDevice()) device->CloseDevice();
  }
  return 0;
}

// Enters a pickup line built elsewhere, so it also does the registration that AddLine does for
// regular lines.
void CQuenfelTSPLineList::AddToPickupPermLineIdMap(DWORD permLineId, const LinePtr& line) {
  OVQScope scope("CQuenfelTSPLineList::AddToPickupPermLineIdMap()", kCategoryGeneral);
  // Handle 0 means not yet registered. A line that is entered again keeps the handle it has, which
  // TAPI may already be using.
  if (line->GetHandle() == 0) {
    line->SetHandle(m_Handles.Add(line));
    line->GetCallList().SetLineOwner(line);
  }
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  InsertTracingClash(m_PickupPermLineIdMap, permLineId, line, scope,
                     "Map entry already exists for PickupPermLineId (0x%08X)", permLineId);
}

// Drops this one entry only; the handle and the device id stay until RemovePickupLine clears them.
void CQuenfelTSPLineList::RemoveFromPickupPermLineIdMap(DWORD permLineId) {
  OVQScope scope("CQuenfelTSPLineList::RemoveFromPickupPermLineIdMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  EraseTracingMiss(m_PickupPermLineIdMap, permLineId, scope,
                   "Map entry does not exists for PickupPermLineId (0x%08X)", permLineId);
}

// A miss is not traced, since CreateLineDevice may have used up the entry already or none was
// made.
void CQuenfelTSPLineList::RemoveFromPermLineIdtoLineTypeMap(DWORD permLineId) {
  std::lock_guard<std::mutex> guard(m_PermLineIdtoLineTypeMapLock);
  m_PermLineIdtoLineTypeMap.erase(permLineId);
}

// Must come before the LINE_CREATE of a pickup line; otherwise CreateLineDevice takes the id for
// an ordinary one.
void CQuenfelTSPLineList::AddToPermLineIdtoLineTypeMap(DWORD permLineId, DWORD lineType) {
  OVQScope scope("CQuenfelTSPLineList::AddToPermLineIdtoLineTypeMap()", kCategoryGeneral);
  std::lock_guard<std::mutex> guard(m_PermLineIdtoLineTypeMapLock);
  InsertTracingClash(m_PermLineIdtoLineTypeMap, permLineId, lineType, scope,
                     "Map entry already exists for PickupPermLineId (0x%08X)", permLineId);
}

// ---- bulk ----

std::vector<CQuenfelTSPLineList::LinePtr> CQuenfelTSPLineList::GetAllLines() const {
  std::vector<LinePtr> lines;
  {
    std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
    for (const auto& entry : m_PermLineIdMap) lines.push_back(entry.second);
  }
  std::lock_guard<std::mutex> guard(m_PickupPermLineIdMapLock);
  for (const auto& entry : m_PickupPermLineIdMap) lines.push_back(entry.second);
  return lines;
}

// Counts regular lines only, the same ones SetTapiID numbers.
size_t CQuenfelTSPLineList::GetNumLines() const {
  std::lock_guard<std::mutex> guard(m_PermLineIdMapLock);
  return m_PermLineIdMap.size();
}

// The lines stay in the maps and keep their handles and numbers; only the remove methods take them
// out.
void CQuenfelTSPLineList::CloseAll() {
  OVQScope scope("CQuenfelTSPLineList::CloseAll()", kCategoryGeneral);
  // A copy is walked: closing reaches the CTI server and the device, which
  // must not run under a map lock.
  for (const LinePtr& line : GetAllLines()) line->Close(false);
}

void CQuenfelTSPLineList::LostCtiConnection() {
  OVQScope scope("CQuenfelTSPLineList::LostCtiConnection()", kCategoryGeneral);
  // Walks a copy as CloseAll does, so a line may call back into the list without meeting a map
  // lock that this thread already holds.
  for (const LinePtr& line : GetAllLines()) line->LostCtiConnection();
}

std::shared_ptr<CQuenfelTSPCall> CQuenfelTSPLineList::FindCall(HDRVCALL hdCall, LinePtr* line) const {
  // One probe of the live calls, then the owner among this list's lines:
  // no walk over lines and call slots.
  std::shared_ptr<CQuenfelTSPCall> call = halvo::calls::FindLiveCall(hdCall);
  if (call == nullptr) return nullptr;
  // The owner's address is compared below because a permanent id alone can fit both a regular and
  // a pickup line.
  const ICallLine* owner = call->GetLine();
  if (owner == nullptr) return nullptr;
  LinePtr found = FindLineByPermLineId(call->GetTAPIPermanentLineID());
  if (found == nullptr || static_cast<const ICallLine*>(found.get()) != owner) {
    // The regular line with this id is missing or is not the owner, so the pickup line gets its
    // turn.
    found = FindPickupLineByPermLineId(call->GetTAPIPermanentLineID());
  }
  // A live call whose owner is not in this list counts as not found.
  if (found == nullptr || static_cast<const ICallLine*>(found.get()) != owner) return nullptr;
  // Written on success only; after a null return the caller's pointer is unchanged. Callers that
  // need just the call may pass null.
  if (line != nullptr) *line = std::move(found);
  return call;
}
