/*
 * Describes the wire form of call control messages and of one park status event, and declares the
 * functions that write and read them. A field list macro states the offset, kind and name of each
 * field once, and JyrLayout expands it into named offsets. Where a request has a record, a builder
 * fills it, with strings, arrays and user data held as JYR_VarRef entries, and hands it to the
 * matching jyrPut function together with the table those entries refer to. Responses go through a
 * jyrGet function that works on a JyrParser. Offsets, FIXED_END and FixedSize are separate
 * hand-written numbers and must change together.
 */
#pragma once
// Call control requests and responses, and the park status line event.
#include <string>

#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- field lists (behind the CallRequest, Response or LineEvent base) ---------
#define JYR_CallMediaRequest_FIELDS(F, H, L) \
  F(52, String, MediaDeviceName)             \
  F(60, Word, MediaResourceId)
// Offsets count from the start of the message. A request's own fields begin at 52, which is a
// 32-byte header plus the 20 bytes of the CallRequest base. A String row takes 8 bytes, here 52 to
// 59, so this request ends at 60.
#define JYR_CallDialRequest_FIELDS(F, H, L) F(52, String, DestAddress)
// Shared by complete conference, complete transfer and direct transfer, so a change here moves all
// three messages. A handle row takes 8 bytes.
#define JYR_CallConsultRequest_FIELDS(F, H, L) F(52, CallHandle, ConsultCallHandle)
// Same offset and kind as the consult list. Only the name differs, and the name becomes the
// constant in JyrLayout.
#define JYR_CallConferenceDropPartyRequest_FIELDS(F, H, L) F(52, CallHandle, PartyToDropCallHandle)
// A HandleArray row takes 16 bytes, twice a String row, which is why the join layout ends at 68.
#define JYR_CallJoinRequest_FIELDS(F, H, L) F(52, HandleArray, CallInfo)
// The rows leave no gaps: a Word or Bool adds 4 and a String adds 8, so dwRedirectReason at 72 is
// followed by a String at 76 and the next one at 84. A field inserted in the middle shifts every
// later offset as well as the end.
#define JYR_CallRedirectRequest_FIELDS(F, H, L) \
  F(52, String, RedirectAddress)                \
  F(60, Bool, bUnconditionalRedirect)           \
  F(64, Word, dwCallingSearchSpace)             \
  F(68, Word, dwOriginalCalled)                 \
  F(72, Word, dwRedirectReason)                 \
  F(76, String, SpecifiedOrigCalledAddress)     \
  F(84, String, RedirectReserved)               \
  F(92, Word, dwRedirectReserved)               \
  F(96, String, FAC)                            \
  F(104, String, CMC)                           \
  F(112, Word, dwFeaturePriority)
// Also forms the first part of the setup transfer list below. A row appended here at 84 would
// overlap the Bool which that list places there.
#define JYR_CallSetupConferenceRequest_FIELDS(F, H, L) \
  F(52, GlobalCallHandle, newGlobalCallHandle)         \
  F(60, String, CallingAddress)                        \
  F(68, String, DestAddress)                           \
  F(76, UserData, UserData)
// Reuses the four conference rows, which end at 84 (UserData at 76 plus 8), and adds one 4-byte
// Bool, giving an end of 88.
#define JYR_CallSetupTransferRequest_FIELDS(F, H, L) \
  JYR_CallSetupConferenceRequest_FIELDS(F, H, L)     \
  F(84, Bool, bNeverConnectMediaForConsultCall)
// An L row takes a fourth argument, a string with three names split by bars, where F and H rows
// take three arguments.
#define JYR_CallParkRequest_FIELDS(F, H, L) \
  F(52, Word, dwCallParkType)               \
  L(56, String, CallParkDN, "dwCallParkDNOffSet|dwCallParkDNSize|CallParkDN")
// The digit array takes 16 bytes, so dwRate lands at 68 and the message ends at 72.
#define JYR_CallPlayDTMFRequest_FIELDS(F, H, L) \
  F(52, DigitArray, DtmfDigitsArray)            \
  F(68, Word, dwRate)
#define JYR_CallPlayToneRequest_FIELDS(F, H, L) \
  F(52, Word, dwTone)                           \
  F(56, Word, dwToneDirection)
// Response fields begin at 40 instead of 52, because the response base holds a sequence number and
// a result (32 + 4 + 4) and no line or call handle. Both setup responses share this list.
#define JYR_CallSetupConsultResponse_FIELDS(F, H, L) \
  F(40, CallHandle, consultCallHandle)               \
  H(48, String, ConsultCallDN)                       \
  H(56, String, ConsultCallPartition)
#define JYR_CallParkResponse_FIELDS(F, H, L) \
  F(40, String, CallParkDN)                  \
  H(48, String, CallParkDNPartition)
// Read from the message as received (no decoder).
#define JYR_CallGetInfoResponse_FIELDS(F, H, L)    \
  F(40, String, DeviceName)                        \
  F(48, String, LineDir)                           \
  F(56, String, OriginalParty)                     \
  F(64, String, OriginalPartyName)                 \
  F(72, String, CallingParty)                      \
  F(80, String, CallingPartyName)                  \
  F(88, String, CalledParty)                       \
  F(96, String, CalledPartyName)                   \
  F(104, Word, dwReason)                           \
  F(108, Word, dwOrigin)                           \
  F(112, Word, dwActiveTone)                       \
  F(116, UserData, UserData)                       \
  F(124, String, LastRedirectingParty)             \
  F(132, String, LastRedirectingPartyName)         \
  F(140, Bool, bRemoteInUse)                       \
  F(144, Bool, bPrivacy)                           \
  F(148, String, UnmodifiedCallingParty)           \
  F(156, String, UnmodifiedCalledParty)            \
  F(164, String, UnmodifiedOriginalCalledParty)    \
  F(172, String, UnmodifiedLastRedirectingParty)   \
  F(180, Bool, bCallingPartyPi)                    \
  F(184, Bool, bCallingPartyNamePi)                \
  F(188, Bool, bCalledPartyPi)                     \
  F(192, Bool, bCalledPartyNamePi)                 \
  F(196, Bool, bOriginalCalledPartyPi)             \
  F(200, Bool, bOriginalCalledPartyNamePi)         \
  F(204, Bool, bLastRedirectingPartyPi)            \
  F(208, Bool, bLastRedirectingPartyNamePi)        \
  F(212, Unicode, unicodeCallingPartyName)         \
  F(228, Unicode, unicodeCalledPartyName)          \
  F(244, Unicode, unicodeOriginalCalledPartyName)  \
  F(260, Unicode, unicodeLastRedirectingPartyName) \
  F(276, Word, UnicodeCallingPartyLocale)          \
  F(280, Word, UnicodeCalledPartyLocale)           \
  F(284, Word, UnicodeOriginalCalledPartyLocale)   \
  F(288, Word, UnicodeLastRedirectingPartyLocale)  \
  F(292, PartyDN, callingPartyDNInfo)              \
  F(304, PartyDN, calledPartyDNInfo)               \
  F(316, PartyDN, originalCalledPartyDNInfo)       \
  F(328, PartyDN, lastRedirectingPartyDNInfo)
// dwtransactionId is a String row in spite of its prefix. It takes 8 bytes, 48 to 55, and reading
// it as a Word would pick up only half of the row.
#define JYR_LineParkStatusEvent_FIELDS(F, H, L) \
  F(40, GlobalCallHandle, globalCallHandle)     \
  F(48, String, dwtransactionId)                \
  F(56, Word, dwLineParkStatus_Enum)            \
  F(60, String, ParkSlot)                       \
  F(68, String, ParkSlotPartition)              \
  F(76, String, ParkedParty)                    \
  F(84, String, ParkedPartyPartition)           \
  F(92, Bool, Existing)

namespace JyrLayout {
// FIXED_END is the first byte after the last fixed field, here MediaResourceId at 60 plus 4. It is
// not computed from the list, so a new row needs a new number here too.
struct CallAcceptRequest { JYR_LAYOUT_OFFSETS(JYR_CallMediaRequest_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallAnswerRequest { JYR_LAYOUT_OFFSETS(JYR_CallMediaRequest_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallDialRequest { JYR_LAYOUT_OFFSETS(JYR_CallDialRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallCompleteConferenceRequest { JYR_LAYOUT_OFFSETS(JYR_CallConsultRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallCompleteTransferRequest { JYR_LAYOUT_OFFSETS(JYR_CallConsultRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallDirectTransferRequest { JYR_LAYOUT_OFFSETS(JYR_CallConsultRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallConferenceDropPartyRequest { JYR_LAYOUT_OFFSETS(JYR_CallConferenceDropPartyRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallJoinRequest { JYR_LAYOUT_OFFSETS(JYR_CallJoinRequest_FIELDS) static constexpr size_t FIXED_END = 68; };
struct CallRedirectRequest { JYR_LAYOUT_OFFSETS(JYR_CallRedirectRequest_FIELDS) static constexpr size_t FIXED_END = 116; };
struct CallSetupConferenceRequest { JYR_LAYOUT_OFFSETS(JYR_CallSetupConferenceRequest_FIELDS) static constexpr size_t FIXED_END = 84; };
// For a message that has a record, this number must equal JYR_HEADER_SIZE plus the record's
// FixedSize: 32 + 56 = 88 here.
struct CallSetupTransferRequest { JYR_LAYOUT_OFFSETS(JYR_CallSetupTransferRequest_FIELDS) static constexpr size_t FIXED_END = 88; };
struct CallParkRequest { JYR_LAYOUT_OFFSETS(JYR_CallParkRequest_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallPlayDTMFRequest { JYR_LAYOUT_OFFSETS(JYR_CallPlayDTMFRequest_FIELDS) static constexpr size_t FIXED_END = 72; };
struct CallPlayToneRequest { JYR_LAYOUT_OFFSETS(JYR_CallPlayToneRequest_FIELDS) static constexpr size_t FIXED_END = 60; };
struct CallSetupConferenceResponse { JYR_LAYOUT_OFFSETS(JYR_CallSetupConsultResponse_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallSetupTransferResponse { JYR_LAYOUT_OFFSETS(JYR_CallSetupConsultResponse_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallParkResponse { JYR_LAYOUT_OFFSETS(JYR_CallParkResponse_FIELDS) static constexpr size_t FIXED_END = 56; };
// This layout has READ_END where its neighbours have FIXED_END, as the message is read in place.
// The last PartyDN row starts at 328 and takes 12 bytes, so a message must reach 340 before every
// row can be read.
struct CallGetInfoResponse { JYR_LAYOUT_OFFSETS(JYR_CallGetInfoResponse_FIELDS) static constexpr size_t READ_END = 340; };
struct LineParkStatusEvent { JYR_LAYOUT_OFFSETS(JYR_LineParkStatusEvent_FIELDS) static constexpr size_t FIXED_END = 96; };
}  // namespace JyrLayout

// ---- requests (records the builders fill) -------------------------------------
// The CallRequest base: header, sequence number, line and call handle.
template <DWORD Pdu, DWORD FixedSize>
struct CallRequestRecord {
  // FixedSize counts the bytes behind the header, including the base's own 20: a 4-byte sequence
  // number and two 8-byte handles. A derived record passes 20 plus its own fields, for example 20
  // + 8 = 28 for dial. Nothing in this header checks that sum.
  static constexpr DWORD PDU = Pdu, FIXED_SIZE = FixedSize;
  static constexpr size_t FIXED_END = JYR_HEADER_SIZE + FixedSize;
  // A new record starts with its message number and fixed size already in the header, so a builder
  // has only the sequence number, the handles and the message's own fields left to set.
  JYR_Header header{PDU, FIXED_SIZE};
  DWORD dwSequenceNumber = 0;
  CtiLineHandle lineHandle;
  CtiCallHandle callHandle;
};

using CallCloseRequest = CallRequestRecord<58, 20>;
using CallDisconnectRequest = CallRequestRecord<66, 20>;
using CallHoldRequest = CallRequestRecord<74, 20>;
using CallRetrieveRequest = CallRequestRecord<78, 20>;

// Accept and answer have the same body, 20 + 8 + 4 = 32 bytes. The Pdu argument still makes them
// distinct types, so passing one to the other's encoder does not compile.
template <DWORD Pdu>
struct CallMediaRequestRecord : CallRequestRecord<Pdu, 32> {
  // Refers to data in the JYR_VarDataTable given to the encoder, so a record must be encoded with
  // the same table it was filled against.
  JYR_VarRef MediaDeviceName;
  DWORD MediaResourceId = 0;
};
using CallAcceptRequest = CallMediaRequestRecord<50>;
using CallAnswerRequest = CallMediaRequestRecord<52>;

struct CallDialRequest : CallRequestRecord<64, 28> {
  JYR_VarRef DestAddress;
};

// The base's call completes the operation with the consultation call.
template <DWORD Pdu>
struct CallConsultRequestRecord : CallRequestRecord<Pdu, 28> {
  CtiCallHandle ConsultCallHandle;
};
using CallCompleteConferenceRequest = CallConsultRequestRecord<60>;
using CallCompleteTransferRequest = CallConsultRequestRecord<62>;
using CallDirectTransferRequest = CallConsultRequestRecord<172>;

// The base's call handle is the requestor's call.
struct CallConferenceDropPartyRequest : CallRequestRecord<252, 28> {
  CtiCallHandle PartyToDropCallHandle;
};

// FixedSize is 36 because the wire row for the array takes 16 bytes, although the record describes
// it with a single JYR_VarRef.
struct CallJoinRequest : CallRequestRecord<174, 36> {
  JYR_VarRef CallInfo;  // {index of a CtiCallHandle array, count}
};

// Not a byte image of the message: the Bool at offset 60 has no member here, so a builder cannot
// set it through this record. FixedSize still counts it: 20 for the base, 40 for five strings, 20
// for five words and 4 for the Bool make 84.
struct CallRedirectRequest : CallRequestRecord<76, 84> {
  JYR_VarRef RedirectAddress;
  DWORD dwCallingSearchSpace = 0;
  DWORD dwOriginalCalled = 0;
  DWORD dwRedirectReason = 0;
  JYR_VarRef SpecifiedOrigCalledAddress;
  JYR_VarRef RedirectReserved;
  DWORD dwRedirectReserved = 0;
  JYR_VarRef FAC;
  JYR_VarRef CMC;
  // Starts at 1, so a record whose builder leaves it alone is already in range, unlike the other
  // words, which start at 0.
  DWORD dwFeaturePriority = 1;  // 1 to 3; anything else is sent as 1
};

// FixedSize stays a parameter because the transfer form is longer. The base plus four 8-byte
// references gives 20 + 32 = 52 for the conference, and the extra flag makes it 56 for the
// transfer.
template <DWORD Pdu, DWORD FixedSize>
struct CallSetupRequestRecord : CallRequestRecord<Pdu, FixedSize> {
  CtiGlobalCallHandle newGlobalCallHandle;
  JYR_VarRef CallingAddress;
  JYR_VarRef DestAddress;
  JYR_VarRef UserData;
};
using CallSetupConferenceRequest = CallSetupRequestRecord<80, 52>;
struct CallSetupTransferRequest : CallSetupRequestRecord<82, 56> {
  // A DWORD because a Bool row takes 4 bytes on the wire. It starts at 0.
  DWORD bNeverConnectMediaForConsultCall = 0;
};

// Encoders: 0, or JYR_RESULT_MESSAGE_TOO_LARGE when the data does not fit.
// CallPlayDTMFRequest, CallPlayToneRequest and CallParkRequest are laid out
// by their builders (offsets in JyrLayout).
DWORD jyrPutCallAcceptRequest(CallAcceptRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
// An encoder takes the table exactly when its record holds a JYR_VarRef. Records made up of
// handles alone need none, so giving one of them a string or array also changes its encoder's
// signature.
DWORD jyrPutCallAnswerRequest(CallAnswerRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
// The record is passed by non-const reference, so do not count on it being unchanged afterwards,
// for example when encoding it twice.
DWORD jyrPutCallCloseRequest(CallCloseRequest& rec, JyrWriter& out);
DWORD jyrPutCallCompleteConferenceRequest(CallCompleteConferenceRequest& rec, JyrWriter& out);
DWORD jyrPutCallCompleteTransferRequest(CallCompleteTransferRequest& rec, JyrWriter& out);
DWORD jyrPutCallDialRequest(CallDialRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutCallDisconnectRequest(CallDisconnectRequest& rec, JyrWriter& out);
DWORD jyrPutCallHoldRequest(CallHoldRequest& rec, JyrWriter& out);
DWORD jyrPutCallRedirectRequest(CallRedirectRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutCallRetrieveRequest(CallRetrieveRequest& rec, JyrWriter& out);
DWORD jyrPutCallSetupConferenceRequest(CallSetupConferenceRequest& rec, JyrWriter& out,
                                       const JYR_VarDataTable& table);
DWORD jyrPutCallSetupTransferRequest(CallSetupTransferRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutCallDirectTransferRequest(CallDirectTransferRequest& rec, JyrWriter& out);
DWORD jyrPutCallJoinRequest(CallJoinRequest& rec, JyrWriter& out, const JYR_VarDataTable& table);
DWORD jyrPutCallConferenceDropPartyRequest(CallConferenceDropPartyRequest& rec, JyrWriter& out);

// The base of a parsed response as its dumpers begin: "seq# =0x%08X result =0x%08X" and the header.
void jyrTraceResponseBase(std::string& out, const JyrMessageView& msg);

// Decoders: 0 or the parser's error.
DWORD jyrGetCallAcceptResponse(JyrParser& in);                // 51
// Where the request has a record above, the response number is the request's plus one, as in 52
// for answer and 53 here.
DWORD jyrGetCallAnswerResponse(JyrParser& in);                // 53
DWORD jyrGetCallCloseResponse(JyrParser& in);                 // 59
DWORD jyrGetCallCompleteConferenceResponse(JyrParser& in);    // 61
DWORD jyrGetCallCompleteTransferResponse(JyrParser& in);      // 63
DWORD jyrGetCallDialResponse(JyrParser& in);                  // 65
DWORD jyrGetCallDisconnectResponse(JyrParser& in);            // 67
DWORD jyrGetCallPlayDTMFResponse(JyrParser& in);              // 69
DWORD jyrGetCallPlayToneResponse(JyrParser& in);              // 71
DWORD jyrGetCallHoldResponse(JyrParser& in);                  // 75
DWORD jyrGetCallRedirectResponse(JyrParser& in);              // 77
DWORD jyrGetCallRetrieveResponse(JyrParser& in);              // 79
DWORD jyrGetCallSetupConferenceResponse(JyrParser& in);       // 81
DWORD jyrGetCallSetupTransferResponse(JyrParser& in);         // 83
DWORD jyrGetCallParkResponse(JyrParser& in);                  // 142
DWORD jyrGetCallDirectTransferResponse(JyrParser& in);        // 173
DWORD jyrGetCallJoinResponse(JyrParser& in);                  // 175
DWORD jyrGetCallConferenceDropPartyResponse(JyrParser& in);   // 253
DWORD jyrGetLineParkStatusEvent(JyrParser& in);               // 254
