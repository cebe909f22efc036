#include "provider/cti/session/responses/CallResponses.h"

#include "provider/cti/session/routing/MessageObjectReaders.h"
#include "provider/cti/wire/messages/CallControlMessages.h"

using namespace ctiobj;

namespace {

void CopySetupConsult(CtiSetupConsultData& b, const JyrMessageView& msg) {
  using R = JyrLayout::CallSetupTransferResponse;
  b.consultCallHandle = CallHandleAt(msg, R::consultCallHandle);
  Text(b.ConsultCallDN, msg, R::ConsultCallDN);
  Text(b.ConsultCallPartition, msg, R::ConsultCallPartition);
}

}  // namespace

CTapiResponseSetupConference::CTapiResponseSetupConference(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  CopySetupConsult(m_Body, msg);
}

CTapiResponseSetupTransfer::CTapiResponseSetupTransfer(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  CopySetupConsult(m_Body, msg);
}

CTapiResponsePark::CTapiResponsePark(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  TextsAt(msg, JyrLayout::CallParkResponse::CallParkDN, m_Body.CallParkDN, m_Body.CallParkDNPartition);
}

CTapiResponseCallGetInfo::CTapiResponseCallGetInfo(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  using R = JyrLayout::CallGetInfoResponse;
  CallGetInfoResult& b = m_Body;
  // The items of each run lie side by side in the message.
  TextsAt(msg, R::DeviceName, b.DeviceName, b.LineDir, b.OriginalParty, b.OriginalPartyName, b.CallingParty,
          b.CallingPartyName, b.CalledParty, b.CalledPartyName);
  DwordsAt(msg, R::dwReason, b.dwReason, b.dwOrigin, b.dwActiveTone);
  DWORD size = msg.ByteArrayAt(R::UserData).dwSize;
  b.dwUserDataSize = size <= sizeof b.UserData ? size : DWORD(sizeof b.UserData);
  size_t kept = Bytes(b.UserData, msg, R::UserData);
  // Bytes the message announces but does not hold are not counted.
  if (kept < b.dwUserDataSize) b.dwUserDataSize = DWORD(kept);
  TextsAt(msg, R::LastRedirectingParty, b.LastRedirectingParty, b.LastRedirectingPartyName);
  DwordsAt(msg, R::bRemoteInUse, b.bRemoteInUse, b.bPrivacy);
  TextsAt(msg, R::UnmodifiedCallingParty, b.UnmodifiedCallingParty, b.UnmodifiedCalledParty,
          b.UnmodifiedOriginalCalledParty, b.UnmodifiedLastRedirectingParty);
  DwordsAt(msg, R::bCallingPartyPi, b.bCallingPartyPi, b.bCallingPartyNamePi, b.bCalledPartyPi, b.bCalledPartyNamePi,
           b.bOriginalCalledPartyPi, b.bOriginalCalledPartyNamePi, b.bLastRedirectingPartyPi,
           b.bLastRedirectingPartyNamePi);
  Unicode(b.unicodeCallingPartyName, msg, R::unicodeCallingPartyName);
  Unicode(b.unicodeCalledPartyName, msg, R::unicodeCalledPartyName);
  Unicode(b.unicodeOriginalCalledPartyName, msg, R::unicodeOriginalCalledPartyName);
  Unicode(b.unicodeLastRedirectingPartyName, msg, R::unicodeLastRedirectingPartyName);
  DwordsAt(msg, R::UnicodeCallingPartyLocale, b.UnicodeCallingPartyLocale, b.UnicodeCalledPartyLocale,
           b.UnicodeOriginalCalledPartyLocale, b.UnicodeLastRedirectingPartyLocale);
  CopyPartyDNSIPInfo(b.callingPartyDNInfo, msg, R::callingPartyDNInfo);
  CopyPartyDNSIPInfo(b.calledPartyDNInfo, msg, R::calledPartyDNInfo);
  CopyPartyDNSIPInfo(b.originalCalledPartyDNInfo, msg, R::originalCalledPartyDNInfo);
  CopyPartyDNSIPInfo(b.lastRedirectingPartyDNInfo, msg, R::lastRedirectingPartyDNInfo);
}
