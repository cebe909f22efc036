/*
 * Checks a settings record before it is sent, and looks at single settings in detail only where
 * the caller names them as just changed. CheckSettings first has a CQuenfelTSPUIMsgSetInfo load
 * and validate the whole record, then runs narrower checks in a fixed order; the first that fails
 * leaves its text in *error and ends the run. SettingsNotes refuses nothing and returns remarks on
 * the trace settings. Both read the record at fixed offsets, so each compares its size with
 * S::kUsedSize before the first read. Nothing is kept between calls.
 */
#include "tools/halvo-tapi/SettingsChecks.h"

#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <memory>

#include "platform/base/Paths.h"
#include "provider/foundation/AddressText.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/SettingsRecord.h"
#include "provider/foundation/SettingRules.h"
#include "tools/halvo-tapi/SettingsFields.h"

namespace halvo::tapitool {

namespace {

using S = CQuenfelTSPUIMsgSetInfo;
using namespace halvo::settings;

bool Changed(const std::vector<std::string>& changed, const std::string& name) {
  return std::find(changed.begin(), changed.end(), name) != changed.end();
}

// Blocks for as long as the system's resolver takes. The addresses found are not used, only the
// fact that there are some; the list is freed on success alone, as a failed lookup returns none.
bool Resolves(const std::string& name) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(name.c_str(), nullptr, &hints, &found) != 0) return false;
  freeaddrinfo(found);
  return true;
}

// A server entry: its type and the address the type names.
bool CheckServer(const uint8_t* set, const std::vector<std::string>& changed, const std::string& which,
                 size_t typeOffset, size_t addressOffset, size_t ipv6Offset, std::string* error) {
  // With which = "Primary" this gives PrimaryParlowAddressType and so on, which must match the
  // spelling of the settings table, since changed holds those names.
  const std::string typeName = which + "ParlowAddressType", addressName = which + "ParlowAddress",
                    ipv6Name = which + "ParlowAddress_IPv6";
  // An entry of which no part was just set passes unread, so a server stored earlier that no
  // longer resolves does not block a change of some other setting.
  if (!Changed(changed, typeName) && !Changed(changed, addressName) && !Changed(changed, ipv6Name)) return true;
  const uint32_t type = GetU32(set, typeOffset);
  const std::string address = GetText(set, addressOffset, S::kTextSize);
  const std::string ipv6 = GetText(set, ipv6Offset, S::kTextSize);
  switch (type) {
    case 0:
      return true;  // no server of this kind configured
    case 2: {
      DWORD a = 0;
      if (ParseIpv4(address.c_str(), &a)) return true;
      *error = typeName + "=2 takes a dotted IPv4 address in " + addressName + "; \"" + address + "\" is not one";
      return false;
    }
    case 3:
      // The empty name is ruled out first, so the resolver is never asked about it.
      if (!address.empty() && Resolves(address)) return true;
      *error = typeName + "=3 takes a host name in " + addressName + "; \"" + address +
               "\" does not resolve on this machine";
      return false;
    case 4: {
      BYTE a[16];
      if (ParseIpv6(ipv6.c_str(), a)) return true;
      *error = typeName + "=4 takes an IPv6 address in " + ipv6Name + "; \"" + ipv6 + "\" is not one";
      return false;
    }
    // Type 1 ends here as well as everything above 4: "PrimaryParlowAddressType=localhost", turned
    // into 1 by CanonicalAssignment, is refused.
    default:
      *error = typeName + " takes 0 (none), 2 (IPv4 address), 3 (host name) or 4 (IPv6 address); the provider "
               "reads " + std::to_string(type) + " as no server";
      return false;
  }
}

// A numbered setting just set must be one the provider takes as it is
// (the settings' rules), not one it replaces.
bool CheckRules(const uint8_t* set, const std::vector<std::string>& changed, std::string* error) {
  for (const std::string& name : changed) {
    const SettingsField* field = FindSettingsField(name);
    const halvo::settings::SettingRule* rule = halvo::settings::FindSettingRule(name);
    // Texts, secrets, names without a rule and settings that are only reported have no range to
    // test and are passed over.
    if (!field || !rule || field->setOffset == 0 || (field->type != FieldType::Number && field->type != FieldType::Word)) {
      continue;
    }
    // A Word field is two bytes wide; reading four would mix the bytes of its neighbour into the
    // value.
    const uint32_t value = field->type == FieldType::Word ? GetU16(set, field->setOffset) : GetU32(set, field->setOffset);
    if (halvo::settings::InRule(*rule, value)) continue;
    *error = name + " takes " + halvo::settings::RuleRangeText(*rule) +
             (rule->replaced ? "; the provider would use " + std::to_string(rule->fallback) + " instead of "
                             : std::string("; the configuration pages take no other value than ")) +
             std::to_string(value);
    return false;
  }
  return true;
}

// An IPv4 address of a certificate server, or none.
bool CheckIpv4OrEmpty(const uint8_t* set, const std::vector<std::string>& changed, const char* name, size_t offset,
                      std::string* error) {
  if (!Changed(changed, name)) return true;
  const std::string text = GetText(set, offset, S::kTextSize);
  DWORD a = 0;
  if (text.empty() || ParseIpv4(text.c_str(), &a)) return true;
  *error = std::string(name) + " takes a dotted IPv4 address (or nothing); \"" + text + "\" is not one";
  return false;
}

}  // namespace

bool CheckSettings(const uint8_t* set, size_t setSize, const std::vector<std::string>& changed, std::string* error) {
  if (setSize < S::kUsedSize) {
    *error = "settings record too small";
    return false;
  }
  // The provider's own check of a settings message first: texts, flags, port
  // width, addressing preference and an absolute trace folder.
  auto message = std::make_unique<CQuenfelTSPUIMsgSetInfo>();
  std::string bad;
  if (!message->Load(set, setSize) || !message->Validate(&bad)) {
    if (bad == "TraceOn" || bad == "EnableSecureConnection" || bad == "FetchCertificate") {
      *error = bad + " takes 0 or 1";
    } else if (bad == "PreferredIPAddressingmode") {
      *error = bad + " takes 0 (IPv4), 1 (IPv6) or 2 (both)";
    } else if (bad == "TraceFilePath") {
      *error = bad + " takes an absolute folder (beginning with /), or nothing for the default";
    } else if (bad == "TOLVPort") {
      *error = bad + " takes a port, 1 to 65535";
    } else {
      *error = "the provider refuses " + bad;
    }
    return false;
  }
  // Validate has accepted the record by now, so this catches a zero it let through, and only when
  // the port itself was just given; a zero held from before does not stop other changes.
  if (Changed(changed, "TOLVPort") && GetU32(set, S::kTOLVPort) == 0) {
    *error = "TOLVPort takes a port, 1 to 65535";
    return false;
  }
  // The chain stops at the first failure, so a later check cannot overwrite *error, and the backup
  // host name is not looked up once the primary server has been refused.
  return CheckServer(set, changed, "Primary", S::kPrimaryParlowAddressType, S::kPrimaryParlowAddress,
                     S::kPrimaryParlowAddress_IPv6, error) &&
         CheckServer(set, changed, "Backup", S::kBackupParlowAddressType, S::kBackupParlowAddress,
                     S::kBackupParlowAddress_IPv6, error) &&
         CheckRules(set, changed, error) &&
         CheckIpv4OrEmpty(set, changed, "TOLVIPAddress", S::kTOLVIPAddress, error) &&
         CheckIpv4OrEmpty(set, changed, "TFTPIPAddress", S::kTFTPIPAddress, error);
}

std::vector<std::string> SettingsNotes(const uint8_t* set, size_t setSize, const std::vector<std::string>& changed) {
  std::vector<std::string> notes;
  if (setSize < S::kUsedSize) return notes;
  const bool traceTouched = Changed(changed, "TraceOn") || Changed(changed, "TraceMask") ||
                            Changed(changed, "TraceFilePath");
  // The notes concern a trace that is on and was just touched; a change of, say, UserName alone
  // brings none. Both notes below can come from one call.
  if (!traceTouched || GetU32(set, S::kTraceOn) == 0) return notes;
  if (GetText(set, S::kTraceFilePath, S::kPathSize).empty()) {
    notes.push_back("TraceOn=1 writes no trace file until TraceFilePath names a folder, e.g. TraceFilePath=" +
                    halvo::RootPath("var/log/halvo"));
  }
  if (GetU32(set, S::kTraceMask) == 0) {
    notes.push_back("TraceMask=0 lets no trace line through: 0x03FFFFFF traces everything, 0x0001FFFF errors only");
  }
  return notes;
}

}  // namespace halvo::tapitool
