#include "provider/cti/session/events/TransferConferenceEventObjects.h"

#include "provider/trace/OVQScope.h"

using namespace ctiobj;

namespace {

DWORD ReadIdleHandles(CtiCallHandle (&dst)[kEndedIdleCallHandleSlots], const JyrMessageView& msg, size_t pos,
                      const char* owner) {
  ArrayRange a = ArrayAt(msg, pos, 8, kEndedIdleCallHandleSlots);
  if (a.announced > kEndedIdleCallHandleSlots && int32_t(a.announced) > 0) {
    OVQScope scope(owner, halvo::trace::kCategoryGeneral);
    scope.Error("%u idle call handles; the first %u are kept", a.announced, unsigned(kEndedIdleCallHandleSlots));
  }
  for (size_t i = 0; i < a.count; ++i) dst[i] = CallHandleAt(msg, a.offset + i * a.elementSize);
  return DWORD(a.count);
}

void ReadConferenceParty(CtiConferencePartyInfo& p, const JyrMessageView& msg, size_t b) {
  TextsAt(msg, b, p.number, p.name);
  Unicode(p.unicodeName, msg, b + 16);
  p.dwUnnamed = msg.Dword(b + 32);
  CopyPartyDNRecord(p.dnInfo, msg, b + 36);
  Text(p.deviceName, msg, b + 48);
}

}  // namespace

void CtiEndedData::Read(const JyrMessageView& msg) {
  lineHandle = LineHandleAt(msg, 32);
  DwordsAt(msg, 40, dwTransactionId, bSuccess, bRemoteInUse);
}

void CtiTransactionReasonData::Read(const JyrMessageView& msg) {
  lineHandle = LineHandleAt(msg, 32);
  DwordsAt(msg, 40, dwTransactionId, dwReason);
}

// The ended head has read itself; the idle calls follow it.
CTapiApiCtiLineCallTransferEndedEvent::CTapiApiCtiLineCallTransferEndedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.dwIdleCallHandleCount =
      ReadIdleHandles(m_Data.IdleCallHandles, msg, 52, "CTapiApiCtiLineCallTransferEndedEvent()");
}

CTapiApiCtiLineCallConferenceEndedEvent::CTapiApiCtiLineCallConferenceEndedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.dwIdleCallHandleCount =
      ReadIdleHandles(d.IdleCallHandles, msg, 52, "CTapiApiCtiLineCallConferenceEndedEvent()");
  ReadConferenceParty(d.controller, msg, 68);
  ReadConferenceParty(d.requestor, msg, 124);
  TextsAt(msg, 180, d.controllerHuntMemberDN, d.controllerHuntMemberPartition, d.requestorHuntMemberDN,
          d.requestorHuntMemberPartition);
}

void CtiTwoCallStartedData::ReadStarted(const JyrMessageView& msg, size_t remoteInUsePos) {
  lineHandle = LineHandleAt(msg, 32);
  dwTransactionId = msg.Dword(40);
  PrimaryGlobalCallHandle = GlobalHandleAt(msg, 60);
  SecondaryGlobalCallHandle = GlobalHandleAt(msg, 68);
  bRemoteInUse = msg.Dword(remoteInUsePos);
  Unicode(unicodeName, msg, remoteInUsePos + 4);
}

CTapiApiCtiLineCallTransferStartedEvent::CTapiApiCtiLineCallTransferStartedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.ReadStarted(msg, 84);
  d.dwWord104 = msg.Dword(104);
  CopyPartyDNSIPInfo(d.controllerDNInfo, msg, 108);
  d.PrimaryCallHandle = CallHandleAt(msg, 128);
  d.SecondaryCallHandle = CallHandleAt(msg, 136);
}

CTapiApiCtiLineCallConferenceStartedEvent::CTapiApiCtiLineCallConferenceStartedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  TextsAt(msg, 44, d.ControllerNumber, d.ControllerName);
  d.PrimaryGlobalCallHandle = GlobalHandleAt(msg, 60);
  d.bRemoteInUse = msg.Dword(84);
  Unicode(d.unicodeName88, msg, 88);
  d.dwWord104 = msg.Dword(104);
  CopyPartyDNRecord(d.dnInfo108, msg, 108);
  TextsAt(msg, 120, d.text120, d.text128);
  d.dwWord136 = msg.Dword(136);
  Unicode(d.unicodeName156, msg, 156);
  d.dwWord172 = msg.Dword(172);
  CopyPartyDNRecord(d.dnInfo176, msg, 176);
  TextsAt(msg, 188, d.text188, d.text196, d.text204, d.text212, d.text220, d.text228);
}

CTapiApiCtiBargeStartedEvent::CTapiApiCtiBargeStartedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.ReadStarted(msg, 76);
  d.dwWord96 = msg.Dword(96);
  CopyPartyDNSIPInfo(d.dnInfo, msg, 100);
}

CTapiApiCtiCBargeStartedEvent::CTapiApiCtiCBargeStartedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwWord40 = msg.Dword(40);
  for (int i = 0; i < 5; ++i) d.words60to76[i] = msg.Dword(60 + 4 * i);
  d.dwWord96 = msg.Dword(96);
  TextsAt(msg, 44, d.ControllerNumber, d.ControllerName);
  Unicode(d.unicodeName80, msg, 80);
  CopyPartyDNSIPInfo(d.dnInfo100, msg, 100);
  TextsAt(msg, 112, d.text112, d.text120);
  Unicode(d.unicodeName128, msg, 128);
  d.dwWord144 = msg.Dword(144);
  CopyPartyDNSIPInfo(d.dnInfo148, msg, 148);
}
