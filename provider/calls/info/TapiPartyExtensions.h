#pragma once
// The party values the device-specific part of LINECALLINFO reports beside
// the standard ids: Unicode names with their locales, partitions, number
// types and SIP URLs, as last reported to TAPI, and the rules that derive
// them from the CTI side. Each setter says what changed: standard
// LINECALLINFOSTATE bits into *states, device-specific bits into *dev.
#include <cstddef>
#include <string_view>

#include "platform/base/Types.h"
#include "platform/tapi/CallStructs.h"
#include "provider/calls/info/CallInfoDevSpecificSource.h"

namespace halvo::calls {

inline constexpr size_t kUnicodeNameChars = 100;
inline constexpr size_t kSipTextSize = 100;

// Device-specific change bits of the parties.
inline constexpr DWORD kCallInfoChangePartition = 0x4;
inline constexpr DWORD kCallInfoChangeSipUrl = 0x8;  // reported with the extended information
inline constexpr DWORD kCallInfoChangeNumberTypeBit = 0x80;

struct TapiSipUrl {
  char user[kSipTextSize] = {};
  DWORD userLength = 0;
  char host[kSipTextSize] = {};
  DWORD hostLength = 0;
  DWORD port = 0;
  DWORD transportType = 1;
  DWORD urlType = 0;
  // Equal by texts, port and transport; the URL type is not compared.
  bool SameAddress(const TapiSipUrl& other) const;
  SipUrlView View() const;
};

// One CTI party as the derivation reads it.
struct CtiPartyExtView {
  const char16_t* nameUnicode = nullptr;
  DWORD locale = 1;
  std::string_view partition;
  DWORD numberType = 0;
  const TapiSipUrl* sip = nullptr;  // null: the empty record
  DWORD pi = 0xFFFFFFFF;
  DWORD namePi = 0xFFFFFFFF;
  DWORD patternUsage = 0;
  std::string_view huntMemberDN;
  std::string_view huntMemberPartition;
  bool HuntRule() const { return patternUsage == 4 && !huntMemberDN.empty(); }
};

struct TapiPartyExtension {
  char16_t nameUnicode[kUnicodeNameChars] = {};
  DWORD locale = 1;
  char partition[64] = {};
  DWORD numberType = 0;
  TapiSipUrl sip;
};

struct TapiPartyExtensions {
  TapiPartyExtension party[kPartyCount];
  char16_t internalConnectedNameUnicode[kUnicodeNameChars] = {};
  char internalConnectedPartition[64] = {};
  TapiSipUrl internalConnectedSip;

  void SetCaller(LINECALLINFO& info, const CtiPartyExtView& calling, DWORD* states, DWORD* dev);
  void SetCalled(const CtiPartyExtView& called, DWORD* states, DWORD* dev);
  // P: the far end chosen for the connected id.
  void SetConnected(LINECALLINFO& info, const CtiPartyExtView& p, DWORD* states, DWORD* dev);
  // No far end any more: the connected group reads empty.
  void ClearConnected(DWORD* dev);
  // The redirection side from the called party (an empty view when the redirection has gone).
  void SetRedirection(LINECALLINFO& info, const CtiPartyExtView& called, DWORD* states, DWORD* dev);
  void SetRedirecting(const CtiPartyExtView& lastRedirecting, DWORD* states, DWORD* dev);
};

}  // namespace halvo::calls
