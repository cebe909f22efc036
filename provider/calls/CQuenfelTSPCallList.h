#pragma once
// The calls of one line: a table of slots (call indexes 0 to 999) that
// creates the line's calls, finds them by index, TAPI handle or CTI handle,
// removes them, and drives them all when the line loses its CTI connection,
// goes out of service or is closed.
//
// The list owns its calls through shared_ptrs and registers each in the
// process's registry of live calls (CallRegistry.h) under the handle TAPI
// knows it by. One recursive lock guards the slots; it is held only for the
// slot work itself: the bulk operations take the calls out under it and
// drive them after releasing it, so no call lock and no TAPI callback is ever
// reached with the list's lock held.
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/base/Types.h"
#include "platform/tapi/Tspi.h"
#include "provider/calls/CGrowableArray.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/cti/wire/CtiHandles.h"

class ICallLine;

// An undelivered LINE_NEWCALL kept by the line: the fields the call list reads.
struct PendingNewCall {
  CtiCallHandle ctiCallHandle;
  HDRVCALL param1 = nullptr;  // the call as handed to TAPI
};

class CQuenfelTSPCallList {
 public:
  static constexpr int32_t kInitialSlots = 3;
  static constexpr int32_t kMaxSlots = 1000;
  static constexpr int32_t kGrowthStep = 5;

  explicit CQuenfelTSPCallList(ICallLine& line);
  // Every call still in the list is cut off: its outstanding requests end,
  // it leaves the registry and its line reference is cleared.
  ~CQuenfelTSPCallList();
  CQuenfelTSPCallList(const CQuenfelTSPCallList&) = delete;
  CQuenfelTSPCallList& operator=(const CQuenfelTSPCallList&) = delete;

  // The line's owner, handed to every new call so a call's operation keeps
  // the line alive while it runs (set once the line is shared-owned).
  void SetLineOwner(std::weak_ptr<ICallLine> owner);

  // Empties every slot and restarts the index rotation; calls left over are
  // cut off (as by the destructor), never leaked or reused. Returns 0.
  LONG Init();
  // A new call in the next free slot after the last one handed out, or null
  // when no slot can be had.
  std::shared_ptr<CQuenfelTSPCall> GetNewCall();
  // Removes and releases the call in the slot (nothing for an empty slot).
  void RemoveCall(CallIndex callIndex);
  // Removes the call only when the slot still holds exactly this call.
  bool RemoveCall(const CQuenfelTSPCall& call);
  // Empties the slot without failing the call's requests (the call leaves the registry).
  void RemoveCallReference(CallIndex callIndex);
  // The call in the slot or null; an index of 1000 or more raises ArrayException 7.
  std::shared_ptr<CQuenfelTSPCall> GetCall(CallIndex callIndex);
  int32_t GetHighestCallIndex() const;
  // The calls in slots 0 to the highest index used, in slot order.
  std::vector<std::shared_ptr<CQuenfelTSPCall>> GetCalls() const;

  // True when hdCall is a live call of this list (one hash probe).
  bool IsValidCallHandle(HDRVCALL hdCall) const;
  // The call with that CTI call handle (both words); its TAPI handle through htCall.
  bool IsValidCtiCallHandle(const CtiCallHandle& handle, HTAPICALL* htCall) const;
  std::shared_ptr<CQuenfelTSPCall> FindCallByCtiCallHandle(const CtiCallHandle& handle) const;
  // The first live call whose CTI call leg id equals the handle's (server id not compared).
  std::shared_ptr<CQuenfelTSPCall> FindCallByCallLegId(const CtiCallHandle& handle) const;

  // Bulk operations; each returns 0.
  LONG SendDisconnectIdleForAllCalls();
  // The closes fake the call's end first, then hand the call to close (the
  // line's close of a call, with the requests it still has).
  using CallCloser = std::function<LONG(CQuenfelTSPCall&)>;
  LONG CloseRemoveAllCalls(const CallCloser& close);
  LONG ClosePendingNewCall(const PendingNewCall& event, const CallCloser& close);
  LONG ClearCtiCallHandlesForAllCalls();

  size_t GetCallCount() const;

 private:
  void CutOff(const std::shared_ptr<CQuenfelTSPCall>& call);
  std::shared_ptr<CQuenfelTSPCall> TakeSlot(int32_t index);
  static void Unregister(const CQuenfelTSPCall& call);

  ICallLine& m_Line;
  const uint32_t m_OwnerId;  // this list's id in the index of live call handles
  std::weak_ptr<ICallLine> m_LineOwner;
  mutable std::recursive_mutex m_Lock;
  CGrowableArray<std::shared_ptr<CQuenfelTSPCall>> m_Call;
  int32_t m_LastNewCallIndex = -1;
};
