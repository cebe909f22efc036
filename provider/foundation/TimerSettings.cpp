/*
 * Reads the four connection timers from an instance key and brings them into range. The overload
 * that takes a path opens the key under HalvoTSP_HKEY, which InitRegistryPaths() must have chosen
 * before, and hands the open key to the other overload. Reading checks no ranges;
 * ValidateTimerSettings() does that as a separate step on the caller's values.
 */
#include "provider/foundation/TimerSettings.h"

#include <iterator>

#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/trace/OVQScope.h"

void ReadTimerSettings(const char* instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  CRegistry reg(HalvoTSP_HKEY);
  // A caller that may only read the registry still gets the stored values.
  if (reg.OpenSubkey(instanceKey) != 0 && reg.OpenSubkeyReadOnly(instanceKey) != 0) {
    // Both opens failed: the caller's four values stay as they were.
    OVQScope scope("ReadTimerSettings()", 1);
    scope.Trace(0x400000, "cannot open %s", instanceKey);
    return;
  }
  ReadTimerSettings(reg, heartBeatInterval, providerOpenTimeout, synchronousMsgTimeout, connectRetryInterval);
  reg.CloseSubkey();
}

void ReadTimerSettings(CRegistry& instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  OVQScope scope("ReadTimerSettings()", 1);
  CRegistry::DwordRead reads[] = {{kSynchronousMsgRange.name, 0, 0},
                                  {kProviderOpenRange.name, 0, 0},
                                  {kHeartBeatRange.name, 0, 0},
                                  {kConnectRetryRange.name, 0, 0}};
  instanceKey.GetDWORDs(reads, std::size(reads));
  // Same order as reads, since the loop pairs the two arrays by index; reordering one alone would
  // put a value into the wrong timer.
  unsigned* const values[] = {synchronousMsgTimeout, providerOpenTimeout, heartBeatInterval, connectRetryInterval};
  for (size_t i = 0; i < std::size(reads); ++i) {
    // A nonzero result leaves the caller's value, so defaults have to be set before the call.
    if (reads[i].result == 0) *values[i] = reads[i].value;
  }
}

// For example, a heartbeat of 29 or 301 becomes 30, while 300 stays.
unsigned TimerInRange(const TimerRange& range, unsigned value) { return halvo::settings::RuleValue(range, value); }

void ValidateTimerSettings(unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                           unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  *heartBeatInterval = TimerInRange(kHeartBeatRange, *heartBeatInterval);
  *providerOpenTimeout = TimerInRange(kProviderOpenRange, *providerOpenTimeout);
  *synchronousMsgTimeout = TimerInRange(kSynchronousMsgRange, *synchronousMsgTimeout);
  *connectRetryInterval = TimerInRange(kConnectRetryRange, *connectRetryInterval);
}
