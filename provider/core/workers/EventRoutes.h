#pragma once
// Where the event thread sends each queued item, by ApiID: the worker, and
// for the line-event family the line method and what a missing line gets.
#include <cstdint>

enum class EventWorker : uint8_t {
  Unknown,               // no worker: traced
  SyncOnly,              // a response to a request only ever sent synchronously
  Unsupported,           // received and deliberately not acted on
  CtiCompletion,         // 322: a request of the request port ended
  LineEvent,             // a CTI line or call event for the line of its line handle
  NewCall,               // 48
  LineInfo,              // 46
  LineResponse,          // a line-scope response
  CallResponse,          // a call-scope response
  FailureResponse,       // 0: a failure of any scope
  NoAnswerTimer,         // 302
  RemoveCall,            // 316
  CloseLine,             // 317
  PendingLineEvents,     // 318
  SendDevSpecific,       // 324
  SendInService,         // 325
  LostConnection,        // 310
  DuplicateCertificate,  // 321
  DeviceEvent,           // a CTI device event for the device of its device handle
  DeviceRegister,        // 15
  DeviceUnRegister,      // 129
  UserChanged,           // 115
  LineAssociated,        // 256
  ConfigurationChanged,  // 250
  Deacquire,             // 216: a super-provider device taken away
  ParkDNChanged,         // 151
  PickupAlert,           // 264
  PickupClosed,          // 263
  DeviceResponse,        // a device-scope response
  ProviderResponse,      // a provider-scope response
  WaveStatus,            // 304
};

// The line method an event of the line-event family reaches.
enum class LineMethod : uint8_t {
  None,
  CloseEvent,
  ExistingCallEvent,
  CallCloseEvent,
  CallStateEvent,
  DTMFEvent,
  RingEvent,
  GlobalCallHandleChangedEvent,
  CallToneChangedEvent,
  PlayDTMFCompleteEvent,
  CallConferenceStateChangedEvent,
  CallPartyInfoChangedEvent,
  LineOutOfServiceEvent,
  LineInServiceEvent,
  SetCFwdIndicationEvent,
  CallConferenceEndedEvent,
  CallPrivacyChangedEvent,
  CallSelectChangedEvent,
  HoldReversionEvent,
  LineIntercomSpeeddialChangedEvent,
  LineIntercomSpeeddialRestorationFailedEvent,
  CallMonitoringStartedEvent,
  CallMonitoringEndedEvent,
  CallRecordingStartedEvent,
  CallRecordingEndedEvent,
  CallAttributeInfoEvent,
  CallSecurityStatusUpdateEvent,
  CallPresentableEvent,
  CallFeatureCancelledEvent,
  ParkStatusEvent,
  LineMonitorTerminatedEvent,
  LineCallSendMediaToBIBStartedEvent,
  LineCallSendMediaToBIBEndedEvent,
  LineCallMonitorUpdatedEvent,
};

// What an event for a line that is not (or no longer) known gets.
enum class MissingLine : uint8_t { Error, Silent };

struct EventRoute {
  int32_t apiId;
  EventWorker worker;
  LineMethod method;
  MissingLine missing;
  const char* workerName;  // the worker's trace scope
};

// The device method an event of the device-event family reaches.
enum class DeviceMethod : uint8_t {
  None,  // received and traced only
  CloseEvent,
  StateEvent,
  StartReceptionEvent,
  StartTransmissionEvent,
  StopReceptionEvent,
  StopTransmissionEvent,
  OutOfServiceEvent,
  InServiceEvent,
  SoftkeyPressedEvent,
  DataPassthroughEvent,
  OpenLogicalChannelEvent,
  StateChangedEvent,
  SnapshotEvent,
  ReceptionKeyEvent,
  TransmissionKeyEvent,
  DNDStatusChangedEvent,
  DNDOptionChangedEvent,
  OpenMediaPortEvent,
};

struct DeviceEventRoute {
  int32_t apiId;
  DeviceMethod method;
  uint32_t state;             // the device state StateChangedEvent reports (1 active ... 5 idle)
  const char* missingDevice;  // the error for a device not found (handle's first word)
  const char* negative;       // the error for a negative result; null when the method has none
  const char* workerName;
};

// The device-event row of an ApiID; null for an ApiID outside the family.
const DeviceEventRoute* DeviceEventRouteOf(int32_t apiId);
const DeviceEventRoute* DeviceEventRoutesBegin();
const DeviceEventRoute* DeviceEventRoutesEnd();

// The route of an ApiID; an ApiID without one routes to Unknown.
EventRoute RouteOfEvent(int32_t apiId);
// The line-event family's rows, in ApiID order (for tests and tools).
const EventRoute* LineEventRoutesBegin();
const EventRoute* LineEventRoutesEnd();
