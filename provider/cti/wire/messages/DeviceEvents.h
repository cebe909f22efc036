/*
 * Gives the wire layout of the device events: the message number, the byte offsets of the fields
 * and the end of the part that is read, all counted from the start of the message. Where a
 * FIXED_SIZE is given it leaves out the first 32 bytes, so FIXED_END is FIXED_SIZE plus 32. The
 * device handle fills bytes 32 to 40, which is why an event's own fields start at 40. Decoders,
 * declared at the end, work on a JyrParser, while tracers get a read-only JyrMessageView.
 */
#pragma once
// Device events: what happens on the phone itself (mode, display, lamps,
// ringer, buttons, keys, softkeys, service state and call state of the
// device). Each names the device by the handle right behind the header.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"

struct DeviceModeChangedEvent {
  // The size covers the eight-byte handle and one four-byte word: 8 + 4 = 12, and 32 + 12 gives
  // the end at 44.
  static constexpr DWORD PDU = JyrMsg::DeviceModeChangedEvent, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwMode = 40;
  static void Trace(const JyrMessageView& msg);
};

struct DisplayChangedEvent {
  static constexpr DWORD PDU = JyrMsg::DisplayChangedEvent, FIXED_SIZE = 32;
  // The plain string has eight bytes, 40 to 48, but the Unicode one has sixteen, 48 to 64, so the
  // two cannot be read with the same width.
  static constexpr size_t FIXED_END = 64, OFF_DisplayString = 40, OFF_unicodeDisplayString = 48;
  static constexpr size_t DISPLAY_KEEP = 33, UNICODE_DISPLAY_KEEP = 100;
  static void Trace(const JyrMessageView& msg);
};

struct FeatureButtonPressedEvent {
  static constexpr DWORD PDU = JyrMsg::FeatureButtonPressedEvent, FIXED_SIZE = 16;
  static constexpr size_t FIXED_END = 48, OFF_dwButton = 40, OFF_dwInstance = 44;
  static void Trace(const JyrMessageView& msg);
};

struct KeyPressedEvent {
  static constexpr DWORD PDU = JyrMsg::KeyPressedEvent, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwKey = 40;
  static void Trace(const JyrMessageView& msg);
};

struct LampModeChangedEvent {
  static constexpr DWORD PDU = JyrMsg::LampModeChangedEvent, FIXED_SIZE = 20;
  // dwMode sits at 48 because the lamp and its instance come first. In the device mode and ring
  // mode events it is at 40, so the constants of one struct do not fit another.
  static constexpr size_t FIXED_END = 52, OFF_dwLamp = 40, OFF_dwInstance = 44, OFF_dwMode = 48;
  static void Trace(const JyrMessageView& msg);
};

struct RingModeChangedEvent {
  static constexpr DWORD PDU = JyrMsg::RingModeChangedEvent, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwMode = 40;
  static void Trace(const JyrMessageView& msg);
};

struct DeviceOutOfServiceEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceOutOfServiceEvent, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44, OFF_dwReason = 40;
  // Tracer names differ between these structs (Trace, jyrTrace, jyrTraceIn), so code that takes
  // the address must use the name declared in the struct itself.
  static void jyrTrace(const JyrMessageView& msg);
};

struct DeviceInServiceEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceInServiceEvent, FIXED_SIZE = 32;
  // AltScript takes eight bytes between four-byte words, so the next field is at 56 and not at 52.
  // With the handle the size is 8 + 4 + 4 + 8 + 4 + 4 = 32.
  static constexpr size_t FIXED_END = 64, OFF_dwLocale = 40, OFF_dwSupportedEncoding = 44, OFF_AltScript = 48,
                          OFF_bDNDStatus = 56, OFF_dwDNDOption = 60;
  static constexpr DWORD ENCODING_UNICODE = 3;
  static void jyrTraceIn(const JyrMessageView& msg);
};

struct DeviceSoftkeyPressedEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceSoftkeyPressedEvent, FIXED_SIZE = 296;
  // Fields come in runs of equal width, and resizing one moves all offsets behind it. Two call
  // handles of eight bytes and a reserved word lead up to 64; then twelve party strings 8 apart
  // reach 160, eight Pi words reach 192, four Unicode names 16 apart reach 256 and four locale
  // words reach 272, where the DNInfo blocks start, 12 apart.
  static constexpr size_t FIXED_END = 328, OFF_dwSoftkeyID = 40, OFF_GlobalCallHandle = 44, OFF_CallHandle = 52,
                          OFF_reserved60 = 60, OFF_CallingParty = 64, OFF_CallingPartyName = 72, OFF_CalledParty = 80,
                          OFF_CalledPartyName = 88, OFF_OriginalCalledParty = 96, OFF_OriginalCalledPartyName = 104,
                          OFF_LastRedirectingParty = 112, OFF_LastRedirectingPartyName = 120,
                          OFF_UnmodifiedCallingParty = 128, OFF_UnmodifiedCalledParty = 136,
                          OFF_UnmodifiedOriginalCalledParty = 144, OFF_UnmodifiedLastRedirectingParty = 152,
                          OFF_bCallingPartyPi = 160, OFF_bCallingPartyNamePi = 164, OFF_bCalledPartyPi = 168,
                          OFF_bCalledPartyNamePi = 172, OFF_bOriginalCalledPartyPi = 176,
                          OFF_bOriginalCalledPartyNamePi = 180, OFF_bLastRedirectingPartyPi = 184,
                          OFF_bLastRedirectingPartyNamePi = 188, OFF_unicodeCallingPartyName = 192,
                          OFF_unicodeCalledPartyName = 208, OFF_unicodeOriginalCalledPartyName = 224,
                          OFF_unicodeLastRedirectingPartyName = 240, OFF_UnicodeCallingPartyLocale = 256,
                          OFF_UnicodeCalledPartyLocale = 260, OFF_UnicodeOriginalCalledPartyLocale = 264,
                          OFF_UnicodeLastRedirectingPartyLocale = 268, OFF_callingPartyDNInfo = 272,
                          OFF_calledPartyDNInfo = 284, OFF_originalCalledPartyDNInfo = 296,
                          OFF_lastRedirectingPartyDNInfo = 308;
  static constexpr size_t PARTY_KEEP = 49, PARTY_NAME_KEEP = 100, UNICODE_NAME_KEEP = 200;
  static void Trace(const JyrMessageView& msg);
};

// Device state events: read as received (no decoder); only the device
// handle (and for 230 a call handle) is read.
struct DeviceStateIdleEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceStateIdleEvent;
  // Reading ends with the handle: 32 + 8 = 40.
  static constexpr size_t FIELDS_END = 40;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceStateHeldEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceStateHeldEvent;
  static constexpr size_t FIELDS_END = 40;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceStateAlertingEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceStateAlertingEvent;
  static constexpr size_t FIELDS_END = 40;
  static void Trace(const JyrMessageView& msg);
};
struct DeviceStateActiveEvent {
  // Has no tracer, unlike the other state events here, so there is no function of this struct to
  // point to.
  static constexpr DWORD PDU = JyrMsg::DeviceStateActiveEvent;
  static constexpr size_t FIELDS_END = 40;
};
struct DeviceStateWhisperEvent {
  static constexpr DWORD PDU = JyrMsg::DeviceStateWhisperEvent;
  // A second eight-byte handle follows the device handle, which moves the end from 40 to 48.
  static constexpr size_t OFF_CtiCallHandle = 40, FIELDS_END = 48;
  static void jyrTraceIn(const JyrMessageView& msg);
};

// One decoder exists for each event above that has a FIXED_SIZE. They share one signature, so a
// single function pointer type can hold any of them.
DWORD jyrGetDeviceModeChangedEvent(JyrParser& in);
DWORD jyrGetDisplayChangedEvent(JyrParser& in);
DWORD jyrGetFeatureButtonPressedEvent(JyrParser& in);
DWORD jyrGetKeyPressedEvent(JyrParser& in);
DWORD jyrGetLampModeChangedEvent(JyrParser& in);
DWORD jyrGetRingModeChangedEvent(JyrParser& in);
DWORD jyrGetDeviceOutOfServiceEvent(JyrParser& in);
DWORD jyrGetDeviceInServiceEvent(JyrParser& in);
DWORD jyrGetDeviceSoftkeyPressedEvent(JyrParser& in);
