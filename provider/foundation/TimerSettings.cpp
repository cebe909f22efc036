#include "provider/foundation/TimerSettings.h"

#include "provider/foundation/CRegistry.h"
#include "provider/foundation/RegistryPaths.h"
#include "provider/trace/OVQScope.h"

void ReadTimerSettings(const char* instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  OVQScope scope("ReadTimerSettings()", 1);
  CRegistry reg(HalvoTSP_HKEY);
  // A caller that may only read the registry still gets the stored values.
  if (reg.OpenSubkey(instanceKey) != 0 && reg.OpenSubkeyReadOnly(instanceKey) != 0) {
    scope.Trace(0x400000, "cannot open %s", instanceKey);
    return;
  }
  DWORD value = 0;
  if (reg.GetDWORD(&value, "SynchronousMsgTimeout") == 0) *synchronousMsgTimeout = value;
  if (reg.GetDWORD(&value, "ProviderOpenCompletedEventTimeout") == 0) *providerOpenTimeout = value;
  if (reg.GetDWORD(&value, "HeartBeatInterval") == 0) *heartBeatInterval = value;
  if (reg.GetDWORD(&value, "ConnectRetryInterval") == 0) *connectRetryInterval = value;
  reg.CloseSubkey();
}

void ValidateTimerSettings(unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                           unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval) {
  if (*heartBeatInterval < 30 || *heartBeatInterval > 300) *heartBeatInterval = 30;
  if (*providerOpenTimeout < 5000 || *providerOpenTimeout > 900000) *providerOpenTimeout = 50000;
  if (*synchronousMsgTimeout < 5000 || *synchronousMsgTimeout > 60000) *synchronousMsgTimeout = 15000;
  if (*connectRetryInterval < 15000) *connectRetryInterval = 30000;
}
