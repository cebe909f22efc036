/*
 * Lays out the line messages byte by byte: a field list gives the offset of a field from the start
 * of the message, its kind and its name. The JyrLayout structs turn those lists into offset
 * constants, while the structs of the same name outside that namespace hold the values a request
 * is built from. A request passes from such a record through a jyrPut encoder into a JyrWriter,
 * and a received message passes through a jyrGet decoder working on a JyrParser. Offsets,
 * FIXED_END and FIXED_SIZE describe the same bytes, so a changed field has to be carried through
 * all of them.
 */
#pragma once
// Line open, close and status messages: requests (records the builders fill
// and their encoders), the offsets of every message and the decoders.
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- field lists -------------------------------------------------------------
#define JYR_LineOpenRequest_FIELDS(F, H, L) \
  F(36, String, DeviceName)                 \
  F(44, String, LineName)                   \
  F(52, LineFilter, EventFilter)            \
  F(64, Word, dwAutoAccept)                 \
  F(68, String, LinePartition)
// The message's own fields start at 48 in the responses listed here, at 44 in requests made on an
// open line and at 40 in events. LineOpenRequest starts at 36 because it has no line handle to
// send yet.
#define JYR_LineOpenResponse_FIELDS(F, H, L) F(48, Word, dwAutoAccept)
#define JYR_LineChangeEventFilterRequest_FIELDS(F, H, L) F(44, LineFilter, EventFilter)
// The gaps show the width of each kind: 8 bytes for a String, 16 for HandleArray (88 to 104) and
// ForwardArray (136 to 152), 4 for Word and Bool. A field inserted in the middle shifts every
// later offset.
#define JYR_LineGetInfoResponse_FIELDS(F, H, L) \
  F(48, String, DeviceName)                     \
  F(56, String, LineDir)                        \
  F(64, Word, dwNumActiveCalls)                 \
  F(68, Word, dwMaxActiveCalls)                 \
  F(72, Word, dwNumCallsOnHold)                 \
  F(76, Word, dwMaxCallsOnHold)                 \
  F(80, Word, dwNumHoldPending)                 \
  F(84, Word, dwMaxHoldPending)                 \
  F(88, HandleArray, Calls)                     \
  F(104, Bool, bCanTransfer)                    \
  F(108, Bool, bCanBlindTransfer)               \
  F(112, Bool, bCanHold)                        \
  F(116, Bool, bCanPark)                        \
  F(120, Bool, bCanConference)                  \
  F(124, Bool, bCanCompleteCall)                \
  F(128, Bool, bCanForward)                     \
  F(132, Word, dwMessageWaitingLampMode)        \
  F(136, ForwardArray, ForwardInfo)             \
  F(152, String, Partition)                     \
  F(160, Word, dwNumParkedCalls)
#define JYR_LineClosedEvent_FIELDS(F, H, L) F(40, Word, dwReason)
#define JYR_LineOutOfServiceEvent_FIELDS(F, H, L) F(40, Word, dwReason)
// An Intercom field takes 12 bytes, hence 40, 52 and 64; the flag ends at 68, which is this
// event's FIXED_END.
#define JYR_LineInServiceEvent_FIELDS(F, H, L)     \
  F(40, Intercom, intercomDBSpeeddialInfo)         \
  F(52, Intercom, intercomCurrSpeeddialInfo)       \
  F(64, Bool, bIsIntercomSpeeddialOverridden)
#define JYR_LineChangeAutoAcceptCallStatusRequest_FIELDS(F, H, L) F(44, Word, dwAutoAcceptCallStatus)
#define JYR_LineChangeAutoAcceptCallStatusResponse_FIELDS(F, H, L) F(48, Word, dwAutoAcceptCallStatus)
#define JYR_LineChangeAutoAcceptCallStatusEvent_FIELDS(F, H, L) F(40, Word, dwAutoAcceptCallStatus)

namespace JyrLayout {
// FIXED_END is the offset just past the last fixed field: LinePartition starts at 68 and takes 8
// bytes, giving 76.
struct LineOpenRequest { JYR_LAYOUT_OFFSETS(JYR_LineOpenRequest_FIELDS) static constexpr size_t FIXED_END = 76; };
struct LineOpenResponse { JYR_LAYOUT_OFFSETS(JYR_LineOpenResponse_FIELDS) static constexpr size_t FIXED_END = 52; };
struct LineChangeEventFilterRequest { JYR_LAYOUT_OFFSETS(JYR_LineChangeEventFilterRequest_FIELDS) static constexpr size_t FIXED_END = 56; };
struct LineGetInfoResponse { JYR_LAYOUT_OFFSETS(JYR_LineGetInfoResponse_FIELDS) static constexpr size_t FIXED_END = 164; };
struct LineClosedEvent { JYR_LAYOUT_OFFSETS(JYR_LineClosedEvent_FIELDS) static constexpr size_t FIXED_END = 44; };
struct LineOutOfServiceEvent { JYR_LAYOUT_OFFSETS(JYR_LineOutOfServiceEvent_FIELDS) static constexpr size_t FIXED_END = 44; };
struct LineInServiceEvent { JYR_LAYOUT_OFFSETS(JYR_LineInServiceEvent_FIELDS) static constexpr size_t FIXED_END = 68; };
struct LineChangeAutoAcceptCallStatusRequest { JYR_LAYOUT_OFFSETS(JYR_LineChangeAutoAcceptCallStatusRequest_FIELDS) static constexpr size_t FIXED_END = 48; };
struct LineChangeAutoAcceptCallStatusResponse { JYR_LAYOUT_OFFSETS(JYR_LineChangeAutoAcceptCallStatusResponse_FIELDS) static constexpr size_t FIXED_END = 52; };
struct LineChangeAutoAcceptCallStatusEvent { JYR_LAYOUT_OFFSETS(JYR_LineChangeAutoAcceptCallStatusEvent_FIELDS) static constexpr size_t FIXED_END = 44; };
}  // namespace JyrLayout

// ---- requests (records the builders fill) -------------------------------------
struct LineOpenRequest {
  // FIXED_SIZE leaves out the 32 header bytes that FIXED_END includes: 76 - 32 = 44. Both change
  // together when a field is added.
  static constexpr DWORD PDU = JyrMsg::LineOpenRequest, FIXED_SIZE = 44;
  static constexpr size_t FIXED_END = 76;
  static constexpr DWORD VARDATA_CAPACITY = 10;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  JYR_VarRef DeviceName;
  JYR_VarRef LineName;
  // Not an image of the wire field, which is a 12-byte LineFilter at offset 52; the flags have to
  // be converted when the request is encoded.
  BYTE EventFilter[LINE_EVENT_FILTER_COUNT] = {};  // non-zero = wanted
  DWORD dwAutoAccept = 0;
  JYR_VarRef LinePartition;
};

struct LineCloseRequest {
  // The 12 bytes are the 4-byte sequence number and the 8-byte line handle, so the fixed part ends
  // at 32 + 12 = 44.
  static constexpr DWORD PDU = JyrMsg::LineCloseRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
};

struct LineGetInfoRequest {
  static constexpr DWORD PDU = JyrMsg::LineGetInfoRequest, FIXED_SIZE = 12;
  static constexpr size_t FIXED_END = 44;
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
};

// Encoders: 0, or JYR_RESULT_MESSAGE_TOO_LARGE when the data does not fit.
DWORD jyrPutLineOpenRequest(LineOpenRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
// This request and the next carry no strings, only a sequence number and a line handle, so they
// take no table of variable data.
DWORD jyrPutLineCloseRequest(LineCloseRequest& rec, JyrWriter& out);
DWORD jyrPutLineGetInfoRequest(LineGetInfoRequest& rec, JyrWriter& out);

// Decoders: 0 or the parser's error.
DWORD jyrGetLineOpenResponse(JyrParser& in);                          // 38
DWORD jyrGetLineChangeEventFilterResponse(JyrParser& in);             // 40
DWORD jyrGetLineCloseResponse(JyrParser& in);                         // 42
DWORD jyrGetLineGetInfoResponse(JyrParser& in);                       // 46
DWORD jyrGetLineClosedEvent(JyrParser& in);                           // 47
DWORD jyrGetLineOutOfServiceEvent(JyrParser& in);                     // 113
DWORD jyrGetLineInServiceEvent(JyrParser& in);                        // 114
DWORD jyrGetLineChangeAutoAcceptCallStatusResponse(JyrParser& in);    // 202
DWORD jyrGetLineChangeAutoAcceptCallStatusEvent(JyrParser& in);       // 203
