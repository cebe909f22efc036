#include "provider/cti/session/events/LineEventObjects.h"

#include <new>

#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/CallControlMessages.h"
#include "provider/cti/wire/messages/CallRecordingMessages.h"
#include "provider/cti/wire/messages/LineCallMessages.h"
#include "provider/cti/wire/messages/LineOpenMessages.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

// One reader for the line's closed, out-of-service and restoration-failed events.
void CtiLineReasonData::Read(const JyrMessageView& msg) {
  using L = JyrLayout::LineClosedEvent;
  static_assert(JyrLayout::LineOutOfServiceEvent::dwReason == L::dwReason &&
                JyrLayout::LineIntercomSpeeddialRestorationFailedEvent::unnamed40 == L::dwReason);
  lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  dwReason = msg.Dword(L::dwReason);
}

namespace {

void CopyIntercom(CtiIntercomSpeeddialCopy& dst, const JyrMessageView& msg, size_t descriptorPos) {
  using I = JyrLayout::IntercomSpeeddialInfo_t;
  size_t at = RecordAt(msg, descriptorPos, I::FIXED);
  if (at == 0) return;
  TextIfPresent(dst.intercomSpeeddialDN, msg, at + I::intercomSpeeddialDN);
  TextIfPresent(dst.intercomSpeeddialName, msg, at + I::intercomSpeeddialName);
  UnicodeIfPresent(dst.unicodeName, msg, at + I::unicodeName);
}

// The in-service and speed-dial changed events lay their records out alike.
void CopyIntercomEvent(CtiLineIntercomData& d, const JyrMessageView& msg) {
  using L = JyrLayout::LineIntercomSpeeddialChangedEvent;
  using S = JyrLayout::LineInServiceEvent;
  static_assert(S::intercomDBSpeeddialInfo == L::intercomDBSpeeddialInfo &&
                S::intercomCurrSpeeddialInfo == L::intercomCurrSpeeddialInfo &&
                S::bIsIntercomSpeeddialOverridden == L::bIsIntercomSpeeddialOverridden);
  d.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  CopyIntercom(d.configured, msg, L::intercomDBSpeeddialInfo);
  CopyIntercom(d.current, msg, L::intercomCurrSpeeddialInfo);
  d.bIsIntercomSpeeddialOverridden = FlagNonZero(msg, L::bIsIntercomSpeeddialOverridden);
}

}  // namespace

CTapiApiCtiLineInServiceEvent::CTapiApiCtiLineInServiceEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  OVQScope scope("CTapiApiCtiLineInServiceEvent(): ", halvo::trace::kCategoryGeneral);
  CopyIntercomEvent(m_Data, msg);
}

CTapiApiCtiLineIntercomSpeeddialChangedEvent::CTapiApiCtiLineIntercomSpeeddialChangedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  CopyIntercomEvent(m_Data, msg);
}

CTapiCFwdIndicationEvent::CTapiCFwdIndicationEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using F = JyrLayout::ForwardInfo;
  m_Data.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  m_Data.vormelId = m_Data.lineHandle.vormelId;
  // Elements lie 12 bytes apart; only those inside the message are read.
  JYR_Array d = msg.ArrayAt(JyrLayout::LineSetForwardEvent::ForwardInfo);
  size_t count = 0;
  if (d.dwOffset != 0 && int32_t(d.dwElementCount) > 0 && d.dwOffset <= msg.Length()) {
    count = std::min<size_t>(d.dwElementCount, (msg.Length() - d.dwOffset) / F::SIZE);
  }
  if (count == 0) return;
  m_Entries.reset(new CtiForwardIndicationEntry[count]);
  DWORD kept = 0;
  for (size_t i = 0; i < count; ++i) {
    size_t at = d.dwOffset + i * F::SIZE;
    DWORD type = msg.Dword(at + F::FwdType);
    if (type > 5) continue;
    CtiForwardIndicationEntry& e = m_Entries[kept++];
    e.FwdType = type;
    JYR_ByteArray dest = msg.ByteArrayAt(at + F::FwdDestn);
    if (dest.dwSize >= 1 && dest.dwSize <= 32) Text(e.destination, msg, at + F::FwdDestn);
  }
  m_Data.entries = m_Entries.get();
  m_Data.dwEntryCount = kept;
}

CTapiCFwdIndicationEvent::~CTapiCFwdIndicationEvent() = default;

CtiForwardIndicationEntry* CTapiCFwdIndicationEvent::TakeEntries() {
  m_Data.entries = nullptr;
  m_Data.dwEntryCount = 0;
  return m_Entries.release();
}

CTapiApiCtiLineParkStatusEvent::CTapiApiCtiLineParkStatusEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using L = JyrLayout::LineParkStatusEvent;
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.globalCallHandle = GlobalHandleAt(msg, L::globalCallHandle);
  Text(d.dwtransactionId, msg, L::dwtransactionId);
  d.dwLineParkStatus_Enum = msg.Dword(L::dwLineParkStatus_Enum);
  TextsAt(msg, L::ParkSlot, d.ParkSlot, d.ParkSlotPartition, d.ParkedParty, d.ParkedPartyPartition);
  d.Existing = msg.Dword(L::Existing);
}

CTapiApiCtiLineMonitorTerminatedEvent::CTapiApiCtiLineMonitorTerminatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::LineMonitorTerminatedEvent;
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  DwordsAt(msg, L::dwTransactionID, d.dwTransactionID, d.dwCause);
  d.AgentCallHandle = CallHandleAt(msg, L::AgentCallHandle);
  TextsAt(msg, L::AgentNumber, d.AgentNumber, d.AgentPartition);
  Text(d.OrigSuprevisorDeviceName, msg, L::OrigSuprevisorDeviceName);
}

CTapiApiCtiChangeAutoAcceptCallStatusEvent::CTapiApiCtiChangeAutoAcceptCallStatusEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  SetSequenceNumber(0);
  m_Data.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  m_Data.dwAutoAcceptCallStatus = msg.Dword(JyrLayout::LineChangeAutoAcceptCallStatusEvent::dwAutoAcceptCallStatus);
}
