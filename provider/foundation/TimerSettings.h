#pragma once
// The four connection timers of a provider instance.
#include "provider/foundation/SettingRules.h"

class CRegistry;

// Reads SynchronousMsgTimeout, ProviderOpenCompletedEventTimeout,
// HeartBeatInterval and ConnectRetryInterval from instanceKey (under the
// registry root); a missing value leaves the caller's value unchanged.
void ReadTimerSettings(const char* instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval);
// The same from an instance key the caller holds open.
void ReadTimerSettings(CRegistry& instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval);

// The range each timer is taken in, and what replaces a value outside it
// (the settings' rules).
using TimerRange = halvo::settings::SettingRule;
inline constexpr const TimerRange& kHeartBeatRange = halvo::settings::kHeartBeatRule;          // seconds
inline constexpr const TimerRange& kProviderOpenRange = halvo::settings::kProviderOpenRule;    // ms
inline constexpr const TimerRange& kSynchronousMsgRange = halvo::settings::kSynchronousMsgRule;  // ms
inline constexpr const TimerRange& kConnectRetryRange = halvo::settings::kConnectRetryRule;   // ms
// The value the provider uses for value (compared as an unsigned number).
unsigned TimerInRange(const TimerRange& range, unsigned value);

// Replaces each value outside its range (compared as unsigned numbers):
// heartbeat 30..300 s (else 30), provider open 5000..900000 ms (else 50000),
// synchronous message 5000..60000 ms (else 15000), connect retry at least
// 15000 ms (else 30000).
void ValidateTimerSettings(unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                           unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval);
