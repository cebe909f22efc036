// Forwarding of a line's calls: the request that sets or cancels it with its
// completion, and the indication by which the server reports the forwarding
// it applies (the destinations shown in the address status change only
// through it).
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "platform/tapi/CallStructs.h"
#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/core/requests/TapiRequestToken.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/requests/CtiRequestTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/CtiErrorMapping.h"
#include "provider/lines/ILineProvider.h"
#include "provider/lines/LineTrace.h"
#include "provider/lines/features/DialString.h"

namespace {

constexpr size_t kForwardTableSize = 3;
constexpr size_t kMaxForwardDestinationChars = 30;
constexpr size_t kMaxShownDestinationChars = 48;
constexpr DWORD kForwardTypeCancel = 0;
constexpr DWORD kForwardTypeAll = 1;
constexpr DWORD kMaxIndicationType = 5;

// The destination of one list entry, read only inside the list's own size.
bool EntryDestination(const LINEFORWARDLIST& list, const LINEFORWARD& entry, std::u16string* out) {
  // Both values are widened to 64 bits so that their sum cannot wrap. Offset 0xFFFFFFF0 with size
  // 0x20 gives 0x100000010 and is refused, where a 32-bit sum would give 0x10 and pass.
  const uint64_t offset = entry.dwDestAddressOffset;
  const uint64_t size = entry.dwDestAddressSize;
  if (offset == 0 || size == 0 || offset + size > list.dwTotalSize || size % 2 != 0) return false;
  const auto* base = reinterpret_cast<const uint8_t*>(&list) + offset;
  out->clear();
  for (uint64_t i = 0; i + 1 < size; i += 2) {
    char16_t unit;
    // The offset comes from the application and may be odd, so each unit is copied out instead of
    // being read through a char16_t pointer. The text ends at its first NUL or, without one, at
    // the stated size.
    std::memcpy(&unit, base + i, 2);
    if (unit == 0) return true;
    out->push_back(unit);
  }
  return true;
}

// The server's answer to a forwarding request is its completion; the
// indication that follows changes what the line shows.
class ForwardCompletion : public ICtiCompletion {
 public:
  explicit ForwardCompletion(TapiRequestToken token) : m_Token(std::move(token)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override { m_Token.Complete(0); }
  void Failed(DWORD ctiError) override { m_Token.Complete(MapCtiErrorOr(ctiError, LINEERR_OPERATIONFAILED)); }
  // As the session's own failure for the reason would have been answered.
  void Abandoned(CtiAbandonReason reason) override {
    m_Token.Complete(MapCtiErrorOr(CtiAbandonResult(reason), LINEERR_OPERATIONFAILED));
  }

 private:
  TapiRequestToken m_Token;
};

}  // namespace

// Checks the whole list first and sends one request for all of its entries, so a list with one bad
// entry changes nothing. A positive return is the request id, and the outcome then comes through
// ForwardCompletion.
LONG CQuenfelTSPLine::Forward(TapiRequestToken& request, DWORD bAllAddresses, DWORD dwAddressID,
                              const LINEFORWARDLIST* lpForwardList) {
  OVQScope scope("CQuenfelTSPLine::Forward()", kCategoryGeneral);
  if (IsParkOrPickupDN() || IsIntercomDN()) return LINEERR_OPERATIONUNAVAIL;
  if (bAllAddresses != 1 && dwAddressID != 0) return LINEERR_INVALPARAM;
  CtiForwardEntry table[kForwardTableSize];
  DWORD count = 0;
  // No list, or a list without entries, cancels forwarding: the table then holds a single cancel
  // entry with no destination set here.
  if (lpForwardList == nullptr || lpForwardList->dwNumEntries == 0) {
    table[0].dwForwardType = kForwardTypeCancel;
    count = 1;
  } else {
    const LINEFORWARDLIST& list = *lpForwardList;
    // Counted in 64 bits, because a large dwNumEntries times the entry size could wrap in 32 bits
    // and appear to fit into dwTotalSize.
    const uint64_t entriesEnd = offsetof(LINEFORWARDLIST, ForwardList) + uint64_t{list.dwNumEntries} * sizeof(LINEFORWARD);
    // More entries than the table holds, or entries beyond the list, are refused whole.
    if (list.dwNumEntries > kForwardTableSize || entriesEnd > list.dwTotalSize) return LINEERR_INVALPARAM;
    // Holds the error to return once all entries were looked at. The first error stays, except
    // that a mode other than unconditional overwrites it: a bad number in entry 0 and a busy-only
    // mode in entry 1 return LINEERR_OPERATIONUNAVAIL.
    LONG result = 0;
    for (DWORD i = 0; i < list.dwNumEntries; ++i) {
      LINEFORWARD entry;
      std::memcpy(&entry, reinterpret_cast<const uint8_t*>(&list) + offsetof(LINEFORWARDLIST, ForwardList) +
                              size_t(i) * sizeof(LINEFORWARD),
                  sizeof entry);
      if (entry.dwForwardMode != LINEFORWARDMODE_UNCOND) {
        result = LINEERR_OPERATIONUNAVAIL;
        continue;
      }
      std::u16string wide;
      if (!EntryDestination(list, entry, &wide)) {
        if (result == 0) result = LINEERR_OPERATIONUNAVAIL;
        continue;
      }
      std::string destination;
      if (!halvo::features::NarrowDestination(wide.c_str(), kMaxForwardDestinationChars, &destination)) {
        // A number cut to fit would forward the calls to another party.
        if (result == 0) result = LINEERR_INVALADDRESS;
        continue;
      }
      if (halvo::features::PrescanDestinationAddress(&destination) != 0) {
        if (result == 0) result = LINEERR_INVALPARAM;
        continue;
      }
      // After an error the later entries are still checked, since they can change the result, but
      // they no longer go into the table.
      if (result != 0) continue;
      table[count].dwForwardType = kForwardTypeAll;
      std::memcpy(table[count].Destination, destination.c_str(), destination.size() + 1);
      ++count;
    }
    if (result != 0) return result;
  }
  CtiRequest message;
  const DWORD built = BuildLineSetForwardRequest(GetCtiLineHandle(), count, table, &message);
  if (built != 0) {
    scope.Error("BuildLineSetForwardRequest() return 0x%08X", built);
    return LINEERR_OPERATIONFAILED;
  }
  // A line that closes ends the request; nothing of the line is locked while it leaves.
  const DRV_REQUESTID id = request.Id();
  request.BindTo(GetHandle());
  // The id was read before this call because the token moves into the completion here, and the
  // order in which arguments are evaluated would not guarantee a valid read.
  return SendThroughPort(std::move(message), std::make_unique<ForwardCompletion>(std::move(request)), id,
                         LINEERR_OPERATIONFAILED, "Send() of the forwarding");
}

void CQuenfelTSPLine::SetCFwdIndicationEvent(const CtiForwardIndicationData& indication) {
  OVQScope scope("CQuenfelTSPLine::SetCFwdIndicationEvent()", kCategoryGeneral);
  scope.Trace(kLevelDetailed, "cfwdIndEvent->lineFwdDataElementCount = %d", int(indication.dwEntryCount));
  for (DWORD i = 0; indication.entries != nullptr && i < indication.dwEntryCount; ++i) {
    const CtiForwardIndicationEntry& entry = indication.entries[i];
    // An unknown type skips only its own entry; the rest of the indication is still applied.
    if (entry.FwdType > kMaxIndicationType) {
      scope.Trace(kLevelDetailed, "Invalid fwdType from CTI %d", int(entry.FwdType));
      continue;
    }
    // Two neighbouring types share one slot: 0 and 1 go to slot 0, 2 and 3 to slot 1, 4 and 5 to
    // slot 2. If one indication carries both types of a pair, the later entry wins.
    const int which = entry.FwdType <= 1 ? 0 : entry.FwdType <= 3 ? 1 : 2;
    // The length is bounded by the field less one byte and by 48 characters, so a destination
    // without a NUL is never read past its field.
    const std::string destination(entry.destination,
                                  strnlen(entry.destination, std::min(sizeof entry.destination - 1,
                                                                      kMaxShownDestinationChars)));
    {
      // The lock ends with this block, before the address state is fired. GetForwardDestination()
      // takes the same non-recursive mutex, so a reader reached from that event would block itself
      // if the lock were still held.
      std::lock_guard<std::mutex> guard(m_DataLock);
      StoreForwardDestination(size_t(which), destination);
    }
    scope.Trace(kLevelDetailed, "Adding new forward type = %d,\n fwdDestination = %s \n, for a line = %ld",
                int(entry.FwdType), destination.c_str(), long(GetPermLineID()));
    FireAddressState(0, LINEADDRESSSTATE_FORWARD);
  }
}

std::string CQuenfelTSPLine::GetForwardDestination(int which) const {
  if (which < 0 || which > 2) return {};
  std::lock_guard<std::mutex> guard(m_DataLock);
  return ForwardDestinationsOrNone()[size_t(which)];
}

// The caller holds m_DataLock for as long as it uses the reference, because a store may create or
// change the table behind it. The shared empty table lets readers work before anything was stored.
const CQuenfelTSPLine::ForwardDestinations& CQuenfelTSPLine::ForwardDestinationsOrNone() const {
  static const ForwardDestinations kNone;
  return m_ForwardDestinations ? *m_ForwardDestinations : kNone;
}

// The caller holds m_DataLock and passes a slot from 0 to 2, which is not checked here. The table
// is created by the first destination that is not empty; after that, an empty one clears its slot.
void CQuenfelTSPLine::StoreForwardDestination(size_t which, std::string destination) {
  if (!m_ForwardDestinations) {
    if (destination.empty()) return;
    m_ForwardDestinations = std::make_unique<ForwardDestinations>();
  }
  (*m_ForwardDestinations)[which] = std::move(destination);
}
