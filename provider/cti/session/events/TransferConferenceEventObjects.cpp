#include "provider/cti/session/events/TransferConferenceEventObjects.h"

#include "provider/cti/wire/messages/TransferConferenceEvents.h"
#include "provider/trace/OVQScope.h"

using namespace ctiobj;

namespace {

using TransferEnded = JyrLayout::LineCallTransferEndedEvent;
using ConferenceEnded = JyrLayout::LineCallConferenceEndedEvent;

DWORD ReadIdleHandles(CtiCallHandle (&dst)[kEndedIdleCallHandleSlots], const JyrMessageView& msg, size_t pos,
                      const char* owner) {
  ArrayRange a = ArrayAt(msg, pos, sizeof(CtiCallHandle), kEndedIdleCallHandleSlots);
  if (a.announced > kEndedIdleCallHandleSlots && int32_t(a.announced) > 0) {
    OVQScope scope(OVQScope::Copied{owner}, halvo::trace::kCategoryGeneral);
    scope.Error("%u idle call handles; the first %u are kept", a.announced, unsigned(kEndedIdleCallHandleSlots));
  }
  for (size_t i = 0; i < a.count; ++i) dst[i] = CallHandleAt(msg, a.offset + i * a.elementSize);
  return DWORD(a.count);
}

// A party of the conference's end (controller, requestor) from its number on;
// the requestor's fields lie as the controller's.
namespace ConferenceParty {
using E = ConferenceEnded;
constexpr size_t unicodeName = E::unicodeControllerName - E::controllerNumber,
                 unnamed = E::unnamedWord100 - E::controllerNumber,
                 dnInfo = E::controllerPartyDNInfo - E::controllerNumber,
                 deviceName = E::controllerDeviceName - E::controllerNumber;
static_assert(E::controllerName == E::controllerNumber + sizeof(JYR_ByteArray) &&
              E::requestorName == E::requestorNumber + sizeof(JYR_ByteArray) &&
              E::unicodeRequestorName == E::requestorNumber + unicodeName &&
              E::unnamedWord156 == E::requestorNumber + unnamed &&
              E::requestorPartyDNInfo == E::requestorNumber + dnInfo &&
              E::requestorDeviceName == E::requestorNumber + deviceName);
}  // namespace ConferenceParty

void ReadConferenceParty(CtiConferencePartyInfo& p, const JyrMessageView& msg, size_t b) {
  TextsAt(msg, b, p.number, p.name);
  Unicode(p.unicodeName, msg, b + ConferenceParty::unicodeName);
  p.dwUnnamed = msg.Dword(b + ConferenceParty::unnamed);
  CopyPartyDNRecord(p.dnInfo, msg, b + ConferenceParty::dnInfo);
  Text(p.deviceName, msg, b + ConferenceParty::deviceName);
}

}  // namespace

// One reader for the ends of transfer, conference, barge and cBarge.
void CtiEndedData::Read(const JyrMessageView& msg) {
  using L = TransferEnded;
  static_assert(L::bRemoteInUse == L::dwTransactionId + 8 && ConferenceEnded::bRemoteInUse == L::bRemoteInUse &&
                JyrLayout::BargeEndedEvent::bRemoteInUse == L::bRemoteInUse &&
                JyrLayout::CBargeEndedEvent::bRemoteInUse == L::bRemoteInUse);
  lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  DwordsAt(msg, L::dwTransactionId, dwTransactionId, bSuccess, bRemoteInUse);
}

// One reader for transfer failed and conference failed (one field list).
void CtiTransactionReasonData::Read(const JyrMessageView& msg) {
  using L = JyrLayout::LineCallTransferFailedEvent;
  lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  DwordsAt(msg, L::dwTransactionId, dwTransactionId, dwReason);
}

// The ended head has read itself; the idle calls follow it.
CTapiApiCtiLineCallTransferEndedEvent::CTapiApiCtiLineCallTransferEndedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  m_Data.dwIdleCallHandleCount =
      ReadIdleHandles(m_Data.IdleCallHandles, msg, TransferEnded::IdleCallHandles,
                      "CTapiApiCtiLineCallTransferEndedEvent()");
}

CTapiApiCtiLineCallConferenceEndedEvent::CTapiApiCtiLineCallConferenceEndedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = ConferenceEnded;
  auto& d = m_Data;
  d.dwIdleCallHandleCount =
      ReadIdleHandles(d.IdleCallHandles, msg, L::IdleCallHandles, "CTapiApiCtiLineCallConferenceEndedEvent()");
  ReadConferenceParty(d.controller, msg, L::controllerNumber);
  ReadConferenceParty(d.requestor, msg, L::requestorNumber);
  TextsAt(msg, L::controllerHuntMemberDN, d.controllerHuntMemberDN, d.controllerHuntMemberPartition,
          d.requestorHuntMemberDN, d.requestorHuntMemberPartition);
}

// The transfer's and the barge's start share their head; the Unicode name
// follows the remote-in-use flag in both.
using TransferStarted = JyrLayout::LineCallTransferStartedEvent;
using BargeStarted = JyrLayout::BargeStartedEvent;
static_assert(BargeStarted::dwTransactionId == TransferStarted::dwTransactionId &&
              BargeStarted::PrimaryGlobalCallHandle == TransferStarted::PrimaryGlobalCallHandle &&
              BargeStarted::SecondaryGlobalCallHandle == TransferStarted::SecondaryGlobalCallHandle &&
              TransferStarted::unicodeControllerName == TransferStarted::bRemoteInUse + sizeof(DWORD) &&
              BargeStarted::unnamedUnicode80 == BargeStarted::bRemoteInUse + sizeof(DWORD));

void CtiTwoCallStartedData::ReadStarted(const JyrMessageView& msg, size_t remoteInUsePos) {
  using L = TransferStarted;
  lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  dwTransactionId = msg.Dword(L::dwTransactionId);
  PrimaryGlobalCallHandle = GlobalHandleAt(msg, L::PrimaryGlobalCallHandle);
  SecondaryGlobalCallHandle = GlobalHandleAt(msg, L::SecondaryGlobalCallHandle);
  bRemoteInUse = msg.Dword(remoteInUsePos);
  Unicode(unicodeName, msg, remoteInUsePos + sizeof(DWORD));
}

CTapiApiCtiLineCallTransferStartedEvent::CTapiApiCtiLineCallTransferStartedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = TransferStarted;
  auto& d = m_Data;
  d.ReadStarted(msg, L::bRemoteInUse);
  d.dwWord104 = msg.Dword(L::unnamedWord104);
  CopyPartyDNSIPInfo(d.controllerDNInfo, msg, L::controllerPartyDNInfo);
  d.PrimaryCallHandle = CallHandleAt(msg, L::PrimaryCallHandle);
  d.SecondaryCallHandle = CallHandleAt(msg, L::SecondaryCallHandle);
}

CTapiApiCtiLineCallConferenceStartedEvent::CTapiApiCtiLineCallConferenceStartedEvent(const JyrMessageView& msg)
    : CTapiApiEventOf(msg) {
  using L = JyrLayout::LineCallConferenceStartedEvent;
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.dwTransactionId = msg.Dword(L::dwTransactionId);
  TextsAt(msg, L::ControllerNumber, d.ControllerNumber, d.ControllerName);
  d.PrimaryGlobalCallHandle = GlobalHandleAt(msg, L::PrimaryGlobalCallHandle);
  d.bRemoteInUse = msg.Dword(L::bRemoteInUse);
  Unicode(d.unicodeName88, msg, L::unnamedUnicode88);
  d.dwWord104 = msg.Dword(L::unnamedWord104);
  CopyPartyDNRecord(d.dnInfo108, msg, L::unnamedPartyDN108);
  TextsAt(msg, L::unnamedString120, d.text120, d.text128);
  d.dwWord136 = msg.Dword(L::unnamedWord136);
  Unicode(d.unicodeName156, msg, L::unnamedUnicode156);
  d.dwWord172 = msg.Dword(L::unnamedWord172);
  CopyPartyDNRecord(d.dnInfo176, msg, L::unnamedPartyDN176);
  TextsAt(msg, L::unnamedString188, d.text188, d.text196, d.text204, d.text212, d.text220, d.text228);
}

CTapiApiCtiBargeStartedEvent::CTapiApiCtiBargeStartedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using L = BargeStarted;
  auto& d = m_Data;
  d.ReadStarted(msg, L::bRemoteInUse);
  d.dwWord96 = msg.Dword(L::unnamedWord96);
  CopyPartyDNSIPInfo(d.dnInfo, msg, L::unnamedPartyDN100);
}

CTapiApiCtiCBargeStartedEvent::CTapiApiCtiCBargeStartedEvent(const JyrMessageView& msg) : CTapiApiEventOf(msg) {
  using L = JyrLayout::CBargeStartedEvent;
  auto& d = m_Data;
  d.lineHandle = LineHandleAt(msg, JYR_OFF_EVENT_HANDLE);
  d.dwWord40 = msg.Dword(L::dwTransactionId);
  // The two global call handles and the remote-in-use flag, as five words.
  static_assert(L::bRemoteInUse == L::PrimaryGlobalCallHandle + 4 * sizeof(DWORD));
  for (int i = 0; i < 5; ++i) d.words60to76[i] = msg.Dword(L::PrimaryGlobalCallHandle + sizeof(DWORD) * i);
  d.dwWord96 = msg.Dword(L::unnamedWord96);
  TextsAt(msg, L::ControllerNumber, d.ControllerNumber, d.ControllerName);
  Unicode(d.unicodeName80, msg, L::unnamedUnicode80);
  CopyPartyDNSIPInfo(d.dnInfo100, msg, L::unnamedPartyDN100);
  TextsAt(msg, L::unnamedString112, d.text112, d.text120);
  Unicode(d.unicodeName128, msg, L::unnamedUnicode128);
  d.dwWord144 = msg.Dword(L::unnamedWord144);
  CopyPartyDNSIPInfo(d.dnInfo148, msg, L::unnamedPartyDN148);
}
