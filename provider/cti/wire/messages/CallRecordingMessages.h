/*
 * Holds the field lists, offset constants, request records and codec declarations for these
 * message families. A list takes the macros F, H and L as parameters, so the same rows yield the
 * offsets in JyrLayout and, in the .cpp, the rows of the layouts. A builder fills a request record
 * and passes it to the matching jyrPut function. Incoming messages go through a jyrGet function,
 * except those read as received, whose JyrLayout structs carry READ_END in place of FIXED_END.
 */
#pragma once
// Call recording, call monitoring and sending a call's media to the built-in
// bridge: requests, responses and events.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- field lists (behind the CallRequest, Response, CallEvent or LineEvent base)
#define JYR_CallStartRecordingRequest_FIELDS(F, H, L) L(52, Word, dwTone, "\n        dwTone =%u ")
// Both rows are H because MonitorUpdateLines prints them itself, in the opposite order.
#define JYR_CallMonitorUpdateRequest_FIELDS(F, H, L) \
  H(52, Word, dwMonitorMode)                         \
  H(56, Word, dwTone)
// A String row takes 8 bytes of the fixed part, so the second one at 60 ends at 68. The characters
// lie in the variable data behind it.
#define JYR_CallStartSendMediaToBIBRequest_FIELDS(F, H, L) \
  H(52, String, cgpnToIVR)                                 \
  H(60, String, IVRDN)
// Monitoring started (237, read as received) and monitor updated (275).
#define JYR_CallMonitorModeEvent_FIELDS(F, H, L)                        \
  L(48, Hex, dwMonitorMode, "\n        dwMonitorMode = 0x%08X")         \
  L(52, Hex, ToneDir, "\n        ToneDir = 0x%08X")
// Read as received.
#define JYR_CallMonitoringEndedEvent_FIELDS(F, H, L)                    \
  L(48, Hex, dwMonitorMode, "\n        dwMonitorMode = 0x%08X")         \
  L(52, Hex, dwCause, "\n        dwCause = 0x%08X")                     \
  L(56, Hex, dwClearType, "\n        dwClearType = 0x%08X")             \
  L(60, Hex, ToneDir, "\n        ToneDir = 0x%08X")
// Read as received.
#define JYR_CallRecordingEndedEvent_FIELDS(F, H, L)     \
  L(48, Word, dwCause, "\n        dwCause = %u")        \
  L(52, Word, dwClearType, "\n        dwClearType = %u")
// The Skip row keeps the word at 52 in the list although no value is taken from it, so the rows
// cover the event up to its end at 56.
#define JYR_CallSendMediaToBIBEndedEvent_FIELDS(F, H, L) \
  F(48, Bool, bSendMediaToBIBEndedFlag)                  \
  H(52, Skip, unread52)
// The H rows are printed by MonitorTerminatedLines. A row changed from H to F or L should be
// dropped from that function, and a new H row added to it if it is to be seen there.
#define JYR_LineMonitorTerminatedEvent_FIELDS(F, H, L) \
  H(40, Word, dwTransactionID)                         \
  H(44, Word, dwCause)                                 \
  H(48, String, AgentNumber)                           \
  H(56, String, AgentPartition)                        \
  F(64, CallHandle, AgentCallHandle)                   \
  H(72, String, OrigSuprevisorDeviceName)

namespace JyrLayout {
// Shares its name with the request record further down. Encoders reach the offsets through
// JyrLayout:: and the record without it.
struct CallStartRecordingRequest { JYR_LAYOUT_OFFSETS(JYR_CallStartRecordingRequest_FIELDS) static constexpr size_t FIXED_END = 56; };
struct CallMonitorUpdateRequest { JYR_LAYOUT_OFFSETS(JYR_CallMonitorUpdateRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallStartSendMediaToBIBRequest { JYR_LAYOUT_OFFSETS(JYR_CallStartSendMediaToBIBRequest_FIELDS) static constexpr size_t FIXED_END = 68; };
// READ_END is the first byte behind the last field read: ToneDir at 52 plus 4 gives 56.
struct CallMonitoringStartedEvent { JYR_LAYOUT_OFFSETS(JYR_CallMonitorModeEvent_FIELDS) static constexpr size_t READ_END = 56; };
struct CallMonitoringEndedEvent { JYR_LAYOUT_OFFSETS(JYR_CallMonitoringEndedEvent_FIELDS) static constexpr size_t READ_END = 64; };
// Same rows as CallMonitoringStartedEvent, but with FIXED_END, because this event has a decoder.
struct CallMonitorUpdatedEvent { JYR_LAYOUT_OFFSETS(JYR_CallMonitorModeEvent_FIELDS) static constexpr size_t FIXED_END = 56; };
struct CallRecordingEndedEvent { JYR_LAYOUT_OFFSETS(JYR_CallRecordingEndedEvent_FIELDS) static constexpr size_t READ_END = 56; };
struct CallSendMediaToBIBEndedEvent { JYR_LAYOUT_OFFSETS(JYR_CallSendMediaToBIBEndedEvent_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineMonitorTerminatedEvent { JYR_LAYOUT_OFFSETS(JYR_LineMonitorTerminatedEvent_FIELDS) static constexpr size_t FIXED_END = 80; };
}  // namespace JyrLayout

// ---- requests (records the builders fill) -------------------------------------
struct CallStartRecordingRequest {
  // In all five requests FIXED_SIZE is FIXED_END less 32: here 56 - 32 = 24, and in the others 20,
  // 36 and 28. A new field must raise both by its width.
  static constexpr DWORD PDU = JyrMsg::CallStartRecordingRequest, FIXED_SIZE = 24;
  static constexpr size_t FIXED_END = 56;
  // The message number and fixed size are set on construction, so a builder fills in only the
  // members below.
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  DWORD dwTone = 0;
};

struct CallStopRecordingRequest {
  static constexpr DWORD PDU = JyrMsg::CallStopRecordingRequest, FIXED_SIZE = 20;
  static constexpr size_t FIXED_END = 52;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
};

struct CallStartSendMediaToBIBRequest {
  static constexpr DWORD PDU = JyrMsg::CallStartSendMediaToBIBRequest, FIXED_SIZE = 36;
  static constexpr size_t FIXED_END = 68;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  // Only a reference: the text stays in the JYR_VarDataTable that must be passed to the encoder
  // along with this record.
  JYR_VarRef cgpnToIVR;
  JYR_VarRef IVRDN;
};

struct CallStopSendMediaToBIBRequest {
  static constexpr DWORD PDU = JyrMsg::CallStopSendMediaToBIBRequest, FIXED_SIZE = 20;
  static constexpr size_t FIXED_END = 52;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
};

struct CallMonitorUpdateRequest {
  static constexpr DWORD PDU = JyrMsg::CallMonitorUpdateRequest, FIXED_SIZE = 28;
  static constexpr size_t FIXED_END = 60;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
  // Goes out at 52, ahead of dwTone at 56. The encoder writes by offset, so the order of the
  // members here does not set the order in the message.
  DWORD dwMonitorMode = 0;
  DWORD dwTone = 0;
};

// Encoders: 0, or JYR_RESULT_MESSAGE_TOO_LARGE when the data does not fit.
DWORD jyrPutCallStartRecordingRequest(CallStartRecordingRequest& rec, JyrWriter& out);
DWORD jyrPutCallStopRecordingRequest(CallStopRecordingRequest& rec, JyrWriter& out);
// The only encoder here that needs the table, since no other request carries strings.
DWORD jyrPutCallStartSendMediaToBIBRequest(CallStartSendMediaToBIBRequest& rec, JyrWriter& out,
                                           const JYR_VarDataTable& table);
DWORD jyrPutCallStopSendMediaToBIBRequest(CallStopSendMediaToBIBRequest& rec, JyrWriter& out);
DWORD jyrPutCallMonitorUpdateRequest(CallMonitorUpdateRequest& rec, JyrWriter& out);

// Decoders: 0 or the parser's error.
DWORD jyrGetLineMonitorTerminatedEvent(JyrParser& in);         // 265
DWORD jyrGetCallStartSendMediaToBIBResponse(JyrParser& in);    // 268
DWORD jyrGetCallStopSendMediaToBIBResponse(JyrParser& in);     // 270
DWORD jyrGetCallSendMediaToBIBStartedEvent(JyrParser& in);     // 271
DWORD jyrGetCallSendMediaToBIBEndedEvent(JyrParser& in);       // 272
DWORD jyrGetCallMonitorUpdateResponse(JyrParser& in);          // 274
DWORD jyrGetCallMonitorUpdatedEvent(JyrParser& in);            // 275
