#include "provider/cti/session/events/LineEventObjects.h"

#include <new>

#include "provider/cti/wire/SharedStructures.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

void CtiLineReasonData::Read(const JyrMessageView& msg) {
  lineHandle = LineHandleAt(msg, 32);
  dwReason = msg.Dword(40);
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

void CopyIntercomEvent(CtiLineIntercomData& d, const JyrMessageView& msg) {
  d.lineHandle = LineHandleAt(msg, 32);
  CopyIntercom(d.configured, msg, 40);
  CopyIntercom(d.current, msg, 52);
  d.bIsIntercomSpeeddialOverridden = FlagNonZero(msg, 64);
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
  m_Data.lineHandle = LineHandleAt(msg, 32);
  m_Data.vormelId = m_Data.lineHandle.vormelId;
  // Elements lie 12 bytes apart; only those inside the message are read.
  JYR_Array d = msg.ArrayAt(40);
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
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.globalCallHandle = GlobalHandleAt(msg, 40);
  Text(d.dwtransactionId, msg, 48);
  d.dwLineParkStatus_Enum = msg.Dword(56);
  TextsAt(msg, 60, d.ParkSlot, d.ParkSlotPartition, d.ParkedParty, d.ParkedPartyPartition);
  d.Existing = msg.Dword(92);
}

CTapiApiCtiLineMonitorTerminatedEvent::CTapiApiCtiLineMonitorTerminatedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  DwordsAt(msg, 40, d.dwTransactionID, d.dwCause);
  d.AgentCallHandle = CallHandleAt(msg, 64);
  TextsAt(msg, 48, d.AgentNumber, d.AgentPartition);
  Text(d.OrigSuprevisorDeviceName, msg, 72);
}

CTapiApiCtiChangeAutoAcceptCallStatusEvent::CTapiApiCtiChangeAutoAcceptCallStatusEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  SetSequenceNumber(0);
  m_Data.lineHandle = LineHandleAt(msg, 32);
  m_Data.dwAutoAcceptCallStatus = msg.Dword(40);
}
