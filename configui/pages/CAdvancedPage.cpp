#include "configui/pages/CAdvancedPage.h"

#include <iterator>

#include "provider/foundation/SettingRules.h"
#include "provider/foundation/SettingsRecord.h"

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using halvo::settings::PutU32;

namespace {

using namespace halvo::settings;

// The four timers, each with its edit and the message that names its range.
struct Timer {
  const SettingRule& rule;
  int edit;
  int message;
  size_t getOffset, setOffset;
};
const Timer kTimers[] = {
    {kHeartBeatRule, 1023, KEY_ERR_HEARTBEAT_INTERVAL_NOTINRANGE, G::kHeartBeatInterval, S::kHeartBeatInterval},
    {kProviderOpenRule, 1061, KEY_ERR_PROVIDER_OPEN_COMPLETED_INTERVAL_NOTINRANGE,
     G::kProviderOpenCompletedEventTimeout, S::kProviderOpenCompletedEventTimeout},
    {kSynchronousMsgRule, 1022, KEY_ERR_SYNC_MSG_TIMEOUT_INTERVAL_NOTINRANGE, G::kSynchronousMsgTimeout,
     S::kSynchronousMsgTimeout},
    {kConnectRetryRule, 1025, KEY_ERR_CONNECT_RETRY_INTERVAL_NOTINRANGE, G::kConnectRetryInterval,
     S::kConnectRetryInterval},
};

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
  // In seconds, to the millisecond the provider keeps: nothing is rounded.
  for (size_t i = 0; i < std::size(kTimers); ++i) texts_[i] = PageText(kTimers[i].rule, info.GetU32(kTimers[i].getOffset));
}

void CAdvancedPage::RetrieveSetInfo(CQuenfelTSPUIMsgSetInfo& info) {
  uint8_t* r = info.MutableBytes();
  for (size_t i = 0; i < std::size(kTimers); ++i) {
    uint32_t value = 0;
    if (ParsePageText(kTimers[i].rule, texts_[i], &value)) PutU32(r, kTimers[i].setOffset, value);
  }
}

void CAdvancedPage::DoDataExchange(halvo::ui::DataExchange& dx) {
  // Texts the rules below refuse still pass here, so their own messages show.
  for (size_t i = 0; i < std::size(kTimers); ++i) dx.Text(kTimers[i].edit, texts_[i], kTimerChars);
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
  // The provider's range of each timer, in the page's unit (a number with
  // at most three decimals for the timers kept in milliseconds).
  for (const Timer& t : kTimers) {
    uint32_t value = 0;
    const size_t i = static_cast<size_t>(&t - kTimers);
    if (!ParsePageText(t.rule, texts_[i], &value) || !InRule(t.rule, value)) return Refuse(t.edit, t.message);
  }
  return true;
}
