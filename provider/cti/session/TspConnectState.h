#pragma once
// The states of the connect state machine, named once: the session's rules
// test them by these names as the machine does.
#include <cstdint>

enum TspConnectState : int32_t {
  TspConnectState_StartConnect = 0,
  TspConnectState_LinkConnected = 1,
  TspConnectState_OpenProvider = 2,
  TspConnectState_QueryProviderCapabilities = 3,
  TspConnectState_InitializeDevicesAndLines = 4,
  TspConnectState_ReInitializeDevicesAndLines = 5,
  TspConnectState_ReOpenDevicesLines = 6,
  TspConnectState_errorStartReconnect = 7,
  TspConnectState_TspShuttingDown = 8,
  TspConnectState_StopInitialization = 9,
  TspConnectState_CheckIfUpdateRequired = 10,
  TspConnectState_CheckProviderOpenRetCode = 11,
  TspConnectState_StopInitForAutoUpdate = 12,
  TspConnectState_errorWaitForConnectEvent = 13,
  TspConnectState_TspInitialized = 14,
  TspConnectState_ConnectInProgress = 16,
};

const char* TspConnectStateName(int32_t state);
