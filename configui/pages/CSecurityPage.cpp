/*
 * Edits the settings of the secure connection and its certificate fetch, with one secret among
 * them. DisplayGetInfo loads the members, DoDataExchange moves them to and from the controls, and
 * RetrieveSetInfo writes them out. The secret takes a path of its own: authChanged_, set when its
 * field reports a change, decides whether the field's text may replace the stored string.
 * OnKillActive demands complete settings while the secure connection is on.
 */
#include "configui/pages/CSecurityPage.h"

#include "platform/memory/SecureWipe.h"
#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using halvo::configui::ValidateIpAddressFormat;

namespace {
constexpr size_t kTextChars = 128;
}

CSecurityPage::CSecurityPage() : ConfigPage(143, KEY_TAB_SECURITY_PAGE) {
  Add(1112, Kind::CheckBox, "Secure connection to Parlow");
  Add(1113, Kind::Group, "Authorization String");
  Add(1114, Kind::Password).maxChars = kTextChars;
  Add(1115, Kind::Group, "Instance Identifier");
  Add(1116, Kind::Edit).maxChars = kTextChars;
  Add(1122, Kind::Group, "TOLV Settings");
  Add(1120, Kind::Static, "TOLV Server IP");
  Add(1118, Kind::Edit).maxChars = kIpv4AddressChars;
  Add(1127, Kind::Static, "TOLV Port (default:3804)");
  Add(1129, Kind::Edit);
  Add(1123, Kind::Static, "Number of retries for Certificate Fetch");
  Add(1124, Kind::Edit);
  Add(1125, Kind::Static, "Retry Interval for Certificate Fetch");
  Add(1126, Kind::Edit);
  Add(1117, Kind::CheckBox, "Fetch Certificate");
  Add(1128, Kind::Group, "TFTP Settings");
  Add(1121, Kind::Static, "TFTP Server IP");
  Add(1119, Kind::Edit).maxChars = kIpv4AddressChars;
  Add(1131, Kind::Static);
}

// The secret lives in two places, the member and the password control's own text, and both are
// overwritten before their memory is released.
CSecurityPage::~CSecurityPage() {
  halvo::SecureWipe(authString_.data(), authString_.size());
  halvo::SecureWipe(Get(1114).text.data(), Get(1114).text.size());
}

void CSecurityPage::DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info) {
  secure_ = info.GetU32(G::kEnableSecureConnection) != 0 ? 1 : 0;
  fetch_ = info.GetU32(G::kFetchCertificate) != 0 ? 1 : 0;
  authString_ = info.GetText(G::kAuthString, G::kTextSize);
  instanceId_ = info.GetText(G::kInstanceID, G::kTextSize);
  tolvAddress_ = info.GetText(G::kTOLVIPAddress, G::kTextSize);
  tftpAddress_ = info.GetText(G::kTFTPIPAddress, G::kTextSize);
  retries_ = info.GetU32(G::kNumRetriesForCertFetch);
  retryInterval_ = info.GetU32(G::kRetryIntervalForCertFetch);
  tolvPort_ = info.GetU32(G::kTOLVPort);
  certificateStatus_ = info.GetU32(G::kCertificateStatus);
  // Freshly loaded settings count as untouched, so the string just read is kept until the field
  // reports a change.
  authChanged_ = false;
}

void CSecurityPage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  using halvo::configui::CopyTextToField;
  using halvo::settings::PutU32;
  uint8_t* r = info.MutableBytes();
  // The authorization string is written whether or not it was edited: without an edit, this is the
  // value DisplayGetInfo read.
  CopyTextToField(authString_, r, S::kAuthString, S::kTextSize);
  CopyTextToField(instanceId_, r, S::kInstanceID, S::kTextSize);
  CopyTextToField(tolvAddress_, r, S::kTOLVIPAddress, S::kTextSize);
  CopyTextToField(tftpAddress_, r, S::kTFTPIPAddress, S::kTextSize);
  PutU32(r, S::kEnableSecureConnection, static_cast<uint32_t>(secure_));
  PutU32(r, S::kNumRetriesForCertFetch, static_cast<uint32_t>(retries_));
  PutU32(r, S::kRetryIntervalForCertFetch, static_cast<uint32_t>(retryInterval_));
  PutU32(r, S::kFetchCertificate, static_cast<uint32_t>(fetch_));
  PutU32(r, S::kTOLVPort, static_cast<uint32_t>(tolvPort_));
}

void CSecurityPage::DoDataExchange(halvo::ui::DataExchange& dx) {
  dx.Check(1112, secure_);
  dx.Check(1117, fetch_);
  if (dx.Saving()) {
    // Without this test, saving an untouched page would store the placeholder's asterisks as the
    // secret.
    if (authChanged_) dx.Text(1114, authString_, kTextChars);
  } else {
    // The stored secret never goes back into the field.
    SetText(1114, authString_.empty() ? "" : kPlaceholder);
  }
  dx.Text(1116, instanceId_, kTextChars);
  dx.Text(1118, tolvAddress_, kIpv4AddressChars);
  dx.Text(1119, tftpAddress_, kIpv4AddressChars);
  using namespace halvo::settings;
  // The limits of the three numbers come from the shared setting rules, so a change of range is
  // made there and not on this page.
  dx.Int(1124, retries_, kCertFetchRetriesRule.lowest, kCertFetchRetriesRule.highest);
  dx.Int(1126, retryInterval_, kCertFetchIntervalRule.lowest, kCertFetchIntervalRule.highest);
  dx.Int(1129, tolvPort_, kTOLVPortRule.lowest, kTOLVPortRule.highest);
}

void CSecurityPage::OnCommand(int id, halvo::ui::Notify what) {
  // This has to stand before the test for Clicked, which returns on a Changed notice.
  if (id == 1114 && what == halvo::ui::Notify::Changed) authChanged_ = true;
  if (what != halvo::ui::Notify::Clicked) return;
  if (id == 1112) {
    secure_ = IsChecked(1112) ? 1 : 0;
    // Turning the secure connection off disables the fetch box but leaves fetch_ as it is, so the
    // choice is still there when the connection is turned on again.
    Enable(1117, secure_ != 0);
  } else if (id == 1117) {
    fetch_ = IsChecked(1117) ? 1 : 0;
  }
}

bool CSecurityPage::OnSetActive() {
  Label(1112, KEY_LABEL_ENABLE_TLS);
  Label(1122, KEY_LABEL_TLS_INFO);
  Label(1113, KEY_LABEL_AUTH_STR);
  Label(1115, KEY_LABEL_INSTANCE_ID);
  Label(1120, KEY_LABEL_TOLV_SERVER);
  Label(1123, KEY_LABEL_RETRY_COUNT);
  Label(1125, KEY_LABEL_RETRY_INTERVAL);
  Label(1128, KEY_LABEL_TFTP_SETTINGS);
  Label(1121, KEY_LABEL_TFTP_SERVER);
  Label(1117, KEY_LABEL_FETCH_CERT);
  Label(1127, KEY_LABEL_TOLV_PORT);
  // A status of 1 reads as updated, and any other value as needing an update. The status is for
  // display: RetrieveSetInfo does not write it back.
  SetText(1131, halvo::configui::Text(KEY_LABEL_CERTIFICATE_STATUS) + ": " +
                    halvo::configui::Text(certificateStatus_ == 1 ? KEY_INF_UPDATED : KEY_LABEL_CERTIFICATE_NEED_UPDATE));
  // The box must match secure_ as soon as the page appears, since OnCommand adjusts it on a click
  // alone.
  Enable(1117, secure_ != 0);
  return true;
}

bool CSecurityPage::OnKillActive() {
  if (!UpdateData(true)) return false;
  // With the secure connection off, the texts below are not checked, so they may be empty or
  // malformed.
  if (!secure_) return true;
  // The authorization string is required when a certificate is to be fetched; the instance
  // identifier and both server addresses are required either way.
  if (fetch_ && authString_.empty()) return Refuse(1114, KEY_ERR_AUTH_STR_ENTER);
  if (instanceId_.empty()) return Refuse(1116, KEY_ERR_INSTANCE_ID_ENTER);
  if (tolvAddress_.empty()) return Refuse(1118, KEY_ERR_TOLV_SERVER_ENTER);
  if (!ValidateIpAddressFormat(tolvAddress_)) return Refuse(1118, KEY_ERR_INVALID_IP_ADDR_FORMAT);
  if (tftpAddress_.empty()) return Refuse(1119, KEY_ERR_TFTP_SERVER_ENTER);
  if (!ValidateIpAddressFormat(tftpAddress_)) return Refuse(1119, KEY_ERR_INVALID_IP_ADDR_FORMAT);
  return true;
}
