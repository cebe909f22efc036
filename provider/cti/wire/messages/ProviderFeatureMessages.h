/*
 * Gives the wire layout of these messages as compile-time byte offsets counted from the start of
 * the message. The four requests that have encoders are also records: the caller fills one and
 * hands it, with a JyrWriter and a JYR_VarDataTable, to its jyrPut function. Received messages
 * have no data members; a jyrGet decoder works on the JyrParser, and values are read at their OFF_
 * offsets through a JyrMessageView. Where a struct has both constants, FIXED_END is FIXED_SIZE
 * plus the 32 bytes of the message base, so a change to one has to move the other.
 */
#pragma once
// Provider-scoped messages after the session is open: feature activation,
// pickup-group notification, taking over and releasing devices, and the
// server's notices that the user, the call park list, a device's line
// association or a device's addressing mode changed.
#include <string_view>

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

// ---- requests ------------------------------------------------------------------
// 152 and 159 are never sent; their layout serves the dumpers.
struct ProviderRegisterFeatureActivationRequest {
  // Constants only: with no header or sequence number member and no encoder, this type cannot be
  // filled and sent like the pickup requests. dwFeatureId sits at 36 because the sequence number
  // of a request takes the first four bytes behind the base.
  static constexpr DWORD PDU = JyrMsg::ProviderRegisterFeatureActivationRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40, OFF_dwFeatureId = 36;
  static void Trace(const JyrMessageView& msg);
};

struct ProviderUnRegisterFeatureActivationRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderUnRegisterFeatureActivationRequest, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40, OFF_dwFeatureId = 36;
  static void Trace(const JyrMessageView& msg);
};

struct ProviderRegisterPickupNotificationRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderRegisterPickupNotificationRequest, FIXED_SIZE = 20;
  // Each string reference takes 8 bytes in the fixed part: 36 + 8 = 44 for the partition, 44 + 8 =
  // 52 for the end. With the 4 bytes of dwSequenceNumber that makes FIXED_SIZE 20.
  static constexpr size_t FIXED_END = 52, OFF_CallPickupDN = 36, OFF_CallPickupPartition = 44;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  // A fresh record already carries its message number and fixed size, so the caller sets only the
  // sequence number and the references.
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef CallPickupDN;         // 8-bit text with its NUL
  JYR_VarRef CallPickupPartition;  // 8-bit text with its NUL
  static void jyrTraceOut(const JyrMessageView& msg);
};

struct ProviderUnRegisterPickupNotificationRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderUnRegisterPickupNotificationRequest, FIXED_SIZE = 20;
  // Laid out exactly like the register request; the message number is what tells the two apart.
  static constexpr size_t FIXED_END = 52, OFF_CallPickupDN = 36, OFF_CallPickupPartition = 44;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef CallPickupDN;
  JYR_VarRef CallPickupPartition;
  static void jyrTraceOut(const JyrMessageView& msg);
};

struct ProviderDeviceAcquireRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceAcquireRequest, FIXED_SIZE = 12;
  // One reference instead of two: 4 bytes of sequence number plus 8 make FIXED_SIZE 12, and 32 +
  // 12 = 44.
  static constexpr size_t FIXED_END = 44, OFF_DeviceName = 36;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;  // 8-bit text with its NUL
};

struct ProviderDeviceDeacquireRequest {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceDeacquireRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_DeviceName = 36;
  static constexpr DWORD VARDATA_CAPACITY = 5;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;
};

// The records hold references, not characters, so the table passed here must be the one the
// JYR_VarRef members were made for.
DWORD jyrPutProviderRegisterPickupNotificationRequest(ProviderRegisterPickupNotificationRequest& rec, JyrWriter& out,
                                                      const JYR_VarDataTable& table);
DWORD jyrPutProviderUnRegisterPickupNotificationRequest(ProviderUnRegisterPickupNotificationRequest& rec,
                                                        JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutProviderDeviceAcquireRequest(ProviderDeviceAcquireRequest& rec, JyrWriter& out,
                                         const JYR_VarDataTable& table);
DWORD jyrPutProviderDeviceDeacquireRequest(ProviderDeviceDeacquireRequest& rec, JyrWriter& out,
                                           const JYR_VarDataTable& table);

// ---- received messages (offsets of their fields) ---------------------------
struct ProviderUserChangedEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderUserChangedEvent, FIXED_SIZE = 32;
  // DeviceInfo and CapabilitiesInfo are 12-byte structure descriptors (offset, size, fixed size),
  // hence the steps 36, 48, 60. The structures themselves lie outside these slots, so a reader has
  // to check the descriptor before following it.
  static constexpr size_t FIXED_END = 64, OFF_dwTypeOfNotification = 32, OFF_DeviceInfo = 36, OFF_CapabilitiesInfo = 48,
                          OFF_dwControlFlags = 60;
  static void jyrTrace(const JyrMessageView& msg);  // the in dumper
};

struct ProviderFeatureActivatedEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderFeatureActivatedEvent, FIXED_SIZE = 84;
  // Call handles and string descriptors take 8 bytes, the three party descriptors 12 each: 72, 84,
  // 96, then 108. The two reserved DWORDs still count toward the fixed part, which is why it ends
  // at 116 and not at 108.
  static constexpr size_t FIXED_END = 116, OFF_dwFeatureID = 32, OFF_GlobalCallHandle = 36, OFF_DeviceName = 44,
                          OFF_dwCallState = 52, OFF_DialedDigits = 56, OFF_FeatureActivatingCallHandle = 64,
                          OFF_CallingPartyInfo = 72, OFF_CalledPartyInfo = 84, OFF_RedirectPartyInfo = 96,
                          OFF_reserved108 = 108, OFF_reserved112 = 112;
  static void Trace(const JyrMessageView& msg);
};

struct ProviderCallParkDNChangedEvent {
  // Nothing follows the 32-byte base, so the event says that something changed but not which
  // number; its arrival is all the information there is.
  static constexpr DWORD PDU = JyrMsg::ProviderCallParkDNChangedEvent, FIXED_SIZE = 0;
  static constexpr size_t FIXED_END = 32;
  static void Trace(const JyrMessageView& msg);
};

struct ProviderRegisterFeatureActivationResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderRegisterFeatureActivationResponse, FIXED_SIZE = 8;
  // No offsets of its own: the 8 bytes behind the base are the sequence number and the result that
  // responses share.
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct ProviderFeatureActivationUnRegisteredEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderFeatureActivationUnRegisteredEvent, FIXED_SIZE = 8;
  // An event has no request sequence number in front, so dwFeatureId is at 32 here but at 36 in
  // the requests. Offset 36 holds dwreason in this event; the requests' constant would read the
  // wrong field.
  static constexpr size_t FIXED_END = 40, OFF_dwFeatureId = 32, OFF_dwreason = 36;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

struct ProviderUnRegisterFeatureActivationResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderUnRegisterFeatureActivationResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void Trace(const JyrMessageView& msg);
  static void jyrTrace(const JyrMessageView& msg);
};

// 213 and 215: the provider reads only dwSequenceNumber; arrival is success.
struct ProviderDeviceAcquireResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceAcquireResponse;
  // Bounds only what is read, the 32-byte base plus the 4-byte sequence number. It makes no
  // statement about the full length of the message, unlike FIXED_END.
  static constexpr size_t FIELDS_END = 36;
};
struct ProviderDeviceDeacquireResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceDeacquireResponse;
  static constexpr size_t FIELDS_END = 36;
};

// Read as received (no decoder).
struct ProviderDeviceDeacquiredEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceDeacquiredEvent;
  // The 8-byte name descriptor at 32 is followed by the reason at 40, so 44 bytes cover both.
  // DeviceName returns a view and owns no characters; copy the name if it has to outlive the
  // message.
  static constexpr size_t OFF_DeviceName = 32, OFF_dwReason = 40, FIELDS_END = 44;
  static constexpr size_t DEVICE_NAME_KEEP = 16;
  // The device name, bounded by the message (empty when absent or outside).
  static std::string_view DeviceName(const JyrMessageView& raw) { return raw.Text(raw.ByteArrayAt(OFF_DeviceName)); }
  static DWORD Reason(const JyrMessageView& raw) { return raw.Dword(OFF_dwReason); }
};

struct ProviderDeviceConfigurationChangedEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceConfigurationChangedEvent, FIXED_SIZE = 16;
  // The ChangedDevices descriptor fills the whole fixed part, 16 bytes from 32 up to 48, twice the
  // width of a string descriptor.
  static constexpr size_t FIXED_END = 48, OFF_ChangedDevices = 32;
  static constexpr size_t DEVICE_NAME_KEEP = 16;
  static void jyrTrace(const JyrMessageView& msg);  // the in dumper
};

struct ProviderDeviceLineAssociatedInfoEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderDeviceLineAssociatedInfoEvent, FIXED_SIZE = 32;
  // Four 8-byte string descriptors in a row: 32 + 4 * 8 = 64.
  static constexpr size_t FIXED_END = 64, OFF_deviceName = 32, OFF_lineDN = 40, OFF_linePartition = 48,
                          OFF_vmpilotDN = 56;
  static void jyrTrace(const JyrMessageView& msg);  // the in dumper
};

struct ProviderRegisterPickupNotificationResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderRegisterPickupNotificationResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct ProviderUnRegisterPickupNotificationResponse {
  static constexpr DWORD PDU = JyrMsg::ProviderUnRegisterPickupNotificationResponse, FIXED_SIZE = 8;
  static constexpr size_t FIXED_END = 40;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct ProviderPickupNotificationRegistrationClosedEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderPickupNotificationRegistrationClosedEvent, FIXED_SIZE = 20;
  // dwReason takes the four bytes where a pickup request has its sequence number, so group number
  // and partition land at 36 and 44 in both.
  static constexpr size_t FIXED_END = 52, OFF_dwReason = 32, OFF_CallPickupGroupNumber = 36,
                          OFF_CallPickupGroupPartition = 44;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct ProviderCallPickupAlertEvent {
  static constexpr DWORD PDU = JyrMsg::ProviderCallPickupAlertEvent, FIXED_SIZE = 160;
  // The calling and called halves mirror each other, 64 bytes apart: CallingParty at 60 and
  // CalledParty at 124, the Unicode names at 84 and 148, the DNInfo descriptors at 112 and 176. A
  // field added to one half breaks this step unless the other half gets it too.
  static constexpr size_t FIXED_END = 192, OFF_transactionId = 32, OFF_CallPickupGroupNumber = 36,
                          OFF_CallPickupGroupPartition = 44, OFF_GlobalCallHandle = 52, OFF_CallingParty = 60,
                          OFF_UnmodifiedCallingParty = 68, OFF_CallingPartyName = 76, OFF_unicodeCallingPartyName = 84,
                          OFF_bCallingPartyPi = 100, OFF_bCallingPartyNamePi = 104, OFF_UnicodeCallingPartyLocale = 108,
                          OFF_callingPartyDNInfo = 112, OFF_CalledParty = 124, OFF_UnmodifiedCalledParty = 132,
                          OFF_CalledPartyName = 140, OFF_unicodeCalledPartyName = 148, OFF_bCalledPartyPi = 164,
                          OFF_bCalledPartyNamePi = 168, OFF_UnicodeCalledPartyLocale = 172, OFF_calledPartyDNInfo = 176,
                          OFF_reserved188 = 188;
  static void jyrTraceIn(const JyrMessageView& msg);
};

// The decoders take only the parser and fill none of the structs above; the decoded values are
// found through the OFF_ constants. The two device responses and ProviderDeviceDeacquiredEvent
// have no entry in this list because they are read as received.
DWORD jyrGetProviderUserChangedEvent(JyrParser& in);
DWORD jyrGetProviderFeatureActivatedEvent(JyrParser& in);
DWORD jyrGetProviderCallParkDNChangedEvent(JyrParser& in);
DWORD jyrGetProviderRegisterFeatureActivationResponse(JyrParser& in);
DWORD jyrGetProviderFeatureActivationUnRegisteredEvent(JyrParser& in);
DWORD jyrGetProviderUnRegisterFeatureActivationResponse(JyrParser& in);
DWORD jyrGetProviderDeviceConfigurationChangedEvent(JyrParser& in);
DWORD jyrGetProviderDeviceLineAssociatedInfoEvent(JyrParser& in);
DWORD jyrGetProviderRegisterPickupNotificationResponse(JyrParser& in);
DWORD jyrGetProviderUnRegisterPickupNotificationResponse(JyrParser& in);
DWORD jyrGetProviderPickupNotificationRegistrationClosedEvent(JyrParser& in);
DWORD jyrGetProviderCallPickupAlertEvent(JyrParser& in);
