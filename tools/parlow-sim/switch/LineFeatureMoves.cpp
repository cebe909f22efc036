/*
 * Moves a call by replacing the leg on one side of it while the other party's leg stays in place.
 * Apply picks the move; Redirect and Park check the requesting line's leg through LineLeg, then
 * LeaveLine idles it and puts a fresh leg there. Park notes the call under its park number in
 * m_parked, and Unpark uses that note to find the call again. The checks come before the first leg
 * changes, so a refused move leaves the calls as they were.
 */
#include "tools/parlow-sim/switch/LineFeatureMoves.h"

namespace parlowsim {

namespace {
constexpr uint32_t kOriginInternalIn = 1;
constexpr uint32_t kOriginExternalIn = 3;
}  // namespace

uint32_t LineFeatureMoves::Apply(const CallMove& move, ModelOutput* out, uint32_t* legId) {
  switch (move.kind) {
    case CallMove::Kind::Redirect: return Redirect(move, out);
    case CallMove::Kind::Park: return Park(move, out);
    case CallMove::Kind::Unpark: return Unpark(move, out, legId);
  }
  return kCtiIllegalHandle;
}

// Besides looking the leg up, this ties it to the line: a leg at a far end or with another number
// counts as not found, so one line cannot move another line's leg.
CallModel::Call* LineFeatureMoves::LineLeg(uint32_t lineId, uint32_t legId, int* side) {
  CallModel::Line* line = m_calls.OpenLineById(lineId);
  if (line == nullptr) return nullptr;
  CallModel::Call* call = m_calls.FindLeg(legId, side);
  if (call == nullptr || call->legs[*side].farEnd || call->legs[*side].number != line->number) return nullptr;
  return call;
}

// The leg is reset in place, so farEnd, origin and the rest start from their defaults again.
CallModel::Leg& LineFeatureMoves::NewLeg(CallModel::Call& call, int side, const std::string& number, uint32_t state) {
  CallModel::Leg& leg = call.legs[side];
  leg = CallModel::Leg{};
  leg.legId = m_calls.m_nextLegId++;
  leg.number = number;
  leg.state = state;
  return leg;
}

CallModel::Leg& LineFeatureMoves::LeaveLine(CallModel::Call& call, int side, const std::string& number, uint32_t state,
                                            ModelOutput* out) {
  // Going idle has to be reported before NewLeg overwrites the old leg and its id.
  m_calls.SetState(call, side, kStateIdle, 0, out);
  return NewLeg(call, side, number, state);
}

uint32_t LineFeatureMoves::Redirect(const CallMove& move, ModelOutput* out) {
  int side = 0;
  CallModel::Call* call = LineLeg(move.lineId, move.legId, &side);
  if (call == nullptr) return kCtiIllegalHandle;
  if (move.number.empty()) return kCtiInvalidAddress;
  // The line's leg leaves; a new leg stands for the destination on the same side.
  CallModel::Leg& moved = LeaveLine(*call, side, move.number, kStateOffering, out);
  if (m_calls.IsLine(move.number)) {
    moved.origin = kOriginInternalIn;
    m_calls.Emit(*call, side, CallModel::Report::NewCall, out);
    m_calls.SetState(*call, side, kStateOffering, 0, out);
  } else {
    moved.farEnd = true;
  }
  CallModel::Leg& other = call->legs[1 - side];
  if (!other.gone && !other.number.empty() && !other.farEnd && other.state != kStateRingback) {
    m_calls.SetState(*call, 1 - side, kStateRingback, 0, out);
  }
  // This may drop the call, so it stays the last use of call.
  m_calls.EraseIfDone(call->globalId);
  return 0;
}

uint32_t LineFeatureMoves::Park(const CallMove& move, ModelOutput* out) {
  int side = 0;
  CallModel::Call* call = LineLeg(move.lineId, move.legId, &side);
  if (call == nullptr) return kCtiIllegalHandle;
  if (move.number.empty() || m_parked.count(move.number) != 0) return kCtiInvalidAddress;
  // The call waits at the park number, held there for the other party.
  CallModel::Leg& parked = LeaveLine(*call, side, move.number, kStateOnHold, out);
  // Marked as a far end, the leg is no longer found by LineLeg, so no line can redirect or park
  // it.
  parked.farEnd = true;
  m_parked[move.number] = {call->globalId, side};
  return 0;
}

uint32_t LineFeatureMoves::Unpark(const CallMove& move, ModelOutput* out, uint32_t* legId) {
  CallModel::Line* line = m_calls.OpenLineById(move.lineId);
  if (line == nullptr) return kCtiIllegalHandle;
  auto it = m_parked.find(move.number);
  if (it == m_parked.end()) return kCtiInvalidAddress;
  // The new id becomes the map key, so 0 or one in use is refused while the parked entry is still
  // intact.
  if (move.globalId == 0 || m_calls.m_calls.count(move.globalId) != 0) return kCtiUnknownGlobalCallHandle;
  const Parked parked = it->second;
  auto found = m_calls.m_calls.find(parked.globalId);
  m_parked.erase(it);
  // The other party left while the call was parked: nothing to unpark.
  if (found == m_calls.m_calls.end()) return kCtiInvalidAddress;
  // The unparking line knows the call by the global call handle it gave.
  CallModel::Call call = found->second;
  // The call is re-keyed: parked under global id 5 and unparked with 9, it is copied, erased at 5
  // and stored at 9; moved refers to the stored copy.
  m_calls.m_calls.erase(found);
  call.globalId = move.globalId;
  CallModel::Call& moved = m_calls.m_calls[move.globalId] = call;
  CallModel::Leg& leg = NewLeg(moved, parked.side, line->number, kStateConnected);
  leg.origin = kOriginExternalIn;
  if (legId != nullptr) *legId = leg.legId;
  m_calls.Emit(moved, parked.side, CallModel::Report::NewCall, out);
  m_calls.SetState(moved, parked.side, kStateConnected, 0, out);
  CallModel::Leg& other = moved.legs[1 - parked.side];
  if (!other.gone && !other.number.empty() && !other.farEnd) {
    m_calls.SetState(moved, 1 - parked.side, kStateConnected, 0, out);
  } else if (other.farEnd) {
    other.state = kStateConnected;
  }
  return 0;
}

}  // namespace parlowsim
