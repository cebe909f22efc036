#include "configui/pages/CAdvancedPage.h"

#include <climits>

#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;

namespace {
// Seconds that still fit the stored milliseconds.
constexpr long kMaxSeconds = UINT_MAX / 1000;
}  // namespace

CAdvancedPage::CAdvancedPage() : ConfigPage(137, KEY_TAB_ADVANCED_PAGE) {
  Add(1062, Kind::Group, "Timer Settings");
  Add(1063, Kind::Static, "Synchronous Message Timeout (secs):");
  Add(1022, Kind::Edit);
  Add(1064, Kind::Static, "Requested Heartbeat Interval (secs):");
  Add(1023, Kind::Edit);
  Add(1065, Kind::Static, "Connect Retry Interval (secs):");
  Add(1025, Kind::Edit);
  Add(1066, Kind::Static, "Provider Open Completed Timeout (secs):");
  Add(1061, Kind::Edit);
}

void CAdvancedPage::DisplayGetInfo(const CQuenfelTSPUIMsgGetInfo& info) {
  synchronous_ = info.GetU32(G::kSynchronousMsgTimeout) / 1000;
  connectRetry_ = info.GetU32(G::kConnectRetryInterval) / 1000;
  providerOpen_ = info.GetU32(G::kProviderOpenCompletedEventTimeout) / 1000;
  heartbeat_ = info.GetU32(G::kHeartBeatInterval);
}

void CAdvancedPage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  using halvo::settings::PutU32;
  uint8_t* r = info.MutableBytes();
  PutU32(r, S::kSynchronousMsgTimeout, static_cast<uint32_t>(synchronous_ * 1000));
  PutU32(r, S::kProviderOpenCompletedEventTimeout, static_cast<uint32_t>(providerOpen_ * 1000));
  PutU32(r, S::kHeartBeatInterval, static_cast<uint32_t>(heartbeat_));
  PutU32(r, S::kConnectRetryInterval, static_cast<uint32_t>(connectRetry_ * 1000));
}

void CAdvancedPage::DoDataExchange(halvo::ui::DataExchange& dx) {
  // Values the rules below refuse still pass here, so their own messages show.
  dx.Int(1022, synchronous_, INT_MIN, INT_MAX);
  dx.Int(1023, heartbeat_, INT_MIN, INT_MAX);
  dx.Int(1025, connectRetry_, INT_MIN, kMaxSeconds);
  dx.Int(1061, providerOpen_, INT_MIN, INT_MAX);
}

bool CAdvancedPage::OnSetActive() {
  Label(1065, KEY_LABEL_CONNECT_RETRY_INTERVAL);
  Label(1063, KEY_LABEL_SYNC_MSG_TIMEOUT);
  Label(1064, KEY_LABEL_REQUESTED_HEARTBEAT_INTERVAL);
  Label(1062, KEY_LABEL_TIMER_SETTINGS);
  Label(1066, KEY_LABEL_PROVIDER_OPEN_COMPLETED_TIMEOUT);
  return true;
}

bool CAdvancedPage::OnKillActive() {
  if (!UpdateData(true)) return false;
  if (heartbeat_ < 30 || heartbeat_ > 300) return Refuse(1023, KEY_ERR_HEARTBEAT_INTERVAL_NOTINRANGE);
  if (providerOpen_ < 5 || providerOpen_ > 900) return Refuse(1061, KEY_ERR_PROVIDER_OPEN_COMPLETED_INTERVAL_NOTINRANGE);
  if (synchronous_ < 5 || synchronous_ > 60) return Refuse(1022, KEY_ERR_SYNC_MSG_TIMEOUT_INTERVAL_NOTINRANGE);
  if (connectRetry_ < 15) return Refuse(1025, KEY_ERR_CONNECT_RETRY_INTERVAL_NOTINRANGE);
  return true;
}
