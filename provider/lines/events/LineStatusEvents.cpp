// A line's status, feature and pseudo-call events (event thread): ringing,
// the intercom speed dial, the end of a monitoring session, park status on a
// call park number and pickup alerts on a pickup-group line; with the copy
// of the line data its capabilities report.
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "platform/tapi/LineErr.h"
#include "platform/tapi/LineModes.h"
#include "platform/tapi/LineStates.h"
#include "provider/calls/CQuenfelTSPCall.h"
#include "provider/calls/CQuenfelTSPCallList.h"
#include "provider/cti/session/builders/LineRequests.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/port/ICtiRequestPort.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/wire/JyrCallStates.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/lines/CQuenfelTSPLine.h"
#include "provider/lines/ILineProvider.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace {

// Device-specific status-message flags the application chose.
constexpr DWORD kNotifySpeedDialChanged = 0x10;
// Without this flag ParkStatusEvent returns at once, so no pseudo call is created for a park
// transaction.
constexpr DWORD kNotifyParkStatus = 0x80;
// Without this flag the end of a monitoring session is only traced, not reported to the
// application.
constexpr DWORD kNotifyMonitorTerminated = 0x200;
// Pseudo-call states: LINECALLSTATE_UNKNOWN with the provider's mark.
constexpr DWORD kParkStatusCallState = 0x08008000;
// The mark 0x10000000 combined with LINECALLSTATE_UNKNOWN, 0x00008000.
constexpr DWORD kPickupAlertCallState = 0x10008000;
// The mark alone, without the TAPI state bit: this is what the pseudo call keeps as its CTI state.
constexpr DWORD kPickupAlertCtiState = 0x10000000;

// Park statuses that end a park transaction.
bool EndsParkTransaction(DWORD status) { return status == 4 || status == 5 || status == 6; }

// Copies at most N - 1 characters and clears the rest, so the result is terminated even if the
// source is not. With N = 8, the text 1234567890 becomes 1234567 and one zero byte.
template <size_t N>
void CopyText(char (&to)[N], const char* from, size_t fromSize) {
  const size_t n = strnlen(from, std::min(fromSize, N - 1));
  std::memcpy(to, from, n);
  std::memset(to + n, 0, N - n);
}
// The same for wide text. The limit fromChars counts characters, not bytes, so callers divide the
// size of the field by that of char16_t.
template <size_t N>
void CopyText(char16_t (&to)[N], const char16_t* from, size_t fromChars) {
  size_t n = 0;
  while (n + 1 < N && n < fromChars && from[n] != 0) ++n;
  std::memcpy(to, from, n * sizeof(char16_t));
  std::memset(to + n, 0, (N - n) * sizeof(char16_t));
}

// Brings the server's fixed fields into the form the line stores. Every text comes out terminated
// and padded with zeros, which SameSpeedDial relies on for the Unicode name.
IntercomSpeeddialInfo_t FromEvent(const CtiIntercomSpeeddialCopy& copy) {
  IntercomSpeeddialInfo_t info;
  CopyText(info.intercomSpeeddialDN, copy.intercomSpeeddialDN, sizeof(copy.intercomSpeeddialDN));
  CopyText(info.intercomSpeeddialName, copy.intercomSpeeddialName, sizeof(copy.intercomSpeeddialName));
  CopyText(info.unicodeName, copy.unicodeName, sizeof(copy.unicodeName) / sizeof(char16_t));
  return info;
}

// Compares texts only up to their terminators, so leftover bytes behind them do not count as a
// change. The Unicode names have no length limit here and must be terminated.
bool SameSpeedDial(const IntercomSpeeddialInfo_t& a, const IntercomSpeeddialInfo_t& b) {
  return std::strncmp(a.intercomSpeeddialDN, b.intercomSpeeddialDN, sizeof(a.intercomSpeeddialDN)) == 0 &&
         std::strncmp(a.intercomSpeeddialName, b.intercomSpeeddialName, sizeof(a.intercomSpeeddialName)) == 0 &&
         std::u16string_view(a.unicodeName) == std::u16string_view(b.unicodeName);
}

}  // namespace

// ---- the line data its capabilities report ----

void CQuenfelTSPLine::GetLineCapsData(LineCapsData* out) const {
  // Held for the whole copy, so that the texts and the three speed-dial values come from the same
  // moment and not from the middle of an event's update.
  std::lock_guard<std::mutex> guard(m_DataLock);
  m_LinePartition.CopyTo(out->partition);
  out->lineRecordValueA = m_LineRecordValueA.load();
  out->lineRecordValueB = m_LineRecordValueB.load();
  out->maxCalls = m_MaxNumCalls.load();
  out->busyTrigger = m_BusyTrigger.load();
  m_LineText.CopyTo(out->lineText);
  m_LineTextUnicode.CopyTo(out->lineTextUnicode);
  m_VoiceMailPilotDN.CopyTo(out->voiceMailPilotDN);
  m_LineRecordTextC.CopyTo(out->lineRecordTextC);
  m_LineRecordTextD.CopyTo(out->lineRecordTextD);
  out->speedDialOverridden = m_IntercomSpeeddialOverridden;
  out->speedDialDb = IntercomDb();
  out->speedDialCurr = IntercomCurr();
}

// True only if every bit of the mask is set: with the bits 0x1 set, a mask of 0x3 yields false.
// Without a provider the answer is false.
bool CQuenfelTSPLine::IsBlockDynamicDevCapsDataSet(DWORD mask) const {
  ILineProvider* provider = GetProvider();
  return provider != nullptr && (provider->GetBlockDynamicDevCapsData() & mask) == mask;
}

void CQuenfelTSPLine::SetAppIntercomSpeeddial(const IntercomSpeeddialInfo_t& info) {
  std::lock_guard<std::mutex> guard(m_DataLock);
  // Storing an empty setting on a line that has no intercom record does nothing, so clearing does
  // not allocate one. When a record exists, the empty value overwrites the old setting.
  if (m_Intercom || !SameSpeedDial(info, IntercomSpeeddialInfo_t())) IntercomRecord().app = info;
}

// Returns a copy, because a reference into the record would outlive the lock.
IntercomSpeeddialInfo_t CQuenfelTSPLine::GetAppIntercomSpeeddial() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return IntercomApp();
}

namespace {
// One shared empty value that stands in for the settings of a line without an intercom record, so
// the getters below can return a reference in either case.
const IntercomSpeeddialInfo_t& NoSpeedDial() {
  static const IntercomSpeeddialInfo_t none;
  return none;
}
}  // namespace

// This getter and the two after it do not lock: the caller must hold m_DataLock for as long as it
// uses the reference. Taking the lock here would deadlock, since their callers already hold it and
// the mutex is not recursive.
const IntercomSpeeddialInfo_t& CQuenfelTSPLine::IntercomDb() const { return m_Intercom ? m_Intercom->db : NoSpeedDial(); }
const IntercomSpeeddialInfo_t& CQuenfelTSPLine::IntercomCurr() const {
  return m_Intercom ? m_Intercom->curr : NoSpeedDial();
}
const IntercomSpeeddialInfo_t& CQuenfelTSPLine::IntercomApp() const { return m_Intercom ? m_Intercom->app : NoSpeedDial(); }

// Creates the record on first write, so a line without intercom settings carries none. The caller
// must hold m_DataLock.
CQuenfelTSPLine::IntercomSpeeddials& CQuenfelTSPLine::IntercomRecord() {
  if (!m_Intercom) m_Intercom = std::make_unique<IntercomSpeeddials>();
  return *m_Intercom;
}

// ---- ringing ----

LONG CQuenfelTSPLine::RingEvent(const CtiCallHandle& handle) {
  OVQScope scope("CQuenfelTSPLine::RingEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = FindCallBySCMHandle(handle);
  if (call == nullptr) {
    scope.Error("Did not find call leg id 0x%08X", handle.callLegId);
    return 0;
  }
  const DWORD state = call->GetCtiCallState();
  // A ring that arrives once the call has moved on, say after it was answered, is dropped and does
  // not raise the count.
  if (state != JyrCallState::Offering && state != JyrCallState::Accepted) return 0;
  // The first ring of a call is reported with count 0.
  FireRing(0, call->GetRingCount());
  // Raised after the report, so the second ring is reported with 1.
  call->IncrementRingCount();
  return 0;
}

// ---- intercom speed dial ----

LONG CQuenfelTSPLine::LineIntercomSpeeddialChangedEvent(const CtiLineIntercomData& event) {
  OVQScope scope("CQuenfelTSPLine::LineIntercomSpeeddialChangedEvent()", kCategoryGeneral);
  const IntercomSpeeddialInfo_t db = FromEvent(event.configured);
  const IntercomSpeeddialInfo_t curr = FromEvent(event.current);
  const bool overridden = event.bIsIntercomSpeeddialOverridden != 0;
  bool changed = false;
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (overridden != m_IntercomSpeeddialOverridden) {
      m_IntercomSpeeddialOverridden = overridden;
      scope.Trace(kLevelDetailed, "Intercom setting flag changed to %d", int(overridden));
      changed = true;
    }
    // The comparison goes through the read-only getter first, so an empty setting on a line
    // without a record matches and no record is created.
    if (!SameSpeedDial(db, IntercomDb())) {
      IntercomRecord().db = db;
      scope.Trace(kLevelDetailed, "Intercom DB setting changed");
      changed = true;
    }
    if (!SameSpeedDial(curr, IntercomCurr())) {
      IntercomRecord().curr = curr;
      scope.Trace(kLevelDetailed, "Intercom Curr setting changed");
      changed = true;
    }
    if (changed) NoteCapsChanged();
  }
  // Sent after the lock is released, so that m_DataLock is not held while the application is
  // notified. The last argument is 0 for a changed setting and 1 for a failed restoration.
  if (changed && IsDevSpecificMsgsFlagOn(kNotifySpeedDialChanged)) {
    scope.Trace(kLevelDetailed, "Intercom setting changed, fire LineDevSpecific event");
    FireDevSpecific(kLineDevSpecificLineInfoChanged, 1, 0);
  }
  return 0;
}

LONG CQuenfelTSPLine::LineIntercomSpeeddialRestorationFailedEvent() {
  if (IsDevSpecificMsgsFlagOn(kNotifySpeedDialChanged)) FireDevSpecific(kLineDevSpecificLineInfoChanged, 1, 1);
  return 0;
}

namespace {

// The provider's restoration of the application's speed dial after a lost
// connection. Its success shows in the server's next speed-dial event; a
// refusal, or no answer, forgets the setting and tells the application when
// it asked for speed-dial changes.
class SpeeddialRestorationCompletion : public ICtiCompletion {
 public:
  // Holds the line weakly: a pending request does not keep a closed line alive, and an answer that
  // arrives after the line is gone has no effect.
  explicit SpeeddialRestorationCompletion(std::weak_ptr<CQuenfelTSPLine> line) : m_Line(std::move(line)) {}
  void Succeeded(std::unique_ptr<CTapiApiObject>) override {}
  // The setting is cleared before the application is told, so a query prompted by the message no
  // longer finds it. The error code is not used.
  void Failed(DWORD) override {
    if (std::shared_ptr<CQuenfelTSPLine> line = m_Line.lock()) {
      line->SetAppIntercomSpeeddial(IntercomSpeeddialInfo_t());
      line->LineIntercomSpeeddialRestorationFailedEvent();
    }
  }
  void Abandoned(CtiAbandonReason) override { Failed(0); }

 private:
  std::weak_ptr<CQuenfelTSPLine> m_Line;
};

}  // namespace

// True means only that the request left; the outcome comes later through the completion. On false
// the caller reports the failure itself.
bool CQuenfelTSPLine::RestoreAppIntercomSpeeddial(const IntercomSpeeddialInfo_t& own) {
  OVQScope scope("CQuenfelTSPLine::RestoreAppIntercomSpeeddial()", kCategoryGeneral);
  CtiRequest message;
  const DWORD built = BuildLineChangeIntercomSpeeddialRequest(GetCtiLineHandle(), own, 1, &message);
  ICtiRequestPort* port = RequestPort();
  if (built != 0 || port == nullptr) return false;
  // The request is moved into the port and the completion handed over with it, so neither can be
  // used here afterwards.
  const DWORD sent = port->Send(std::move(message), std::make_unique<SpeeddialRestorationCompletion>(weak_from_this()));
  if (sent != 0) scope.Error("CtiLineChangeIntercomSpeeddialRequest() return 0x%08X", sent);
  return sent == 0;
}

// Brings the line back into service in a fixed order: the service state, the speed dial from the
// event, the application's own setting if the connection had been lost, and last a request for the
// line's information.
void CQuenfelTSPLine::InServiceIntercomRefresh(const CtiLineIntercomData& event) {
  OVQScope scope("CQuenfelTSPLine::LineInServiceEvent()", kCategoryGeneral);
  SetInService(true);
  SendInService();
  const IntercomSpeeddialInfo_t db = FromEvent(event.configured);
  const IntercomSpeeddialInfo_t curr = FromEvent(event.current);
  const bool overridden = event.bIsIntercomSpeeddialOverridden != 0;
  bool changed = false;
  IntercomSpeeddialInfo_t own;
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    // One difference is enough to replace all three values together, so the stored set matches
    // this event as a whole.
    if (!SameSpeedDial(db, IntercomDb()) || !SameSpeedDial(curr, IntercomCurr()) ||
        overridden != m_IntercomSpeeddialOverridden) {
      IntercomRecord().db = db;
      IntercomRecord().curr = curr;
      m_IntercomSpeeddialOverridden = overridden;
      changed = true;
      NoteCapsChanged();
    }
    // Copied under the lock because it is used below without it; RestoreAppIntercomSpeeddial may
    // take its time with the port and must not hold up other users of the data.
    own = IntercomApp();
  }
  const bool notify = IsDevSpecificMsgsFlagOn(kNotifySpeedDialChanged);
  if (changed && notify) FireDevSpecific(kLineDevSpecificLineInfoChanged, 1, 0);
  // Reads and clears the mark in one step, so one lost connection leads to one restoration
  // attempt, and a later return to service without a loss sends none.
  if (m_LostCtiConnectionPreviously.exchange(false)) {
    scope.Trace(kLevelDetailed, "lost CTI connection previously");
    // An empty number means that the application has no setting of its own to restore.
    if (own.intercomSpeeddialDN[0] != '\0') {
      scope.Trace(kLevelDetailed, "recover own speeddial setting");
      // The provider's own request: no TAPI request waits on it.
      if (!RestoreAppIntercomSpeeddial(own) && notify) {
        scope.Trace(kLevelDetailed, "Intercom speeddial restoration failed");
        FireDevSpecific(kLineDevSpecificLineInfoChanged, 1, 1);
      }
    }
  }
  if (ILineProvider* provider = GetProvider()) {
    // Queued rather than sent from here, so the request leaves on the worker thread while the
    // event thread goes on.
    provider->QueueWorkerRequest(std::make_unique<CTapiApiInternalGetLineInfoRequest>(m_TAPIPermanentLineID));
  }
}

// ---- monitoring ----

void CQuenfelTSPLine::LineMonitorTerminatedEvent(const CtiLineMonitorTerminatedData& event) {
  OVQScope scope("CQuenfelTSPLine::LineMonitorTerminatedEvent()", kCategoryGeneral);
  if (!IsDevSpecificMsgsFlagOn(kNotifyMonitorTerminated)) {
    scope.Error("SetStatus Message for reporting Terminated Event is not set - ignore Monitor Termianted Event");
    return;
  }
  // The transaction id tells the application which monitoring session ended; the cause follows as
  // a provider error code.
  FireDevSpecific(kLineDevSpecificMonitorTerminated, event.dwTransactionID,
                  MapCtiCauseCodetoTspErrorCode(event.dwCause, 0));
}

// ---- park status and pickup alerts: pseudo calls ----

LONG CQuenfelTSPLine::ParkStatusEvent(const CtiLineParkStatusData& event) {
  OVQScope scope("CQuenfelTSPLine::ParkStatusEvent()", kCategoryGeneral);
  if (!IsDevSpecificMsgsFlagOn(kNotifyParkStatus)) {
    scope.Trace(kLevelDetailed, "Filtering for Parkstatus Events is OFF");
    return 0;
  }
  // The length is bounded by the field because an id that fills it has no terminator.
  const std::string id(event.dwtransactionId, strnlen(event.dwtransactionId, sizeof(event.dwtransactionId)));
  std::shared_ptr<CQuenfelTSPCall> call;
  {
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (m_ParkTransactionCallMap) {
      auto it = m_ParkTransactionCallMap->find(id);
      if (it != m_ParkTransactionCallMap->end()) {
        // The map holds weak references, so an entry does not keep its call alive; from here on
        // the local pointer does.
        call = it->second.lock();
        // TAPI closed the pseudo call meanwhile: the transaction starts afresh.
        if (call == nullptr) m_ParkTransactionCallMap->erase(it);
      }
    }
  }
  if (call == nullptr) {
    call = m_CallList->GetNewCall();
    if (call == nullptr) {
      // The call list is full: the status is dropped, the line stays open.
      scope.Error("Unable to allocate call for park transaction");
      return 0;
    }
    call->SetCallPresentable(true);
    call->SetCtiGlobalCallHandle(event.globalCallHandle);
    {
      std::lock_guard<std::mutex> guard(m_DataLock);
      // The lock is taken anew because it was not held while the call was created. The entry is
      // set before the call is announced, so the transaction can already be found by then.
      if (!m_ParkTransactionCallMap) m_ParkTransactionCallMap = std::make_unique<ParkTransactions>();
      (*m_ParkTransactionCallMap)[id] = call;
    }
    // Traced as an error only when the announcement failed and the call has no TAPI handle either.
    // The method goes on in both cases, so the entry is still cleaned up by a final status.
    if (!FireNewCall(*call) && call->GetHtCall() == nullptr) scope.Error("TapiSrv could not handle new call");
  }
  call->FireCallState(kParkStatusCallState, event.dwLineParkStatus_Enum, 0);
  if (EndsParkTransaction(event.dwLineParkStatus_Enum)) {
    // Idle follows the park state, so the application sees the final status before the call ends.
    call->FireCallState(LINECALLSTATE_IDLE, 0, 0);
    std::lock_guard<std::mutex> guard(m_DataLock);
    if (m_ParkTransactionCallMap) m_ParkTransactionCallMap->erase(id);
  }
  call->UpdateTspCallInfo();
  scope.Trace(kLevelDetailed, "GCID=0x%08X status=%u ParkSlot=%.48s ParkedParty=%.48s transactionId=%s",
              event.globalCallHandle.callId, event.dwLineParkStatus_Enum, event.ParkSlot, event.ParkedParty,
              id.c_str());
  return 0;
}

// Counts map entries, including one whose pseudo call has already gone: such an entry stays until
// the next reported status for its id.
size_t CQuenfelTSPLine::GetParkTransactionCount() const {
  std::lock_guard<std::mutex> guard(m_DataLock);
  return m_ParkTransactionCallMap ? m_ParkTransactionCallMap->size() : 0;
}

// Each alert gets a pseudo call of its own; unlike park status there is no map, so a second alert
// for the same global call is not joined to the first.
LONG CQuenfelTSPLine::PickupAlertEvent(const CtiCallPickupAlertData& event) {
  OVQScope scope("CQuenfelTSPLine::PickupAlertEvent()", kCategoryGeneral);
  std::shared_ptr<CQuenfelTSPCall> call = m_CallList->GetNewCall();
  if (call == nullptr) {
    scope.Error("Unable to allocate call for pickup alert");
    // With no free call the alert is dropped, and 0 is returned as on success.
    return 0;
  }
  call->SetCallPresentable(true);
  call->SetCtiGlobalCallHandle(event.GlobalCallHandle);
  if (!FireNewCall(*call) && call->GetHtCall() == nullptr) scope.Error("TapiSrv could not handle App new call");
  call->FireCallState(kPickupAlertCallState, 0, 0);
  // Set after the state is fired and before the information update, so the update runs with the
  // alert's state in place.
  call->SetCtiCallState(kPickupAlertCtiState);
  call->UpdateTspCallInfo();
  return 0;
}
