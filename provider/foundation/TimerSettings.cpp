#include "provider/foundation/TimerSettings.h"

#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/trace/OVQScope.h"

void ReadTimerSettings(const char* instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  CRegistry reg(HalvoTSP_HKEY);
  // A caller that may only read the registry still gets the stored values.
  if (reg.OpenSubkey(instanceKey) != 0 && reg.OpenSubkeyReadOnly(instanceKey) != 0) {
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
  DWORD value = 0;
  if (instanceKey.GetDWORD(&value, "SynchronousMsgTimeout") == 0) *synchronousMsgTimeout = value;
  if (instanceKey.GetDWORD(&value, "ProviderOpenCompletedEventTimeout") == 0) *providerOpenTimeout = value;
  if (instanceKey.GetDWORD(&value, "HeartBeatInterval") == 0) *heartBeatInterval = value;
  if (instanceKey.GetDWORD(&value, "ConnectRetryInterval") == 0) *connectRetryInterval = value;
}

unsigned TimerInRange(const TimerRange& range, unsigned value) {
  return value < range.lowest || value > range.highest ? range.fallback : value;
}

void ValidateTimerSettings(unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                           unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  *heartBeatInterval = TimerInRange(kHeartBeatRange, *heartBeatInterval);
  *providerOpenTimeout = TimerInRange(kProviderOpenRange, *providerOpenTimeout);
  *synchronousMsgTimeout = TimerInRange(kSynchronousMsgRange, *synchronousMsgTimeout);
  *connectRetryInterval = TimerInRange(kConnectRetryRange, *connectRetryInterval);
}
