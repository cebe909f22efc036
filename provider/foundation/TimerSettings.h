#pragma once
// The four connection timers of a provider instance.

// Reads SynchronousMsgTimeout, ProviderOpenCompletedEventTimeout,
// HeartBeatInterval and ConnectRetryInterval from instanceKey (under the
// registry root); a missing value leaves the caller's value unchanged.
void ReadTimerSettings(const char* instanceKey, unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                       unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval);

// Replaces each value outside its range (compared as unsigned numbers):
// heartbeat 30..300 s (else 30), provider open 5000..900000 ms (else 50000),
// synchronous message 5000..60000 ms (else 15000), connect retry at least
// 15000 ms (else 30000).
void ValidateTimerSettings(unsigned* heartBeatInterval, unsigned* providerOpenTimeout,
                           unsigned* synchronousMsgTimeout, unsigned* connectRetryInterval);
