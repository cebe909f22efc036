/*
 * Lets the user choose how two servers are reached and which address family is preferred, and
 * carries those choices between the settings messages and the controls. DisplayGetInfo fills the
 * two Server records, OnInitDialog puts them on screen, and clicks pass through ChooseKind, which
 * keeps a record and its controls in step. OnKillActive reads the fields back and checks them, and
 * RetrieveSetInfo writes the records out. Both servers share the same code, since a Server holds
 * its own control ids.
 */
#include "configui/pages/CParlowPage.h"

#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using halvo::configui::ValidateHostNameFormat;
using halvo::configui::ValidateIpAddressFormat;
using halvo::configui::ValidateIpV6AddressFormat;

namespace {
constexpr size_t kHostChars = 100, kIpv6Chars = 50;
}

CParlowPage::CParlowPage() : ConfigPage(135, KEY_TAB_PARLOW_PAGE) {
  for (Server* s : {&primary_, &backup_}) {
    const bool p = s == &primary_;
    Add(p ? 1067 : 1068, Kind::Group, p ? "Primary Parlow Location" : "Backup Parlow Location");
    // The five radios are added in the order of ServerKind, 0 to 4. DoDataExchange passes kind for
    // this group, so a change to the order here or in the enum has to be made in both.
    Add(s->firstRadio, Kind::Radio, "None");
    Add(s->firstRadio + 1, Kind::Radio, "Local Host", s->firstRadio);
    Add(s->ipv4Radio, Kind::Radio, "IP Address:", s->firstRadio);
    Add(s->hostRadio, Kind::Radio, "Host Name:", s->firstRadio);
    Add(s->ipv6Radio, Kind::Radio, "IPv6 Address:", s->firstRadio);
    Add(s->ipv4Edit, Kind::Edit).maxChars = kIpv4AddressChars;
    Add(s->hostEdit, Kind::Edit).maxChars = kHostChars;
    Add(s->ipv6Edit, Kind::Edit).maxChars = kIpv6Chars;
  }
  Add(1139, Kind::Group, "IP Addressing Preference");
  Add(1135, Kind::Static, "Preferred IP Addressing Mode");
  Add(1137, Kind::Radio, "IPv4");
  Add(1138, Kind::Radio, "IPv6", 1137);
  // The provider's own choice when none is stored: it takes either family,
  // as the servers' addresses come.
  Add(kBothFamilies, Kind::Radio, "IPv4 and IPv6", 1137);
}

// The stored kind decides which text is read: IPv4 and host name share the field at addressOffset,
// IPv6 has its own. A kind of 1 (kLocalHost) or an unknown value ends as kNone, and no text is
// read for it.
void CParlowPage::ShowServer(const CQuenfelTSPUIMsgGetInfo& info, Server& s, size_t kindOffset, size_t addressOffset,
                       size_t ipv6Offset) {
  const uint32_t kind = info.GetU32(kindOffset);
  s.kind = kNone;
  if (kind == kIpv4) {
    s.kind = kIpv4;
    s.ipv4 = info.GetText(addressOffset, G::kTextSize);
  } else if (kind == kHostName) {
    s.kind = kHostName;
    s.host = info.GetText(addressOffset, G::kTextSize);
  } else if (kind == kIpv6) {
    s.kind = kIpv6;
    s.ipv6 = info.GetText(ipv6Offset, G::kTextSize);
  }
}

void CParlowPage::DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info) {
  ShowServer(info, primary_, G::kPrimaryParlowAddressType, G::kPrimaryParlowAddress, G::kPrimaryParlowAddress_IPv6);
  ShowServer(info, backup_, G::kBackupParlowAddressType, G::kBackupParlowAddress, G::kBackupParlowAddress_IPv6);
  preference_ = static_cast<int>(info.GetU32(G::kPreferredIPAddressingmode));
}

// Mirrors ShowServer. An IPv4 address or a host name goes into the shared address field and leaves
// the IPv6 field as it was, and the other way round for IPv6; the kind tells a reader which one
// counts. With no server, both fields are emptied.
void CParlowPage::Retrieve(const Server& s, uint8_t* r, size_t kindOffset, size_t addressOffset, size_t ipv6Offset) {
  using halvo::configui::CopyTextToField;
  if (s.kind == kIpv4 || s.kind == kHostName) {
    halvo::settings::PutU32(r, kindOffset, static_cast<uint32_t>(s.kind));
    CopyTextToField(s.kind == kIpv4 ? s.ipv4 : s.host, r, addressOffset, S::kTextSize);
  } else if (s.kind == kIpv6) {
    halvo::settings::PutU32(r, kindOffset, kIpv6);
    CopyTextToField(s.ipv6, r, ipv6Offset, S::kTextSize);
  } else {
    halvo::settings::PutU32(r, kindOffset, kNone);
    CopyTextToField("", r, addressOffset, S::kTextSize);
    CopyTextToField("", r, ipv6Offset, S::kTextSize);
  }
}

void CParlowPage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  uint8_t* r = info.MutableBytes();
  Retrieve(primary_, r, S::kPrimaryParlowAddressType, S::kPrimaryParlowAddress, S::kPrimaryParlowAddress_IPv6);
  Retrieve(backup_, r, S::kBackupParlowAddressType, S::kBackupParlowAddress, S::kBackupParlowAddress_IPv6);
  halvo::settings::PutU32(r, S::kPreferredIPAddressingmode, static_cast<uint32_t>(preference_));
}

void CParlowPage::DoDataExchange(halvo::ui::DataExchange& dx) {
  for (Server* s : {&primary_, &backup_}) {
    dx.Radio(s->firstRadio, s->kind);
    dx.Text(s->ipv4Edit, s->ipv4, kIpv4AddressChars);
    dx.Text(s->hostEdit, s->host, kHostChars);
    dx.Text(s->ipv6Edit, s->ipv6, kIpv6Chars);
  }
}

// Makes kind the server's choice on screen and in the record. OnInitDialog calls it with the kind
// already held, which keeps that kind's text and drops the others.
void CParlowPage::ChooseKind(Server& s, int kind) {
  const struct {
    int kind, edit;
    std::string* text;
  } fields[] = {{kIpv4, s.ipv4Edit, &s.ipv4}, {kHostName, s.hostEdit, &s.host}, {kIpv6, s.ipv6Edit, &s.ipv6}};
  for (const auto& f : fields) {
    const bool chosen = f.kind == kind;
    Enable(f.edit, chosen);
    // The control and the member are both emptied. Were the control left alone, the next
    // UpdateData(true) would bring the old text back. Going from IPv4 to host name and back
    // therefore means typing the address again.
    if (!chosen) {
      SetText(f.edit, "");
      f.text->clear();
    }
  }
  // Anything without an edit field of its own, such as kLocalHost or the initial -1, becomes
  // kNone, so the record agrees with the radio checked next.
  s.kind = kind == kIpv4 || kind == kHostName || kind == kIpv6 ? kind : kNone;
  CheckRadio(s.firstRadio, s.kind == kNone ? s.firstRadio
                           : s.kind == kIpv4 ? s.ipv4Radio
                           : s.kind == kHostName ? s.hostRadio
                                                 : s.ipv6Radio);
}

void CParlowPage::OnInitDialog() {
  ChooseKind(primary_, primary_.kind);
  ChooseKind(backup_, backup_.kind);
  // Preference 0 checks IPv4 and 1 checks IPv6; 2 and any other value check the button for both
  // families.
  CheckRadio(1137, preference_ == 0 ? 1137 : preference_ == 1 ? 1138 : kBothFamilies);
}

void CParlowPage::OnCommand(int id, halvo::ui::Notify what) {
  if (what != halvo::ui::Notify::Clicked) return;
  for (Server* s : {&primary_, &backup_}) {
    if (id == s->firstRadio) ChooseKind(*s, kNone);
    if (id == s->ipv4Radio) ChooseKind(*s, kIpv4);
    if (id == s->hostRadio) ChooseKind(*s, kHostName);
    if (id == s->ipv6Radio) ChooseKind(*s, kIpv6);
  }
  // DoDataExchange does not cover the preference, so these clicks are what updates it.
  if (id == 1137) preference_ = 0;
  if (id == 1138) preference_ = 1;
  if (id == kBothFamilies) preference_ = 2;
}

bool CParlowPage::OnSetActive() {
  // These are the Local Host radios, firstRadio + 1 of each server (1047 + 1 and 1051 + 1). They
  // stay hidden, as ChooseKind has no such choice.
  Show(1048, false);
  Show(1052, false);
  Label(1067, KEY_LABEL_PRIMARY_PARLOW_LOC);
  Label(1068, KEY_LABEL_BACKUP_PARLOW_LOC);
  for (const Server* s : {&primary_, &backup_}) {
    Label(s->firstRadio, KEY_LABEL_RADIO_NONE);
    Label(s->firstRadio + 1, KEY_LABEL_RADIO_LOCAL);
    Label(s->ipv4Radio, KEY_LABEL_RADIO_IP_ADDRESS);
    Label(s->hostRadio, KEY_LABEL_RADIO_HOSTNAME);
  }
  return true;
}

// Checks one half of a server's rules: the IP addresses when addresses is true, the host name when
// it is false. A kind outside the chosen half passes, which is why OnKillActive can give 0 for the
// slot that half does not use. An empty field and a malformed one get different messages.
bool CParlowPage::CheckServer(const Server& s, int ipEnterSlot, int hostEnterSlot, bool addresses) {
  if (addresses && s.kind == kIpv4) {
    if (s.ipv4.empty()) return Refuse(s.ipv4Edit, ipEnterSlot);
    if (!ValidateIpAddressFormat(s.ipv4)) return Refuse(s.ipv4Edit, KEY_ERR_INVALID_IP_ADDR_FORMAT);
  }
  if (addresses && s.kind == kIpv6) {
    if (s.ipv6.empty()) return Refuse(s.ipv6Edit, ipEnterSlot);
    if (!ValidateIpV6AddressFormat(s.ipv6)) return Refuse(s.ipv6Edit, KEY_ERR_INVALID_IPv6_ADDR_FORMAT);
  }
  if (!addresses && s.kind == kHostName) {
    if (s.host.empty()) return Refuse(s.hostEdit, hostEnterSlot);
    if (!ValidateHostNameFormat(s.host)) return Refuse(s.hostEdit, KEY_ERR_INVALID_HOSTNAME_FORMAT);
  }
  return true;
}

bool CParlowPage::OnKillActive() {
  // The fields must be read before the checks, which look at the records and not at the controls.
  // The checks stop at the first refusal, so the user sees one message at a time.
  if (!UpdateData(true)) return false;
  // Addresses of both servers first, then host names.
  return CheckServer(primary_, KEY_ERR_PRIMARY_PARLOW_IP_ENTER, 0, true) &&
         CheckServer(backup_, KEY_ERR_BACKUP_PARLOW_IP_ENTER, 0, true) &&
         CheckServer(primary_, 0, KEY_ERR_PRIMARY_PARLOW_HOSTNAME_ENTER, false) &&
         CheckServer(backup_, 0, KEY_ERR_BACKUP_PARLOW_HOSTNAME_ENTER, false);
}
