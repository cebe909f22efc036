#include "provider/cti/session/TransferConferenceEventObjects.h"

#include "provider/trace/OVQScope.h"

using namespace ctiobj;

namespace {

DWORD ReadIdleHandles(CtiCallHandle (&dst)[kEndedIdleCallHandleSlots], const JyrMessageView& msg, size_t pos,
                      const char* owner) {
  ArrayRange a = ArrayAt(msg, pos, 8, kEndedIdleCallHandleSlots);
  if (a.announced > kEndedIdleCallHandleSlots && int32_t(a.announced) > 0) {
    OVQScope scope(owner, 1);
    scope.Error("%u idle call handles; the first %u are kept", a.announced, unsigned(kEndedIdleCallHandleSlots));
  }
  for (size_t i = 0; i < a.count; ++i) dst[i] = CallHandleAt(msg, a.offset + i * a.elementSize);
  return DWORD(a.count);
}

void ReadConferenceParty(CtiConferencePartyInfo& p, const JyrMessageView& msg, size_t b) {
  Text(p.number, msg, b);
  Text(p.name, msg, b + 8);
  Unicode(p.unicodeName, msg, b + 16);
  p.dwUnnamed = msg.Dword(b + 32);
  CopyPartyDNRecord(p.dnInfo, msg, b + 36);
  Text(p.deviceName, msg, b + 48);
}

}  // namespace

CTapiApiCtiLineCallConferenceEndedEvent::CTapiApiCtiLineCallConferenceEndedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  d.bSuccess = msg.Dword(44);
  d.bRemoteInUse = msg.Dword(48);
  d.dwIdleCallHandleCount =
      ReadIdleHandles(d.IdleCallHandles, msg, 52, "CTapiApiCtiLineCallConferenceEndedEvent()");
  ReadConferenceParty(d.controller, msg, 68);
  ReadConferenceParty(d.requestor, msg, 124);
  Text(d.controllerHuntMemberDN, msg, 180);
  Text(d.controllerHuntMemberPartition, msg, 188);
  Text(d.requestorHuntMemberDN, msg, 196);
  Text(d.requestorHuntMemberPartition, msg, 204);
}

CTapiApiCtiLineCallTransferStartedEvent::CTapiApiCtiLineCallTransferStartedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  d.PrimaryGlobalCallHandle = GlobalHandleAt(msg, 60);
  d.SecondaryGlobalCallHandle = GlobalHandleAt(msg, 68);
  d.bRemoteInUse = msg.Dword(84);
  Unicode(d.unicodeName, msg, 88);
  d.dwWord104 = msg.Dword(104);
  CopyPartyDNSIPInfo(d.controllerDNInfo, msg, 108);
  d.PrimaryCallHandle = CallHandleAt(msg, 128);
  d.SecondaryCallHandle = CallHandleAt(msg, 136);
}

CTapiApiCtiLineCallTransferEndedEvent::CTapiApiCtiLineCallTransferEndedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  d.bSuccess = msg.Dword(44);
  d.bRemoteInUse = msg.Dword(48);
  d.dwIdleCallHandleCount = ReadIdleHandles(d.IdleCallHandles, msg, 52, "CTapiApiCtiLineCallTransferEndedEvent()");
}

CTapiApiCtiLineCallTransferFailedEvent::CTapiApiCtiLineCallTransferFailedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.lineHandle = LineHandleAt(msg, 32);
  m_Data.dwTransactionId = msg.Dword(40);
  m_Data.dwReason = msg.Dword(44);
}

CTapiApiCtiLineCallConferenceFailedEvent::CTapiApiCtiLineCallConferenceFailedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.lineHandle = LineHandleAt(msg, 32);
  m_Data.dwTransactionId = msg.Dword(40);
  m_Data.dwReason = msg.Dword(44);
}

CTapiApiCtiLineCallConferenceStartedEvent::CTapiApiCtiLineCallConferenceStartedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  Text(d.ControllerNumber, msg, 44);
  Text(d.ControllerName, msg, 52);
  d.PrimaryGlobalCallHandle = GlobalHandleAt(msg, 60);
  d.bRemoteInUse = msg.Dword(84);
  Unicode(d.unicodeName88, msg, 88);
  d.dwWord104 = msg.Dword(104);
  CopyPartyDNRecord(d.dnInfo108, msg, 108);
  Text(d.text120, msg, 120);
  Text(d.text128, msg, 128);
  d.dwWord136 = msg.Dword(136);
  Unicode(d.unicodeName156, msg, 156);
  d.dwWord172 = msg.Dword(172);
  CopyPartyDNRecord(d.dnInfo176, msg, 176);
  Text(d.text188, msg, 188);
  Text(d.text196, msg, 196);
  Text(d.text204, msg, 204);
  Text(d.text212, msg, 212);
  Text(d.text220, msg, 220);
  Text(d.text228, msg, 228);
}

CTapiApiCtiBargeStartedEvent::CTapiApiCtiBargeStartedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  d.PrimaryGlobalCallHandle = GlobalHandleAt(msg, 60);
  d.SecondaryGlobalCallHandle = GlobalHandleAt(msg, 68);
  d.bRemoteInUse = msg.Dword(76);
  Unicode(d.unicodeName, msg, 80);
  d.dwWord96 = msg.Dword(96);
  CopyPartyDNSIPInfo(d.dnInfo, msg, 100);
}

namespace {

void ReadEnded(CtiEndedData& d, const JyrMessageView& msg) {
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwTransactionId = msg.Dword(40);
  d.bSuccess = msg.Dword(44);
  d.bRemoteInUse = msg.Dword(48);
}

}  // namespace

CTapiApiCtiBargeEndedEvent::CTapiApiCtiBargeEndedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  ReadEnded(m_Data, msg);
}

CTapiApiCtiCBargeEndedEvent::CTapiApiCtiCBargeEndedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  ReadEnded(m_Data, msg);
}

CTapiApiCtiCBargeStartedEvent::CTapiApiCtiCBargeStartedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, 32);
  d.dwWord40 = msg.Dword(40);
  for (int i = 0; i < 5; ++i) d.words60to76[i] = msg.Dword(60 + 4 * i);
  d.dwWord96 = msg.Dword(96);
  Text(d.ControllerNumber, msg, 44);
  Text(d.ControllerName, msg, 52);
  Unicode(d.unicodeName80, msg, 80);
  CopyPartyDNSIPInfo(d.dnInfo100, msg, 100);
  Text(d.text112, msg, 112);
  Text(d.text120, msg, 120);
  Unicode(d.unicodeName128, msg, 128);
  d.dwWord144 = msg.Dword(144);
  CopyPartyDNSIPInfo(d.dnInfo148, msg, 148);
}
