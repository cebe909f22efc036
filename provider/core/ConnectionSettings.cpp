// The hooks that give the protocol client its connection settings each time
// it connects: servers, addressing preference, credentials, TFTP and
// certificate-authority-proxy servers.
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/base/Utf.h"
#include "platform/memory/SecureWipe.h"
#include "platform/registry/RegistryReadBatch.h"
#include "provider/core/CQuenfelTSP.h"
#include "provider/core/ProviderHelpers.h"
#include "provider/core/TspGlobals.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/foundation/TimerSettings.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

// All four outputs get their range's missing value first, so each holds a defined number before
// ReadTimerSettings runs on either key. Every instance takes its timers from the key ending in
// 001, so the instances share one set. ValidateTimerSettings comes last and sees the values
// whichever branch read them.
void CQuenfelTSP::ReadConnectTimers(CRegistry& instanceKey, unsigned* heartbeat, unsigned* openTimeout,
                                    unsigned* syncTimeout, unsigned* retry) {
  *heartbeat = kHeartBeatRange.missing;
  *openTimeout = kProviderOpenRange.missing;
  *syncTimeout = kSynchronousMsgRange.missing;
  *retry = kConnectRetryRange.missing;
  // Instance 001's key, the one open already when it is this instance's and
  // it could be opened for all access (else the timers' own read-only open).
  const std::string_view base = TspInstanceKeyBase;
  const std::string_view instance = TspInstanceKey;
  // The length test is what makes the match exact: the base plus "1001" would also start with the
  // base and end with "001". An instance key of the base plus "002" fails the last test, and the
  // branch below opens the 001 key by name instead.
  const bool isTimerKey = instance.size() == base.size() + 3 && instance.starts_with(base) && instance.ends_with("001");
  if (OpenedKey(instanceKey, TspInstanceKey).IsOpen() && isTimerKey) {
    ReadTimerSettings(instanceKey, heartbeat, openTimeout, syncTimeout, retry);
  } else {
    const std::string timerKey = std::string(base) + "001";
    ReadTimerSettings(timerKey.c_str(), heartbeat, openTimeout, syncTimeout, retry);
  }
  ValidateTimerSettings(heartbeat, openTimeout, syncTimeout, retry);
}

int32_t CQuenfelTSP::ReadPreferredAddressingMode(CRegistry& instanceKey) {
  using halvo::settings::kPreferredAddressingRule;
  DWORD v = kPreferredAddressingRule.missing;
  if (!OpenedKey(instanceKey, TspInstanceKey).IsOpen() || instanceKey.GetDWORD(&v, kPreferredAddressingRule.name) != 0) {
    // A failed read is not relied on to have left v alone, so the missing value is put back before
    // RuleValue maps it.
    v = kPreferredAddressingRule.missing;
  }
  return static_cast<int32_t>(halvo::settings::RuleValue(kPreferredAddressingRule, v));
}

// Fills one entry that the caller has just reset. The type chooses how: 2 parses an IPv4 text, 3
// resolves a host name, 4 parses an IPv6 text, and anything else counts as not configured. A
// family's state becomes 1 once its address and port are set, which is the value
// WavePathHostAddress looks for, and 2 after a failed lookup or IPv6 parse. The result is only
// ever lowered to -1, so a failure on one server survives the call for the other.
void CQuenfelTSP::FillParlowEntry(bool primary, int32_t type, const char* address, const char* ipv6Text, DWORD port,
                                  int32_t preference, ParlowAddressInfo* e, int* result) {
  OVQScope scope("CQuenfelTSP::ReadParlowLocation()", kCategoryGeneral);
  const char* which = primary ? "Primary" : "Backup";
  e->preference = preference;
  switch (type) {
    case 2:
      scope.Trace(kLevelDetailed, "%s Parlow is IP address [%s]", which, address);
      if (*address) {
        DWORD a = 0;
        // An address text that is not one leaves the entry unconfigured
        // rather than pointing it at the broadcast address.
        if (ParseIpv4(address, &a)) {
          e->ipv4Address = a;
          e->ipv4Port = port;
          e->ipv4State = 1;
          scope.Trace(kLevelDetailed, "%s Parlow address: 0x%0X", which, a);
        } else {
          scope.Error("%s Parlow address [%s] is not an IPv4 address", which, address);
        }
      }
      break;
    case 3: {
      scope.Trace(kLevelDetailed, "%s Parlow is machine [%s]", which, address);
      addrinfo hints{};
      // Asking for both families lets one lookup fill both halves of the entry. The stream hint
      // keeps the list from repeating each address once per socket type.
      hints.ai_family = AF_UNSPEC;
      hints.ai_socktype = SOCK_STREAM;
      addrinfo* found = nullptr;
      const int r = getaddrinfo(address, nullptr, &hints, &found);
      // A failed lookup leaves no list to free, so this path leaves the switch ahead of
      // freeaddrinfo. Both families are marked 2, since the name yielded neither.
      if (r != 0) {
        scope.Trace(kLevelDetailed, "Could not get host informaton for machine [%s]. WSAError=%d", address, r);
        e->ipv4State = 2;
        e->ipv6State = 2;
        break;
      }
      for (addrinfo* p = found; p; p = p->ai_next) {
        // The first address of each family wins. With IPv4 results A and B and one IPv6 result, A
        // and the IPv6 address are kept; B fails the state test here and the family test below,
        // and is passed over.
        if (p->ai_family == AF_INET && e->ipv4State != 1) {
          // The address is stored as the resolver gives it, in network byte order.
          e->ipv4Address = reinterpret_cast<const sockaddr_in*>(p->ai_addr)->sin_addr.s_addr;
          e->ipv4Port = port;
          e->ipv4State = 1;
          scope.Trace(kLevelDetailed, "%s Parlow address: 0x%0X", which, e->ipv4Address);
        } else if (p->ai_family == AF_INET6 && e->ipv6State != 1) {
          std::memcpy(e->ipv6Address, &reinterpret_cast<const sockaddr_in6*>(p->ai_addr)->sin6_addr, 16);
          e->ipv6Port = port;
          e->ipv6State = 1;
          // Eight groups of four digits and seven colons make 39 characters, so 40 leaves room for
          // the terminator.
          char text[40] = {};
          // The class's own helper takes 23 as the family for IPv6, as inet_pton1 does below; the
          // system's AF_INET6 belongs only with getaddrinfo's results.
          CQuenfelTSP::inet_ntop(23, e->ipv6Address, text, sizeof text);
          scope.Trace(kLevelDetailed, "%s Parlow IPV6 Address: %s", which, text);
        }
      }
      freeaddrinfo(found);
      break;
    }
    case 4:
      if (*ipv6Text) {
        const int temp = inet_pton1(23, ipv6Text, e->ipv6Address);
        scope.Trace(kLevelDetailed, "Temp = %d", temp);
        // Both -1 and 0 count as a failed parse.
        if (temp != -1 && temp != 0) {
          char label[32];
          std::snprintf(label, sizeof label, "%s Parlow address[N] ", which);
          TraceHexData(scope, e->ipv6Address, label, 16);
          scope.Trace(kLevelDetailed, "%s Parlow address [P]: %s", which, ipv6Text);
          e->ipv6Port = port;
          e->ipv6State = 1;
        } else {
          // The parser was given the entry's own array to write to, so whatever it left there is
          // cleared before the state says the address failed.
          std::memset(e->ipv6Address, 0, sizeof e->ipv6Address);
          e->ipv6State = 2;
          scope.Trace(kLevelDetailed, "Configured IPv6 address is not correct.");
          *result = -1;
        }
      }
      break;
    default:
      scope.Trace(kLevelDetailed, "%s Parlow is not configured", which);
      // Only the primary server is required; a backup that is not configured leaves the result as
      // it was.
      if (primary) *result = -1;
      break;
  }
}

void CQuenfelTSP::ReadParlowEntries(CRegistry& instanceKey, ParlowAddressInfo entries[2], DWORD port,
                                    int32_t preference, int* result) {
  // Resetting both entries keeps an address or state from an earlier connect out of this one. The
  // result is not reset here, so the caller must set it to 0 beforehand.
  entries[0] = ParlowAddressInfo{};
  entries[1] = ParlowAddressInfo{};
  CRegistry& reg = OpenedKey(instanceKey, TspInstanceKey);
  // Both entries' values in two calls to the registry, one for the types and
  // one for the texts, rather than one call each.
  CRegistry::DwordRead types[2] = {{"PrimaryParlowAddressType", 0, 0}, {"BackupParlowAddressType", 0, 0}};
  char address[2][256] = {};
  char ipv6[2][256] = {};
  // The order is fixed by the loop below, which finds a server's texts at 2 * i and 2 * i + 1: for
  // the backup, i is 1 and the texts are 2 and 3.
  CRegistry::StringRead texts[4] = {{"PrimaryParlowAddress", address[0], sizeof address[0], 0},
                                    {"PrimaryParlowAddress_IPv6", ipv6[0], sizeof ipv6[0], 0},
                                    {"BackupParlowAddress", address[1], sizeof address[1], 0},
                                    {"BackupParlowAddress_IPv6", ipv6[1], sizeof ipv6[1], 0}};
  reg.GetDWORDs(types, 2);
  reg.GetStrings(texts, 4);
  for (int i = 0; i < 2; ++i) {
    const DWORD type = types[i].ValueOr(0);
    // A text that could not be read becomes empty, which FillParlowEntry takes as no address. A
    // type that could not be read becomes 0 and lands in its default case.
    if (texts[2 * i].result != 0) address[i][0] = 0;
    if (texts[2 * i + 1].result != 0) ipv6[i][0] = 0;
    FillParlowEntry(i == 0, static_cast<int32_t>(type), address[i], ipv6[i], port, preference, &entries[i], result);
  }
}

int CQuenfelTSP::ReadParlowLocation(ParlowAddressInfo servers[kMaxParlowServers], int32_t* preference) {
  OVQScope scope("CQuenfelTSP::ReadParlowLocation()", kCategoryGeneral);
  int result = 0;
  const DWORD port = ParlowPort();
  int32_t pref = 2;
  // The start's first connect reads in the snapshot the constructor read the
  // entries, the preference and the timers in: the entries and the
  // preference as read then, and the timers are the values the interface
  // was just made with.
  if (InStartReadBatch()) {
    pref = m_StartPreference;
    for (int i = 0; i < 2; ++i) {
      m_ParlowAddress[i] = m_StartParlowEntries[i];
      // The entries' own preference is overwritten so that it agrees with the one handed back to
      // the caller.
      m_ParlowAddress[i].preference = pref;
    }
    result = m_StartParlowEntriesResult;
  } else {
    const halvo::registry::ReadBatch batch;  // the server entries and timers in one read
    CRegistry instanceKey(HalvoTSP_HKEY);
    // The preference has to be read first, because ReadParlowEntries writes it into both entries.
    pref = ReadPreferredAddressingMode(instanceKey);
    ReadParlowEntries(instanceKey, m_ParlowAddress, port, pref, &result);
    unsigned heartbeat, openTimeout, syncTimeout, retry;
    ReadConnectTimers(instanceKey, &heartbeat, &openTimeout, &syncTimeout, &retry);
    // The open timeout is kept even when there is no interface yet to take the timers.
    m_ProviderOpenTimeoutMs = openTimeout;
    if (GetCtiInterface()) {
      SetTimeouts(syncTimeout, openTimeout, retry, heartbeat);
    } else {
      scope.Error("Can not set Timeout Values m_CtiInterface = NULL");
    }
  }
  if (preference) *preference = pref;
  servers[0] = m_ParlowAddress[0];
  servers[1] = m_ParlowAddress[1];
  // The connect waits for the network next: the start's snapshot ends here.
  EndStartReadBatch();
  return result;
}

// The login held from the start is tried first, and only when the caller supplies both a password
// buffer and a length. If Take declines, or only the name is wanted, the settings are read again
// through ReadLogin.
int CQuenfelTSP::ReadUserNamePassword(char16_t* userName, BYTE* password, DWORD* passwordLength) {
  OVQScope scope("CQuenfelTSP::ReadUserNamePassword()", kCategoryGeneral);
  int held = 0;
  if (password && passwordLength && m_StartLogin.Take(userName, password, passwordLength, &held)) {
    scope.Trace(kLevelDetailed, "as the start's settings read found them: pPswdLen_=%d", int(*passwordLength));
    return held;
  }
  const halvo::registry::ReadBatch batch;
  CRegistry instanceKey(HalvoTSP_HKEY);
  return ReadLogin(scope, instanceKey, userName, password, passwordLength);
}

// The ini file comes first and the registry fills in what it lacked, separately for name and
// password, so the two may come from different places. The return value speaks only for the user
// name: a missing password shows as length 0, not as -1.
int CQuenfelTSP::ReadLogin(OVQScope& scope, CRegistry& instanceKey, char16_t* userName, BYTE* password,
                           DWORD* passwordLength) {
  int result = 0;
  // The length parameter carries the buffer's size in and the password's length out, so the size
  // is saved before it is overwritten.
  const DWORD capacity = passwordLength ? *passwordLength : 0;
  bool userFound = false;
  bool passwordFound = false;
  unsigned iniLength = 0;
  {
    CQuenfelTSPUIMsgGetInfo message;
    BYTE iniPassword[CQuenfelTSPUIMsgGetInfo::kPasswordAreaSize] = {};
    message.ReadIniFile(TspInstanceNumber, userName, iniPassword, &iniLength, &userFound, &passwordFound);
    if (!password) {
      // Only the user name is asked for.
      passwordFound = false;
      iniLength = 0;
    } else if (passwordFound && iniLength <= capacity) {
      // The password is copied only if it fits. With a capacity of 32 and an ini password of 40
      // bytes, the next branch marks it as not found and the registry is asked instead.
      std::memcpy(password, iniPassword, iniLength);
    } else if (passwordFound) {
      passwordFound = false;
      iniLength = 0;
    }
    // The wipe stands after the branches so that the stack copy is cleared whether or not it was
    // used.
    halvo::SecureWipe(iniPassword, sizeof iniPassword);
  }
  CRegistry& reg = OpenedKey(instanceKey, TspInstanceKey);
  if (!userFound) {
    unsigned len = 258;
    BYTE buffer[258] = {};
    const int r = reg.QueryString(nullptr, "UserName", buffer, &len, true);
    // Clearing the whole name first ends a short name with zeros and leaves an empty one if the
    // read failed. The copy below is counted in bytes: at most 256, or 128 UTF-16 units.
    std::memset(userName, 0, kUserNameChars * sizeof(char16_t));
    if (r != 0) {
      scope.Error("Failed to read User Name from Registry! [0x%08X]", unsigned(r));
      result = -1;
    } else {
      std::memcpy(userName, buffer, len < 256 ? len : 256);
    }
  }
  // This also catches an empty name that was reported as found.
  if (userName[0] == 0) {
    scope.Error("User Name is empty");
    result = -1;
  }
  DWORD length = iniLength;
  if (!passwordFound && password) {
    unsigned len = capacity;
    // The registry writes straight into the caller's buffer, with len giving the room on the way
    // in and the length on the way out. A failed read counts as an empty password.
    if (reg.GetBinaryOrString(password, "Password", nullptr, &len) != 0) len = 0;
    length = len;
  }
  if (passwordLength) *passwordLength = length;
  // The user name is no secret; the password only shows its length.
  if (scope.Wants(kLevelDetailed)) {
    // The length search is bounded by the array, so a name that fills it without a terminator is
    // not read past its end.
    scope.Trace(kLevelDetailed, "user name=%s",
                halvo::Utf16ToUtf8(std::u16string_view(userName, halvo::Utf16Length(userName, kUserNameChars))).c_str());
  }
  scope.Trace(kLevelDetailed, "pPswdLen_=%d, foundPassword=%d", int(length), int(passwordFound));
  return result;
}

// Returns 0 in every case; a missing server shows only as an empty record and a zero address
// member. Of the TFTP records only the first can be filled, the rest stay reset.
int CQuenfelTSP::ReadTFTPParams(TftpServerRecord tftp[kMaxParlowServers], TftpServerRecord* tolv,
                                char trustDirectory[kTrustDirectoryChars]) {
  OVQScope scope("CQuenfelTSP::ReadTFTPParams()", kCategoryGeneral);
  CRegistry reg(HalvoTSP_HKEY);
  reg.OpenSubkey(TspInstanceKey);
  for (int i = 0; i < kMaxParlowServers; ++i) tftp[i] = TftpServerRecord{};
  char text[128] = {};
  DWORD address = 0;
  // The text is parsed only if it was read, and a value that is not an IPv4 address is handled
  // like a missing one.
  if (reg.GetString(text, sizeof text, "TFTPIPAddress", false) != 0 || !ParseIpv4(text, &address)) {
    scope.Error("reg.GetString(regItemTFTPAddress) failed");
    m_TFTPIPAddress = 0;
  } else {
    scope.Trace(kLevelDetailed, "reg.GetString(regItemTFTPAddress) successful %s", text);
    m_TFTPIPAddress = address;
    // 69 is the standard TFTP port.
    tftp[0] = TftpServerRecord{1, address, 69};
  }
  std::memset(trustDirectory, 0, kTrustDirectoryChars);
  // A configured directory is used as it stands. Otherwise the path is built per instance: number
  // 002 gives certificates/halvotsp002/ under the install directory.
  if (m_CertificateDirectory[0]) {
    std::snprintf(trustDirectory, kTrustDirectoryChars, "%s", m_CertificateDirectory);
  } else {
    const int n = std::snprintf(trustDirectory, kTrustDirectoryChars, "%s/certificates/halvotsp%s/",
                                m_InstallDirectory, TspInstanceNumber);
    // snprintf returns the length the full path needs, so a value equal to the buffer size already
    // means that the path was cut.
    if (n < 0 || n >= int(kTrustDirectoryChars)) scope.Error("_snprintf returned failure %d copying ctlRecordsFilePath", n);
  }
  trustDirectory[kTrustDirectoryChars - 1] = 0;
  scope.Trace(kLevelDetailed, "ctlRecordsFilePath = %s", trustDirectory);
  *tolv = TftpServerRecord{};
  // The text and address are shared with the TFTP read above and cleared so that its values cannot
  // pass for this server's.
  std::memset(text, 0, sizeof text);
  address = 0;
  // Unlike the TFTP address, a missing value here is not logged as an error.
  if (reg.GetString(text, sizeof text, "TOLVIPAddress", false) != 0 || !ParseIpv4(text, &address)) {
    m_TOLVIPAddress = 0;
  } else {
    scope.Trace(kLevelDetailed, "reg.GetString(regItemTOLVAddress) successful %s", text);
    m_TOLVIPAddress = address;
    *tolv = TftpServerRecord{1, address, 3804};
  }
  return 0;
}
