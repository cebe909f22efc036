/*
 * Describes the fixed part of the call events a server sends, plus the conference participant
 * record, as macro lists with one row per field: byte offset, kind, name and, in L rows, an extra
 * text. A struct in JyrLayout passes its list to JYR_LAYOUT_OFFSETS and adds the position where
 * the fixed part ends, so one list supplies the offsets wherever it is expanded. Event rows start
 * at 48, behind the base CallEvent part, and lie back to back, so a row that is added or resized
 * moves all rows after it. The decoders at the end read one event each from a JyrParser. Strings,
 * names and participant records are reached through descriptors in the fixed part, and the three
 * helpers handle the nested participant and handle data.
 */
#pragma once
// Call state and party events (call-scoped, server to client), and the
// conference participant record ParticipantInfo_t.
#include <string>

#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- ParticipantInfo_t: one conference participant (104-byte fixed part) ---
#define JYR_ParticipantInfo_t_FIELDS(F, H, L)          \
  F(0, String, ParticipantNumber)                      \
  F(8, String, ParticipantUnmodifiedNumber)            \
  F(16, String, ParticipantName)                       \
  F(24, Bool, bParticipantNumberPi)                    \
  F(28, Bool, bParticipantNamePi)                      \
  F(32, Word, dwEndpointType)                          \
  F(36, State, dwCallState)                            \
  F(40, Unicode, unicodeParticipantName)               \
  F(56, Word, unicodeParticipantNameLocale)            \
  L(60, PartyDN, ParticipantDNInfo, "ParticipantDNInfo") \
  L(72, CallHandle, ParticipantCallHandle, "Participant CallHandle") \
  F(80, String, participantHuntMemberDN)               \
  F(88, String, participantHuntMemberPartition)        \
  F(96, String, BridgeParticipantID)

namespace JyrLayout {
// Offsets in this record count from the start of the record, not of the event, so they have to be
// added to the place where the record was stored. The kinds fix the spacing: a String takes 8
// bytes, the Unicode name 16 (40 to 55), the DN information 12 (60 to 71) and the call handle 8
// (72 to 79). SIZE is the last row plus its width, 96 + 8 = 104. As 104 is a multiple of 4,
// records stored back to back keep the 4-byte alignment of the first: the third starts 208 bytes
// after it.
struct ParticipantInfo_t {
  // The list is passed by its bare name. A function-like macro is not expanded until it is
  // followed by parentheses, so JYR_LAYOUT_OFFSETS can call it with row macros of its own. No
  // semicolon follows the call, so its expansion has to form complete declarations.
  JYR_LAYOUT_OFFSETS(JYR_ParticipantInfo_t_FIELDS)
  static constexpr size_t SIZE = 104;
};
}  // namespace JyrLayout

// One ParticipantInfo_t behind a JYR_Struct at descPos (parsed copy): the 104
// fixed bytes at the next multiple of 4, descriptor {new, 104, 104}, then its
// three leading strings, Unicode name, party DN information and three
// trailing strings. An absent record, or one that does not lie in the
// variable part, is not followed: its descriptor is cleared.
void jyrGetParticipantInfo(JyrParser& in, size_t descPos);
// The elements behind a JYR_Array: all 104-byte records first (read at the
// sender's element size, stored 104 apart; descriptor {new, 104 x count,
// count, 104}), then element by element the same sub-items.
void jyrGetParticipantInfoArray(JyrParser& in, size_t descPos);
// count 8-byte handles read one behind the other whatever element size the
// sender gives; descriptor {new, 8 x count, count, 8}.
void jyrGetPackedCallHandleArray(JyrParser& in, size_t descPos);

// ---- CallStateChangedEvent (85) --------------------------------------------
#define JYR_CallStateChangedEvent_FIELDS(F, H, L)      \
  F(48, State, dwState)                                \
  F(52, Word, dwCause)                                 \
  F(56, Bool, bFarEndpointSpecified)                   \
  F(60, Word, dwFarEndpointVormelId)                   \
  F(64, Word, dwEndpointType)                          \
  F(68, String, FwdDestAddress)                        \
  F(76, Word, dwCallReason)                            \
  F(80, String, CallingParty)                          \
  F(88, String, CallingPartyName)                      \
  F(96, String, CalledParty)                           \
  F(104, String, CalledPartyName)                      \
  F(112, String, OriginalCalledParty)                  \
  F(120, String, OriginalCalledPartyName)              \
  F(128, String, LastRedirectingParty)                 \
  F(136, String, LastRedirectingPartyName)             \
  F(144, String, CallingPartyDeviceName)               \
  F(152, String, MediaDeviceName)                      \
  F(160, Word, dwMediaResourceId)                      \
  F(164, Bool, bRemoteInUse)                           \
  F(168, Bool, bPrivacy)                               \
  F(172, Word, dwCallSelectStatus)                     \
  F(176, String, UnmodifiedCallingParty)               \
  F(184, String, UnmodifiedCalledParty)                \
  F(192, String, UnmodifiedOriginalCalledParty)        \
  F(200, String, UnmodifiedLastRedirectingParty)       \
  F(208, Bool, bCallingPartyPi)                        \
  F(212, Bool, bCallingPartyNamePi)                    \
  F(216, Bool, bCalledPartyPi)                         \
  F(220, Bool, bCalledPartyNamePi)                     \
  F(224, Bool, bOriginalCalledPartyPi)                 \
  F(228, Bool, bOriginalCalledPartyNamePi)             \
  F(232, Bool, bLastRedirectingPartyPi)                \
  F(236, Bool, bLastRedirectingPartyNamePi)            \
  F(240, Unicode, unicodeCallingPartyName)             \
  F(256, Unicode, unicodeCalledPartyName)              \
  F(272, Unicode, unicodeOriginalCalledPartyName)      \
  F(288, Unicode, unicodeLastRedirectingPartyName)     \
  F(304, Word, UnicodeCallingPartyLocale)              \
  F(308, Word, UnicodeCalledPartyLocale)               \
  F(312, Word, UnicodeOriginalCalledPartyLocale)       \
  F(316, Word, UnicodeLastRedirectingPartyLocale)      \
  F(320, PartyDN, callingPartyDNInfo)                  \
  F(332, PartyDN, calledPartyDNInfo)                   \
  F(344, PartyDN, originalCalledPartyDNInfo)           \
  F(356, PartyDN, lastRedirectingPartyDNInfo)          \
  F(368, PartyDN, fwdDestPartyDNInfo)                  \
  F(380, Hex, dwCallingPartyIpAddr)                    \
  F(384, Word, dwOverallCallSecurityStatus)            \
  F(388, String, globalizedCallingPartyNumber)         \
  L(396, IPv6Bytes, IPv6Address, "IPv6 Address")       \
  H(404, Hex, dwIPv6AddressingMode)                    \
  F(408, Bool, bIsConsultSetupByRollover)              \
  F(412, Bool, bCallClearedByHuntList)                 \
  F(416, String, cgpnHuntMemberDN)                     \
  F(424, String, cgpnHuntMemberPartition)              \
  F(432, String, cdpnHuntMemberDN)                     \
  F(440, String, cdpnHuntMemberPartition)              \
  F(448, Word, cgpnPatternUsage)                       \
  F(452, Word, cdpnPatternUsage)                       \
  F(456, String, calledPartyDeviceName)

// ---- CallPartyInfoChangedEvent (108) ----------------------------------------
#define JYR_CallPartyInfoChangedEvent_FIELDS(F, H, L)  \
  F(48, Bool, bCallingPartyChanged)                    \
  F(52, String, CallingParty)                          \
  F(60, String, CallingPartyName)                      \
  F(68, Bool, bCalledPartyChanged)                     \
  F(72, String, CalledParty)                           \
  F(80, String, CalledPartyName)                       \
  F(88, String, OriginalCalledParty)                   \
  F(96, String, OriginalCalledPartyName)               \
  F(104, String, LastRedirectingParty)                 \
  F(112, String, LastRedirectingPartyName)             \
  F(120, Word, dwEndpointType)                         \
  F(124, Word, dwCallReason)                           \
  F(128, Bool, bRemoteInUse)                           \
  F(132, Bool, bPrivacy)                               \
  F(136, String, UnmodifiedCallingParty)               \
  F(144, String, UnmodifiedCalledParty)                \
  F(152, String, UnmodifiedOriginalCalledParty)        \
  F(160, String, UnmodifiedLastRedirectingParty)       \
  F(168, Bool, bCallingPartyPi)                        \
  F(172, Bool, bCallingPartyNamePi)                    \
  F(176, Bool, bCalledPartyPi)                         \
  F(180, Bool, bCalledPartyNamePi)                     \
  F(184, Bool, bOriginalCalledPartyPi)                 \
  F(188, Bool, bOriginalCalledPartyNamePi)             \
  F(192, Bool, bLastRedirectingPartyPi)                \
  F(196, Bool, bLastRedirectingPartyNamePi)            \
  F(200, Unicode, unicodeCallingPartyName)             \
  F(216, Unicode, unicodeCalledPartyName)              \
  F(232, Unicode, unicodeOriginalCalledPartyName)      \
  F(248, Unicode, unicodeLastRedirectingPartyName)     \
  F(264, Word, UnicodeCallingPartyLocale)              \
  F(268, Word, UnicodeCalledPartyLocale)               \
  F(272, Word, UnicodeOriginalCalledPartyLocale)       \
  F(276, Word, UnicodeLastRedirectingPartyLocale)      \
  F(280, PartyDN, callingPartyDNInfo)                  \
  F(292, PartyDN, calledPartyDNInfo)                   \
  F(304, PartyDN, originalCalledPartyDNInfo)           \
  F(316, PartyDN, lastRedirectingPartyDNInfo)          \
  F(328, String, farEndLineIdDN)                       \
  F(336, String, farEndLineIdPartition)                \
  F(344, String, globalizedCallingPartyNumber)         \
  F(352, String, cgpnHuntMemberDN)                     \
  F(360, String, cgpnHuntMemberPartition)              \
  F(368, String, cdpnHuntMemberDN)                     \
  F(376, String, cdpnHuntMemberPartition)              \
  F(384, Word, cgpnPatternUsage)                       \
  F(388, Word, cdpnPatternUsage)                       \
  F(392, String, callingPartyDeviceName)               \
  F(400, String, calledPartyDeviceName)                \
  F(408, Word, CallAttributeType)

// ---- CallConferenceStateChangedEvent (107) ----------------------------------
#define JYR_CallConferenceStateChangedEvent_FIELDS(F, H, L)           \
  F(48, Word, dwConferenceStateChangedId)                             \
  F(52, GlobalCallHandle, globalCallHandle)                           \
  F(60, Word, dwPartyModified)                                        \
  F(64, Participant, ChangedParticipantInfo)                          \
  L(76, ParticipantArray, OtherParticipantsInfo, "OtherParticipantInfo") \
  F(92, Participant, ControllerParticipantInfo)                       \
  F(104, Word, dwCallReason)                                          \
  F(108, Bool, bRemoteInUse)                                          \
  F(112, Bool, bPrivacy)                                              \
  F(116, String, ControllerDeviceName)                                \
  F(124, PackedHandleArray, IdleCallHandles)                          \
  F(140, Participant, RequestorParticipantInfo)                       \
  F(152, String, RequestorDeviceName)                                 \
  F(160, String, LocalConferenceBridgeId)                             \
  F(168, String, LocalConferenceBridgeName)                           \
  F(176, Word, AdvanceAdhocConferenceEnabled)

// ---- CallGlobalCallHandleChangedEvent (88) ----------------------------------
#define JYR_CallGlobalCallHandleChangedEvent_FIELDS(F, H, L) \
  F(48, GlobalCallHandle, newGlobalCallHandle)        \
  F(56, Word, dwCallReason)                           \
  F(60, String, callingParty)                         \
  F(68, String, callingPartyName)                     \
  F(76, String, calledParty)                          \
  F(84, String, calledPartyName)                      \
  F(92, String, originalCalledParty)                  \
  F(100, String, originalCalledPartyName)             \
  F(108, String, lastRedirectingParty)                \
  F(116, String, lastRedirectingPartyName)            \
  F(124, Bool, bRemoteInUse)                          \
  F(128, Bool, bPrivacy)                              \
  F(132, String, unmodifiedCallingParty)              \
  F(140, String, unmodifiedCalledParty)               \
  F(148, String, unmodifiedOriginalCalledParty)       \
  F(156, String, unmodifiedLastRedirectingParty)      \
  F(164, Bool, bCallingPartyPi)                       \
  F(168, Bool, bCallingPartyNamePi)                   \
  F(172, Bool, bCalledPartyPi)                        \
  F(176, Bool, bCalledPartyNamePi)                    \
  F(180, Bool, bOriginalCalledPartyPi)                \
  F(184, Bool, bOriginalCalledPartyNamePi)            \
  F(188, Bool, bLastRedirectingPartyPi)               \
  F(192, Bool, bLastRedirectingPartyNamePi)           \
  F(196, Unicode, unicodeCallingPartyName)            \
  F(212, Unicode, unicodeCalledPartyName)             \
  F(228, Unicode, unicodeOriginalCalledPartyName)     \
  F(244, Unicode, unicodeLastRedirectingPartyName)    \
  F(260, Word, UnicodeCallingPartyLocale)             \
  F(264, Word, UnicodeCalledPartyLocale)              \
  F(268, Word, UnicodeOriginalCalledPartyLocale)      \
  F(272, Word, UnicodeLastRedirectingPartyLocale)     \
  F(276, PartyDN, callingPartyDNInfo)                 \
  F(288, PartyDN, calledPartyDNInfo)                  \
  F(300, PartyDN, originalCalledPartyDNInfo)          \
  F(312, PartyDN, lastRedirectingPartyDNInfo)         \
  H(324, String, globalCallHandleChangeString)        \
  F(332, String, UniqueCallRefID)

// ---- CallPrivacyChangedEvent (178) and CallSelectChangedEvent (200) --------
// The select event has dwCallSelectStatus at 92; every later field lies 4
// bytes further on.
#define JYR_CALL_PRIVACY_LIKE_FIELDS(F, H, L, d)          \
  F(92 + d, String, UnmodifiedCallingParty)               \
  F(100 + d, String, UnmodifiedCalledParty)               \
  F(108 + d, Bool, bCallingPartyPi)                       \
  F(112 + d, Bool, bCallingPartyNamePi)                   \
  F(116 + d, Bool, bCalledPartyPi)                        \
  F(120 + d, Bool, bCalledPartyNamePi)                    \
  F(124 + d, Unicode, unicodeCallingPartyName)            \
  F(140 + d, Unicode, unicodeCalledPartyName)             \
  F(156 + d, Word, UnicodeCallingPartyLocale)             \
  F(160 + d, Word, UnicodeCalledPartyLocale)              \
  F(164 + d, PartyDN, callingPartyDNInfo)                 \
  F(176 + d, PartyDN, calledPartyDNInfo)                  \
  H(188 + d, String, trailingPartyString)
// The seven rows both events share, from 48 up to the end of bRemoteInUse at 88 + 4 = 92, which is
// where the two layouts part. H and L are not used here, but are taken so that all lists can be
// called in the same way. Rows are separated by white space alone, so whatever F expands to must
// stand complete without a comma or semicolon from the list.
#define JYR_CALL_PRIVACY_HEAD_FIELDS(F, H, L) \
  F(48, String, CallingParty)                 \
  F(56, String, CallingPartyName)             \
  F(64, String, CalledParty)                  \
  F(72, String, CalledPartyName)              \
  F(80, Word, dwCallReason)                   \
  F(84, Bool, bPrivacy)                       \
  F(88, Bool, bRemoteInUse)
// With d = 0 the shared tail follows the head directly: UnmodifiedCallingParty lies at 92 and
// trailingPartyString at 188. The offset reaches the row macro as the expression 92 + 0, not as
// one number, so a row macro has to put parentheses around it before combining it with a stronger
// operator.
#define JYR_CallPrivacyChangedEvent_FIELDS(F, H, L) \
  JYR_CALL_PRIVACY_HEAD_FIELDS(F, H, L) JYR_CALL_PRIVACY_LIKE_FIELDS(F, H, L, 0)
// The extra row fills 92 to 95, between head and tail, so rows stay in ascending offset order. The
// shift of 4 is exactly the width of that Word: UnmodifiedCallingParty moves to 92 + 4 = 96 and
// trailingPartyString to 188 + 4 = 192. If another row were put in here, d would have to grow by
// its width, or the tail would overlap it.
#define JYR_CallSelectChangedEvent_FIELDS(F, H, L) \
  JYR_CALL_PRIVACY_HEAD_FIELDS(F, H, L) F(92, Word, dwCallSelectStatus) JYR_CALL_PRIVACY_LIKE_FIELDS(F, H, L, 4)

// ---- the smaller call events ------------------------------------------------
#define JYR_CallAttributeInfoEvent_FIELDS(F, H, L) \
  F(48, Word, dwCallAttributeType)                 \
  H(52, Word, dwCallAttributeWord)                 \
  F(56, String, Address)                           \
  F(64, String, Partition)                         \
  F(72, String, DeviceName)                        \
  H(80, Skip, unread80)                            \
  F(84, Word, TransactionID)                       \
  F(88, Word, ToneDir)
// Four plain 4-byte values and no descriptor, so the event's own fields need nothing from the
// variable part.
#define JYR_CallToneChangedEvent_FIELDS(F, H, L) \
  F(48, Word, dwTone)                            \
  F(52, Word, dwFeatureId)                       \
  F(56, Word, dwCodeRequired)                    \
  F(60, Word, dwToneDirection)
// Both values have the kind Hex instead of Word. The width is the same 4 bytes, so the kind
// changes how the value is treated and not where the next field starts.
#define JYR_CallPlayDTMFCompleteEvent_FIELDS(F, H, L) \
  F(48, Hex, dwSequenceNumber)                        \
  F(52, Hex, dwResult)
// A CallHandle is 8 bytes wide, so this single field runs from 48 to 55. It is the reason why the
// event ends at 56 while the other one-field events end at 52.
#define JYR_CallFeatureCancelledEvent_FIELDS(F, H, L) F(48, CallHandle, consultCallHandle)
#define JYR_CallClosedEvent_FIELDS(F, H, L) F(48, Word, dwReason)
// The digit is one 4-byte number, not a String, so there is no descriptor to follow for it.
#define JYR_CallDTMFEvent_FIELDS(F, H, L) F(48, Word, dwDigit)
// A field with the same name and kind also stands in CallStateChangedEvent, but at 384. Here it is
// the only field, at 48, so the two offsets must not be mixed up.
#define JYR_CallSecurityStatusUpdateEvent_FIELDS(F, H, L) F(48, Word, dwOverallCallSecurityStatus)
// A Bool occupies 4 bytes in these layouts, as the step from 84 to 88 between bPrivacy and
// bRemoteInUse in the privacy event shows. It must not be read as a one-byte C++ bool.
#define JYR_CallPresentEvent_FIELDS(F, H, L) F(48, Bool, bPresentable)

namespace JyrLayout {
// FIXED_END is a literal, not computed from the list: it is the last row's offset plus its width,
// here 456 + 8 = 464. Whoever appends a field must raise it by hand, because the compiler does not
// compare the two. The IPv6Bytes row at 396 is only 8 bytes wide, too small for a 16-byte IPv6
// address, so the row cannot hold the address itself.
struct CallStateChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallStateChangedEvent_FIELDS) static constexpr size_t FIXED_END = 464; };
// Many field names return from CallStateChangedEvent at other places: CallingParty is at 52 here
// but at 80 there, dwCallReason at 124 instead of 76. Offsets therefore have to come from the
// struct of the event being read. The end is 408 + 4 = 412.
struct CallPartyInfoChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallPartyInfoChangedEvent_FIELDS) static constexpr size_t FIXED_END = 412; };
// A Participant row is a three-word descriptor of 12 bytes (64, 92 and 140). The array rows at 76
// and 124 are 16 bytes wide because they also carry a count. For three other participants the
// parsed descriptor holds 3 x 104 = 312 bytes, count 3 and element size 104; for three idle call
// handles it holds 24 bytes, count 3 and element size 8. The end is 176 + 4 = 180.
struct CallConferenceStateChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallConferenceStateChangedEvent_FIELDS) static constexpr size_t FIXED_END = 180; };
// The party names start with a small letter here (callingParty), unlike CallingParty in the state,
// party and privacy events. C++ names are case-sensitive, so code written for those fields by name
// does not fit this event. The end is 332 + 8 = 340.
struct CallGlobalCallHandleChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallGlobalCallHandleChangedEvent_FIELDS) static constexpr size_t FIXED_END = 340; };
// The end is that of the shared tail with d = 0: 188 + 8 = 196.
struct CallPrivacyChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallPrivacyChangedEvent_FIELDS) static constexpr size_t FIXED_END = 196; };
// The end is 188 + 4 + 8 = 200. It must stay 4 above the value of the privacy event as long as
// dwCallSelectStatus is the only difference between the two.
struct CallSelectChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallSelectChangedEvent_FIELDS) static constexpr size_t FIXED_END = 200; };
// The Skip row counts towards the layout like any other. DeviceName ends at 72 + 8 = 80, the
// skipped 4 bytes fill 80 to 83, and TransactionID follows at 84. Dropping the row without keeping
// its space would make the last two fields look 4 bytes too early. The end is 88 + 4 = 92.
struct CallAttributeInfoEvent { JYR_LAYOUT_OFFSETS(JYR_CallAttributeInfoEvent_FIELDS) static constexpr size_t FIXED_END = 92; };
struct CallToneChangedEvent { JYR_LAYOUT_OFFSETS(JYR_CallToneChangedEvent_FIELDS) static constexpr size_t FIXED_END = 64; };
struct CallPlayDTMFCompleteEvent { JYR_LAYOUT_OFFSETS(JYR_CallPlayDTMFCompleteEvent_FIELDS) static constexpr size_t FIXED_END = 56; };
struct CallFeatureCancelledEvent { JYR_LAYOUT_OFFSETS(JYR_CallFeatureCancelledEvent_FIELDS) static constexpr size_t FIXED_END = 56; };
// This event and the next three each have one 4-byte field and end at 48 + 4 = 52. Their length
// cannot tell them apart, so the event number has to decide which layout applies.
struct CallClosedEvent { JYR_LAYOUT_OFFSETS(JYR_CallClosedEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
struct CallDTMFEvent { JYR_LAYOUT_OFFSETS(JYR_CallDTMFEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
struct CallSecurityStatusUpdateEvent { JYR_LAYOUT_OFFSETS(JYR_CallSecurityStatusUpdateEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
struct CallPresentEvent { JYR_LAYOUT_OFFSETS(JYR_CallPresentEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
// There are no fields of its own, hence no list and no offsets. The fixed part ends at 48, exactly
// where the base part does.
struct CallRingEvent { static constexpr size_t FIXED_END = 48; };
struct LineCallHoldReversionEvent { static constexpr size_t FIXED_END = 48; };
}  // namespace JyrLayout

// The trace text "<name> = <value>" of a CTI call state: states 0 to 15 in
// the parsed form, also 16 and 17 in the wire form; nullptr for any other.
// Same table as jyrCallStateText (TraceFormatters.h).
const char* jyrCallStateName(DWORD state, bool wireForm);
// "\n        <label> = <text>", or "\n        <label> = Invalid CtiCallState";
// the same as jyrFmtCallState.
void jyrFmtCtiCallState(std::string& out, const char* label, DWORD state, bool wireForm);

// Decoders (base CallEvent); each returns 0 or the parser's error.
DWORD jyrGetCallClosedEvent(JyrParser& in);                   // 84
// The longest fixed part of the events here. The party strings, Unicode names and DN information
// are all separate rows, so one party is spread over several places: the calling party has its
// number at 80, its Unicode name at 240 and its DN information at 320.
DWORD jyrGetCallStateChangedEvent(JyrParser& in);             // 85
DWORD jyrGetCallDTMFEvent(JyrParser& in);                     // 86
DWORD jyrGetCallRingEvent(JyrParser& in);                     // 87
// The handle at 48 is the new one, as its field name says. It is the event's own field and comes
// after the base part.
DWORD jyrGetCallGlobalCallHandleChangedEvent(JyrParser& in);  // 88
DWORD jyrGetCallToneChangedEvent(JyrParser& in);              // 89
DWORD jyrGetCallPlayDTMFCompleteEvent(JyrParser& in);         // 106
// Nested records make this the decoder with the most indirection: three single participants, one
// participant array and one packed handle array. A participant descriptor may come back cleared,
// so code that uses the result has to test each of the three before following it; the presence of
// the changed participant says nothing about the controller or requestor.
DWORD jyrGetCallConferenceStateChangedEvent(JyrParser& in);   // 107
DWORD jyrGetCallPartyInfoChangedEvent(JyrParser& in);         // 108
DWORD jyrGetCallPrivacyChangedEvent(JyrParser& in);           // 178
// The privacy layout cannot stand in for this one. Read with it, dwCallSelectStatus at 92 would be
// taken for the first word of the UnmodifiedCallingParty descriptor, and each later field would be
// read 4 bytes too early.
DWORD jyrGetCallSelectChangedEvent(JyrParser& in);            // 200
// Carries no data beyond the base part, just like the ring event, so only the event number tells
// the two apart.
DWORD jyrGetLineCallHoldReversionEvent(JyrParser& in);        // 223
DWORD jyrGetCallAttributeInfoEvent(JyrParser& in);            // 241
DWORD jyrGetCallSecurityStatusUpdateEvent(JyrParser& in);     // 245
DWORD jyrGetCallPresentEvent(JyrParser& in);                  // 249
// The consultation call is named by a handle in the event's own part, at 48, so it has to be taken
// from there and not from the base part.
DWORD jyrGetCallFeatureCancelledEvent(JyrParser& in);         // 251
