/*
 * Decodes the server's answers to call requests into typed response bodies. Each constructor lets
 * CTapiResponseWithBody take the message first, then copies fields into m_Body at the offsets
 * named in JyrLayout. Texts, Unicode names, handles and party address blocks go through the shared
 * ctiobj readers, while plain numbers are read directly.
 */
#include "provider/cti/session/CallResponses.h"

#include "provider/cti/session/MessageObjectReaders.h"
#include "provider/cti/wire/messages/CallControlMessages.h"

using namespace ctiobj;

namespace {

// Serves both the conference and the transfer response, reading both with the transfer layout. The
// two messages must therefore agree on the offsets of these three fields; if one changes, it needs
// its own copy routine.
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
  Text(m_Body.CallParkDN, msg, JyrLayout::CallParkResponse::CallParkDN);
  Text(m_Body.CallParkDNPartition, msg, JyrLayout::CallParkResponse::CallParkDNPartition);
}

CTapiResponseCallGetInfo::CTapiResponseCallGetInfo(const JyrMessageView& msg) : CTapiResponseWithBody(msg) {
  using R = JyrLayout::CallGetInfoResponse;
  // A reference, not a copy: the assignments below write straight into m_Body.
  CallGetInfoResult& b = m_Body;
  Text(b.DeviceName, msg, R::DeviceName);
  Text(b.LineDir, msg, R::LineDir);
  Text(b.OriginalParty, msg, R::OriginalParty);
  Text(b.OriginalPartyName, msg, R::OriginalPartyName);
  Text(b.CallingParty, msg, R::CallingParty);
  Text(b.CallingPartyName, msg, R::CallingPartyName);
  Text(b.CalledParty, msg, R::CalledParty);
  Text(b.CalledPartyName, msg, R::CalledPartyName);
  b.dwReason = msg.Dword(R::dwReason);
  b.dwOrigin = msg.Dword(R::dwOrigin);
  b.dwActiveTone = msg.Dword(R::dwActiveTone);
  // The announced size comes from the message and is limited to the buffer before it is stored. If
  // the buffer held 100 bytes, an announced 150 would become 100, and if the message then held
  // just 80 of them, the count would end at 80.
  DWORD size = msg.ByteArrayAt(R::UserData).dwSize;
  b.dwUserDataSize = size <= sizeof b.UserData ? size : DWORD(sizeof b.UserData);
  size_t kept = Bytes(b.UserData, msg, R::UserData);
  // Bytes the message announces but does not hold are not counted.
  if (kept < b.dwUserDataSize) b.dwUserDataSize = DWORD(kept);
  Text(b.LastRedirectingParty, msg, R::LastRedirectingParty);
  Text(b.LastRedirectingPartyName, msg, R::LastRedirectingPartyName);
  // These values, like the Pi fields below, are assigned straight from the DWORD, without the flag
  // helpers that the call events use.
  b.bRemoteInUse = msg.Dword(R::bRemoteInUse);
  b.bPrivacy = msg.Dword(R::bPrivacy);
  Text(b.UnmodifiedCallingParty, msg, R::UnmodifiedCallingParty);
  Text(b.UnmodifiedCalledParty, msg, R::UnmodifiedCalledParty);
  Text(b.UnmodifiedOriginalCalledParty, msg, R::UnmodifiedOriginalCalledParty);
  Text(b.UnmodifiedLastRedirectingParty, msg, R::UnmodifiedLastRedirectingParty);
  b.bCallingPartyPi = msg.Dword(R::bCallingPartyPi);
  b.bCallingPartyNamePi = msg.Dword(R::bCallingPartyNamePi);
  b.bCalledPartyPi = msg.Dword(R::bCalledPartyPi);
  b.bCalledPartyNamePi = msg.Dword(R::bCalledPartyNamePi);
  b.bOriginalCalledPartyPi = msg.Dword(R::bOriginalCalledPartyPi);
  b.bOriginalCalledPartyNamePi = msg.Dword(R::bOriginalCalledPartyNamePi);
  b.bLastRedirectingPartyPi = msg.Dword(R::bLastRedirectingPartyPi);
  b.bLastRedirectingPartyNamePi = msg.Dword(R::bLastRedirectingPartyNamePi);
  // The Unicode names are kept beside the plain ones read above, not in place of them, and their
  // locales follow as separate numbers.
  Unicode(b.unicodeCallingPartyName, msg, R::unicodeCallingPartyName);
  Unicode(b.unicodeCalledPartyName, msg, R::unicodeCalledPartyName);
  Unicode(b.unicodeOriginalCalledPartyName, msg, R::unicodeOriginalCalledPartyName);
  Unicode(b.unicodeLastRedirectingPartyName, msg, R::unicodeLastRedirectingPartyName);
  b.UnicodeCallingPartyLocale = msg.Dword(R::UnicodeCallingPartyLocale);
  b.UnicodeCalledPartyLocale = msg.Dword(R::UnicodeCalledPartyLocale);
  b.UnicodeOriginalCalledPartyLocale = msg.Dword(R::UnicodeOriginalCalledPartyLocale);
  b.UnicodeLastRedirectingPartyLocale = msg.Dword(R::UnicodeLastRedirectingPartyLocale);
  // One reader handles the four party blocks; what differs is the base offset, so target and
  // offset must be changed as a pair.
  CopyPartyDNSIPInfo(b.callingPartyDNInfo, msg, R::callingPartyDNInfo);
  CopyPartyDNSIPInfo(b.calledPartyDNInfo, msg, R::calledPartyDNInfo);
  CopyPartyDNSIPInfo(b.originalCalledPartyDNInfo, msg, R::originalCalledPartyDNInfo);
  CopyPartyDNSIPInfo(b.lastRedirectingPartyDNInfo, msg, R::lastRedirectingPartyDNInfo);
}
