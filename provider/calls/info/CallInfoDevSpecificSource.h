#pragma once
// The values a call's LINECALLINFO device-specific part is written from: the
// TAPI side of the call's information, seen through pointers into the
// record. Texts are NUL-terminated (null counts as empty); the record's
// setters guarantee the terminator within each field.
#include <cstdint>

#include "platform/base/Types.h"
#include "provider/foundation/SRTPKeyInfo.h"

namespace halvo::calls {

// Parties in the order of the device-specific part.
enum PartyIndex : int { kCaller = 0, kCalled, kConnected, kRedirection, kRedirecting, kPartyCount };

struct UnicodePartyName {
  const char16_t* name = nullptr;
  DWORD locale = 1;
};

struct SipUrlView {
  const char* user = nullptr;
  const char* host = nullptr;
  DWORD port = 0;
  DWORD transportType = 0;
  DWORD urlType = 0;  // 0: no URL
};

struct CallAttributeView {
  DWORD type = 0xFFFFFFFF;  // 0xFFFFFFFF: slot empty
  const char* dn = nullptr;
  const char* partition = nullptr;
  const char* deviceName = nullptr;
  DWORD transactionId = 0;
  DWORD toneDirection = 0;
};

struct CallInfoDevSpecificSource {
  DWORD blockMask = 0;  // the provider's BlockDynamicData setting for the call

  // 6.0
  UnicodePartyName names[kPartyCount];

  // 7.0
  DWORD dscp = 0;
  // SRTP: with a status other than 0 no keys are held and the directions
  // report only that they were announced.
  DWORD srtpStatus = 3;
  bool srtpTransmissionSet = false;
  bool srtpReceptionSet = false;
  const SRTPKeyInfoPair* keys = nullptr;  // the TAPI key pair; null: no key store
  const char* partitions[kPartyCount] = {};
  DWORD extendedCallReason = 0;
  SipUrlView sipUrls[kPartyCount];

  // 8.0
  DWORD securityStatus = 0;
  DWORD kyvCallId = 0;
  CallAttributeView monitorSupervisor, monitorTarget, recording, normal;
  DWORD intercomSide = 0;
  DWORD callingPartyIpAddr = 0;

  // 8.1, by PartyIndex.
  DWORD numberTypes[kPartyCount] = {};
  const char* modifiedNumbers[kPartyCount] = {};
  const char* globalizedCallingParty = nullptr;

  // 9.0
  const uint8_t* farEndIPv6 = nullptr;  // 16 bytes each; null reads as all zero
  const uint8_t* transmissionIPv6 = nullptr;
  const uint8_t* receptionIPv6 = nullptr;
  DWORD farEndIPAddressingMode = 0;

  // A.0
  DWORD callAttributeBitMask = 0;
  const char* uniqueCallRefId = nullptr;
  // Calling DN, calling partition, called DN, called partition, connected DN, connected partition.
  const char* huntPilots[6] = {};
  DWORD globalCallId = 0;
  DWORD vormelId = 0;
};

}  // namespace halvo::calls
