/*
 * Lists the fixed-part layout of the events that report new and already existing calls on a line,
 * and declares their decoders. Each macro holds one row per field (byte offset, kind, name; L rows
 * add label text). The same rows are expanded twice: here into the offset structs, and in
 * NewCallEvents.cpp into the field tables that drive decoding and dumping, so a changed row
 * reaches both. The trace and decode orders in that file name rows by offset, so moving a row
 * means changing them too. The end of each fixed part is written out in both files.
 */
#pragma once
// New and existing call events (line-scoped, server to client).
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// ---- NewCallEvent (48) ------------------------------------------------------
#define JYR_NewCallEvent_FIELDS(F, H, L)                   \
  F(40, Bool, bLineHandleSpecified)                        \
  F(44, String, DeviceName)                                \
  F(52, CallHandle, CallHandle)                            \
  F(60, GlobalCallHandle, GlobalCallHandle)                \
  F(68, String, CallingParty)                              \
  F(76, String, CalledParty)                               \
  F(84, String, OriginalCalledParty)                       \
  F(92, State, dwState)                                    \
  F(96, Word, dwOrigin)                                    \
  H(100, Bytes, unnamedBytes100)                           \
  F(108, Bool, bFarEndpointSpecified)                      \
  F(112, Word, dwFarEndpointVormelId)                      \
  F(116, Word, dwEndpointType)                             \
  F(120, Word, dwCallReason)                               \
  F(124, String, CallingPartyName)                         \
  F(132, String, CalledPartyName)                          \
  F(140, String, OriginalCalledPartyName)                  \
  F(148, String, LastRedirectingParty)                     \
  F(156, String, LastRedirectingPartyName)                 \
  F(164, String, CallingPartyDeviceName)                   \
  F(172, Bool, bRemoteInUse)                               \
  F(176, CallHandle, HeldCallHandle)                       \
  F(184, Bool, bPrivacy)                                   \
  F(188, String, MediaDeviceName)                          \
  F(196, Word, dwMediaResourceId)                          \
  F(200, String, UnmodifiedCallingParty)                   \
  F(208, String, UnmodifiedCalledParty)                    \
  F(216, String, UnmodifiedOriginalCalledParty)            \
  F(224, String, UnmodifiedLastRedirectingParty)           \
  F(232, Bool, bCallingPartyPi)                            \
  F(236, Bool, bCallingPartyNamePi)                        \
  F(240, Bool, bCalledPartyPi)                             \
  F(244, Bool, bCalledPartyNamePi)                         \
  F(248, Bool, bOriginalCalledPartyPi)                     \
  F(252, Bool, bOriginalCalledPartyNamePi)                 \
  F(256, Bool, bLastRedirectingPartyPi)                    \
  F(260, Bool, bLastRedirectingPartyNamePi)                \
  F(264, Unicode, unicodeCallingPartyName)                 \
  F(280, Unicode, unicodeCalledPartyName)                  \
  F(296, Unicode, unicodeOriginalCalledPartyName)          \
  F(312, Unicode, unicodeLastRedirectingPartyName)         \
  F(328, Word, UnicodeCallingPartyLocale)                  \
  F(332, Word, UnicodeCalledPartyLocale)                   \
  F(336, Word, UnicodeOriginalCalledPartyLocale)           \
  F(340, Word, UnicodeLastRedirectingPartyLocale)          \
  F(344, PartyDN, callingPartyDNInfo)                      \
  F(356, PartyDN, calledPartyDNInfo)                       \
  F(368, PartyDN, originalCalledPartyDNInfo)               \
  F(380, PartyDN, lastRedirectingPartyDNInfo)              \
  F(392, Word, dwCallAttributeType)                        \
  F(396, Hex, dwCallingPartyIpAddr)                        \
  F(400, String, farEndLineIdDN)                           \
  F(408, String, farEndLineIdPartition)                    \
  F(416, Bool, CallPresentable)                            \
  F(420, Word, FeaturePriority)                            \
  F(424, String, GlobalizedCallingParty)                   \
  L(432, IPv6Bytes, IPv6Address, "IPv6 Address")           \
  H(440, Hex, dwIPv6AddressingMode)                        \
  F(444, DetailedBool, bIsRolloverCall)                    \
  F(448, String, UniqueCallRefID)                          \
  F(456, String, cgpnHuntMemberDN)                         \
  F(464, String, cgpnHuntMemberPartition)                  \
  F(472, Word, cgpnPatternUsage)                           \
  F(476, Word, cdpnPatternUsage)

// ---- ExistingCallEvent (49) -------------------------------------------------
#define JYR_ExistingCallEvent_FIELDS(F, H, L)                       \
  F(40, Bool, bLineHandleSpecified)                                 \
  F(44, String, DeviceName)                                         \
  F(52, CallHandle, CallHandle)                                     \
  F(60, GlobalCallHandle, GlobalCallHandle)                         \
  F(68, String, CallingParty)                                       \
  F(76, String, CalledParty)                                        \
  F(84, String, OriginalCalledParty)                                \
  F(92, String, LastRedirectingParty)                               \
  F(100, State, dwState)                                            \
  F(104, Word, dwOrigin)                                            \
  H(108, Bytes, unnamedBytes108)                                    \
  F(116, Bool, bFarEndpointSpecified)                               \
  F(120, Word, dwFarEndpointVormelId)                               \
  F(124, Word, dwEndpointType)                                      \
  F(128, Word, dwCallReason)                                        \
  L(136, ParticipantArray, OtherParticipants, "OtherParticipants|ParticipantInfo")\
  F(152, String, CallingPartyName)                                  \
  F(160, String, CalledPartyName)                                   \
  F(168, String, OriginalCalledPartyName)                           \
  F(176, String, LastRedirectingPartyName)                          \
  F(184, String, CallingPartyDeviceName)                            \
  L(192, Participant, ControllerParticipant, "ControllerParticipant|ControllerInfo")\
  F(204, String, MediaDeviceName)                                   \
  F(212, Word, dwMediaResourceId)                                   \
  F(224, Bool, bRemoteInUse)                                        \
  F(228, CallHandle, HeldCallHandle)                                \
  F(236, Bool, bPrivacy)                                            \
  F(244, String, UnmodifiedCallingParty)                            \
  F(252, String, UnmodifiedCalledParty)                             \
  F(260, String, UnmodifiedOriginalCalledParty)                     \
  F(268, String, UnmodifiedLastRedirectingParty)                    \
  F(276, Bool, bCallingPartyPi)                                     \
  F(280, Bool, bCallingPartyNamePi)                                 \
  F(284, Bool, bCalledPartyPi)                                      \
  F(288, Bool, bCalledPartyNamePi)                                  \
  F(292, Bool, bOriginalCalledPartyPi)                              \
  F(296, Bool, bOriginalCalledPartyNamePi)                          \
  F(300, Bool, bLastRedirectingPartyPi)                             \
  F(304, Bool, bLastRedirectingPartyNamePi)                         \
  F(308, Unicode, unicodeCallingPartyName)                          \
  F(324, Unicode, unicodeCalledPartyName)                           \
  F(340, Unicode, unicodeOriginalCalledPartyName)                   \
  F(356, Unicode, unicodeLastRedirectingPartyName)                  \
  F(372, Word, UnicodeCallingPartyLocale)                           \
  F(376, Word, UnicodeCalledPartyLocale)                            \
  F(380, Word, UnicodeOriginalCalledPartyLocale)                    \
  F(384, Word, UnicodeLastRedirectingPartyLocale)                   \
  F(388, PartyDN, callingPartyDNInfo)                               \
  F(400, PartyDN, calledPartyDNInfo)                                \
  F(412, PartyDN, originalCalledPartyDNInfo)                        \
  F(424, PartyDN, lastRedirectingPartyDNInfo)                       \
  F(440, String, LocalConferenceBridgeId)                           \
  F(448, String, LocalConferenceBridgeName)                         \
  F(456, Word, AdvanceAdhocConferenceEnabled)                       \
  F(464, Hex, dwCallingPartyIpAddr)                                 \
  F(468, Word, dwOverallCallSecurityStatus)                         \
  F(472, String, farEndLineIdDN)                                    \
  F(480, String, farEndLineIdPartition)                             \
  F(488, Bool, CallPresentable)                                     \
  F(492, Word, FeaturePriority)                                     \
  F(496, String, globalizedCallingPartyNumber)                      \
  L(504, IPv6Bytes, IPv6Address, "IPv6 Address")                    \
  H(512, Hex, dwIPv6AddressingMode)                                 \
  F(516, DetailedBool, bCallSetupByRollover)                        \
  F(520, String, UniqueCallRefID)                                   \
  F(528, String, cgpnHuntMemberDN)                                  \
  F(536, String, cgpnHuntMemberPartition)                           \
  F(544, String, cdpnHuntMemberDN)                                  \
  F(552, String, cdpnHuntMemberPartition)                           \
  F(560, Word, cgpnPatternUsage)                                    \
  F(564, Word, cdpnPatternUsage)                                    \
  F(568, String, calledPartyDeviceName)

namespace JyrLayout {
// The rows cover 40 to 480 without a hole: a string descriptor takes 8 bytes (44 to 52), a Unicode
// one 16 (264 to 280), a DN record 12 (344 to 356), and the last word at 476 ends at 480.
// FIXED_END is not computed from the rows and has to match fixedEnd in kNewCallEvent, so a row
// added at the end means raising both. The H rows at 100 and 440 are the ones missing from
// kNewCallTraceOrder; they keep their place in the layout but not in the dump order.
struct NewCallEvent { JYR_LAYOUT_OFFSETS(JYR_NewCallEvent_FIELDS) static constexpr size_t FIXED_END = 480; };
// Offsets agree with NewCallEvent only up to 91: at 92 this event has LastRedirectingParty where
// the other has dwState, so the offsets of one struct must not be used on the other message. No
// row covers the four bytes at 132, 240, 436 and 460 or the eight at 216. These holes belong to
// the layout, and closing them would shift each later field. The last string descriptor starts at
// 568 and takes 8 bytes, which gives 576. The H rows at 108 and 512 are absent from the trace
// order.
struct ExistingCallEvent { JYR_LAYOUT_OFFSETS(JYR_ExistingCallEvent_FIELDS) static constexpr size_t FIXED_END = 576; };
// Has no fields of its own. Its fixed part stops at 40, which is where the first row of the other
// two events starts, so 40 is the end of the line-event base that all three share. If that base
// grew, this value and each row offset above would have to move with it.
struct ExistingCallCompletedEvent { static constexpr size_t FIXED_END = 40; };
}  // namespace JyrLayout

// Decoders (base LineEvent); each returns 0 or the parser's error.
DWORD jyrGetNewCallEvent(JyrParser& in);                // 48
// Unlike the new call event, this one is decoded with an explicit order, kExistingCallDecodeOrder,
// which differs from the row order in two places: the participant array at 136 comes after the
// name at 176, and the device name at 568 comes between 520 and 528. The list names each row that
// has variable data, including the H row at 108, so a new string, array or record row belongs
// there as well as in the macro.
DWORD jyrGetExistingCallEvent(JyrParser& in);           // 49
// Decodes with an empty field table, so there are no variable items to re-base and only the
// line-event base is of interest. Its table entry also differs from the other two: it registers a
// wire-form dumper, while they register an incoming dumper in another slot.
DWORD jyrGetExistingCallCompletedEvent(JyrParser& in);  // 204
