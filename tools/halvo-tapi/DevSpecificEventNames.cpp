/*
 * Translates numeric event types into short names by a linear search through constant tables, one
 * for line and call events and one for phone events. The two Kind functions share Find, and an
 * unlisted number gives null, so a caller has to test the result before using it as text. The
 * names are string literals and stay valid for the whole run. DisconnectModeParameter works on the
 * same line types but tells where an event carries its disconnect mode.
 */
#include "tools/halvo-tapi/DevSpecificEventNames.h"

#include "provider/devices/phone/PhoneDevSpecificRequest.h"
#include "provider/foundation/CallDevSpecificTypes.h"
#include "provider/lines/features/DevSpecificRules.h"

namespace halvo::tapitool {

namespace {

struct Kind {
  DWORD type;
  const char* name;
};

// Line and call types share one table because the lookup gets a bare number. If two rows had the
// same number, the earlier one would win.
constexpr Kind kLineKinds[] = {
    {kCallDevSpecificStartTransmission, "start-transmission"},
    {kCallDevSpecificStopTransmission, "stop-transmission"},
    {kCallDevSpecificStartReception, "start-reception"},
    {kCallDevSpecificStopReception, "stop-reception"},
    {kLineDevSpecificExistingCall, "existing-call"},
    {kCallDevSpecificLogicalChannel, "logical-channel"},
    {kCallDevSpecificToneChanged, "tone-changed"},
    {kCallDevSpecificInfoChanged, "info-changed"},
    {kCallDevSpecificHoldReversion, "hold-reversion"},
    {kLineDevSpecificLineInfoChanged, "line-info-changed"},
    {kCallDevSpecificMonitoringStarted, "monitoring-started"},
    {kCallDevSpecificMonitoringEnded, "monitoring-ended"},
    {kCallDevSpecificRecordingStarted, "recording-started"},
    {kCallDevSpecificRecordingEnded, "recording-ended"},
    {kLineDevSpecificConfigurationChanged, "configuration-changed"},
    {kCallDevSpecificStartTransmissionV6, "start-transmission-v6"},
    {kCallDevSpecificStartReceptionV6, "start-reception-v6"},
    {kLineDevSpecificDeviceStateActive, "device-state-active"},
    {kLineDevSpecificMonitorTerminated, "monitor-terminated"},
    {kCallDevSpecificMediaToBridgeStarted, "media-to-bridge-started"},
    {kCallDevSpecificMediaToBridgeEnded, "media-to-bridge-ended"},
    {kCallDevSpecificOpenMediaPort, "open-media-port"},
};

constexpr Kind kPhoneKinds[] = {
    {halvo::devices::kPhoneEventDeviceData, "device-data"},
    {halvo::devices::kPhoneEventSoftkey, "softkey"},
    {halvo::devices::kPhoneEventDeviceState, "device-state"},
    {halvo::devices::kPhoneEventRegistration, "registration"},
    {halvo::devices::kPhoneEventSnapshotEnd, "snapshot-end"},
};

// N is deduced from the table passed, so rows can be added without a count to keep in step.
template <size_t N>
const char* Find(const Kind (&table)[N], DWORD type) {
  for (const Kind& k : table) {
    if (k.type == type) return k.name;
  }
  return nullptr;
}

}  // namespace

const char* LineDevSpecificKind(DWORD type) { return Find(kLineKinds, type); }

const char* PhoneDevSpecificKind(DWORD type) { return Find(kPhoneKinds, type); }

const char* LineDevSpecificFeature(DWORD feature) {
  return feature == halvo::features::kFeatureDoNotDisturb ? "do-not-disturb" : nullptr;
}

// An event type that carries a disconnect mode has to be listed here as well as in kLineKinds; a
// name alone leaves it at 0.
int DisconnectModeParameter(DWORD type) {
  if (type == kCallDevSpecificMonitoringEnded || type == kCallDevSpecificRecordingEnded) return 2;
  if (type == kLineDevSpecificMonitorTerminated) return 3;
  return 0;
}

}  // namespace halvo::tapitool
