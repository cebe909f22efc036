#pragma once
// The session's protocol decisions as plain functions and tables, so that
// they can be read in one place and tested without sockets or threads:
// what a provider-closed reason means, the heartbeat intervals in force,
// the reconnect delays, which connect states are final, and the maps from
// provider-open results to the failure numbers the provider records.
#include <cstdint>

#include "platform/base/Types.h"

namespace halvo::cti {

// ---- provider closed (message 155) -----------------------------------------

enum class ProviderClosedAction {
  Reconnect,                         // the link is closed; a reconnection follows
  ReportDuplicateCertificateThenReconnect,
  StopReconnecting,                  // no reconnection: connect state 9
};
ProviderClosedAction ProviderClosedActionFor(DWORD reason);

// ---- heartbeats --------------------------------------------------------------

// The receive thread's silence check reads in steps of this many seconds;
// each step that brings nothing takes one from a countdown that starts at
// the server heartbeat, so silence is noticed after twice that many seconds.
inline constexpr int kSilenceReadSeconds = 2;

struct HeartbeatIntervals {
  DWORD clientSeconds;  // between the heartbeats the client sends
  DWORD serverSeconds;  // the silence countdown's start
};
// The intervals a provider-open response sets. An offered interval of 0
// would send without pause (client) or close the link after every message
// (server): it is replaced by the interval the provider asked for.
HeartbeatIntervals IntervalsFromOpenResponse(DWORD offeredClient, DWORD offeredServer, DWORD askedFor);
// Until the open has answered, the countdown starts at the synchronous
// time-out in whole seconds.
DWORD ServerHeartbeatBeforeOpen(DWORD syncMsgTimeoutMs);
// The heartbeat thread's wait between two heartbeats: at least one second
// (an interval of 0 would flood the server), never INFINITE.
DWORD HeartbeatWaitMs(DWORD clientIntervalSeconds);

// ---- reconnect delays ----------------------------------------------------------

// The delay types of StartReconnectProcess: 0 after a failed first
// connection (100 ms), 1 after a lost connection or an unreachable walk
// (the retry interval plus 0 to range-1 whole seconds, drawn from the seed),
// 2 after a duplicate-certificate report (2 s); any other type waits the
// retry interval.
DWORD ReconnectDelayMs(int delayType, DWORD retryIntervalMs, DWORD randomRangeSeconds, uint32_t seed);

// ---- connect states -------------------------------------------------------------

// A stop (9) or a shutdown (8) is final: nothing the connect machinery does
// afterwards may replace it, and no reconnection is scheduled from it.
bool IsFinalConnectState(int32_t state);

// ---- provider-open results and failure numbers -----------------------------------

bool IsCtiErrorCode(DWORD code);
bool IsProviderOpenTemporaryFailure(DWORD code);
// The failure number of a temporary provider-open failure; 16 for a code
// without one (nothing is recorded for it).
DWORD TemporaryOpenFailureNumber(DWORD code);
// The failure number of a permanent provider-open failure; 16 for others.
DWORD PermanentOpenFailureNumber(DWORD code);
// The failure number of a walk that reached no server.
DWORD ConnectionFailureNumber(DWORD code);
// Permanent failures after which no server can ever succeed: stop.
bool OpenFailureStopsInitialization(DWORD code);

}  // namespace halvo::cti
