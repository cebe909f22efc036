// What the CTI call events carry beyond the parties' numbers and names.
#include "provider/calls/CTspCallInfo.h"
#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/EventCopyHelpers.h"

namespace {
constexpr DWORD kCalling = 1, kCalled = 2, kOthers = 4;
}  // namespace

void CTspCallInfo::TakeCtiPartyBlock(const CtiPartyBlock& p, DWORD which) {
  Touch();
  if ((which & kCalling) != 0) {
    SetCtiCallingPartyNameUnicode(p.unicodeNames[0]);
    SetCtiCallingPartyNameLocale(p.locales[0]);
    SetCtiCallingPartyDNSIPInfo(p.dnInfo[0].sip);
    SetCtiCallingPartyNumberType(p.dnInfo[0].dwNumberType);
    SetCtiCallingPartyPI(p.presentation[0]);
    SetCtiCallingPartyNamePI(p.presentation[1]);
  }
  if ((which & kCalled) != 0) {
    SetCtiCalledPartyNameUnicode(p.unicodeNames[1]);
    SetCtiCalledPartyNameLocale(p.locales[1]);
    SetCtiCalledPartyDNSIPInfo(p.dnInfo[1].sip);
    SetCtiCalledPartyNumberType(p.dnInfo[1].dwNumberType);
    SetCtiCalledPartyPI(p.presentation[2]);
    SetCtiCalledPartyNamePI(p.presentation[3]);
  }
  if ((which & kOthers) != 0) {
    SetCtiOriginalCalledPartyNameUnicode(p.unicodeNames[2]);
    SetCtiOriginalCalledPartyNameLocale(p.locales[2]);
    SetCTIOriginalCalledPartyDNSIPInfo(p.dnInfo[2].sip);
    SetCtiOriginalCalledPartyNumberType(p.dnInfo[2].dwNumberType);
    SetCtiOriginalCalledPartyPI(p.presentation[4]);
    CtiOriginalCalledPartyNamePI = p.presentation[5];
    SetCtiLastRedirectingPartyNameUnicode(p.unicodeNames[3]);
    SetCtiLastRedirectingPartyNameLocale(p.locales[3]);
    SetCTILastRedirectingPartyDNSIPInfo(p.dnInfo[3].sip);
    SetCtiLastRedirectingPartyNumberType(p.dnInfo[3].dwNumberType);
    SetCtiLastRedirectingPartyPI(p.presentation[6]);
    CtiLastRedirectingPartyNamePI = p.presentation[7];
    SetCtiUnmodifiedLastRedirectingParty(p.unmodified[3]);
  }
}

void CTspCallInfo::Update(const CtiCallOfferData& offer) {
  Touch();
  TakeCtiPartyBlock(offer.parties, kCalling | kCalled | kOthers);
  m_FarEndEndpointType = offer.dwEndpointType;
  SetCallingPartyIpAddr(offer.dwCallingPartyIpAddr);
  SetCtiFarEndIPv6Address(offer.IPv6Address);
  SetCtiFarEndIPAddressingMode(offer.dwIPv6AddressingMode);
  SetCtiUniqueCallRefID(offer.UniqueCallRefID);
}

void CTspCallInfo::Update(const CtiNewCallEventData& event) {
  Touch();
  Update(static_cast<const CtiCallOfferData&>(event));
  // The low two bits say which side of an intercom call this is.
  m_CallAttributeType = event.dwCallAttributeType & 0x3;
  m_CtiCallAttributeBitMask = event.dwCallAttributeType;
  SetCtiGlobalizedCallingPartyNumber(event.GlobalizedCallingParty);
}

void CTspCallInfo::Update(const CtiPartyInfoChangedData& event) {
  Touch();
  const DWORD which = (event.bCallingPartyChanged != 0 ? kCalling : 0) | (event.bCalledPartyChanged != 0 ? kCalled : 0);
  TakeCtiPartyBlock(event.parties, which);
  m_FarEndEndpointType = event.dwEndpointType;
  SetCtiGlobalizedCallingPartyNumber(event.globalizedCallingPartyNumber);
  m_CtiCallAttributeBitMask = event.CallAttributeType;
}

void CTspCallInfo::Update(const CtiCallEventDataOf<CtiSecurityStatusFields>& event) {
  Touch();
  SetCtiCallSecurityStatus(event.dwOverallCallSecurityStatus);
}

void CTspCallInfo::Update(const CtiCallEventDataOf<CtiCallAttributeFields>& event) {
  Touch();
  CallAttributeInfo info;
  info.AttType = event.dwCallAttributeType;
  // Read no further than the event's own fields.
  CopyCString(info.DeviceName, sizeof info.DeviceName, event.DeviceName, sizeof event.DeviceName);
  CopyCString(info.DN, sizeof info.DN, event.Address, sizeof event.Address);
  CopyCString(info.Partition, sizeof info.Partition, event.Partition, sizeof event.Partition);
  info.transID = event.TransactionID;
  info.ToneDir = event.ToneDir;
  SetCTICallAttributeInfo(info);
}
