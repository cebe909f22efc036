/*
 * Holds the field list of each transfer, conference and barge event once, as a macro that takes
 * other macros as arguments, so that offsets and codec rows come from the same text. A row gives
 * the offset, kind and name of a field. The offsets imply the widths: Word and Bool 4 bytes,
 * String and the single handles 8, PartyDN 12, Unicode and HandleArray 16. The structs in
 * JyrLayout turn the lists into named offsets; that namespace differs from the codec's jyrlayout
 * only in case. The decoders declared at the end are the entry points.
 */
#pragma once
// Transfer, conference and barge events (line-scoped, server to client).
#include "provider/cti/wire/MessageFamilies.h"
#include "provider/cti/wire/SharedStructures.h"
#include "provider/cti/wire/messages/LayoutCodec.h"

// Rows are callbacks: F, H and L are macros supplied by whoever expands the list, so each list
// must accept all three even if it uses just F. Strings at 144 and 152 close the fixed part at
// 160.
#define JYR_LineCallTransferStartedEvent_FIELDS(F, H, L) \
  F(40, Word, dwTransactionId)                          \
  F(44, String, ControllerNumber)                       \
  F(52, String, ControllerName)                         \
  F(60, GlobalCallHandle, PrimaryGlobalCallHandle)      \
  F(68, GlobalCallHandle, SecondaryGlobalCallHandle)    \
  F(84, Bool, bRemoteInUse)                             \
  H(88, Unicode, unicodeControllerName)                 \
  F(108, PartyDN, controllerPartyDNInfo)                \
  F(120, String, ControllerDeviceName)                  \
  F(128, CallHandle, PrimaryCallHandle)                 \
  F(136, CallHandle, SecondaryCallHandle)               \
  F(144, String, controllerHuntMemberDN)                \
  F(152, String, controllerHuntMemberPartition)

// The array at 52 is a 16-byte reference, so the fixed part ends at 68 however many idle calls are
// reported.
#define JYR_LineCallTransferEndedEvent_FIELDS(F, H, L) \
  F(40, Word, dwTransactionId)                        \
  F(44, Bool, bSuccess)                               \
  F(48, Bool, bRemoteInUse)                           \
  F(52, HandleArray, IdleCallHandles)

// Transfer failed (168) and conference failed (171).
#define JYR_LineCallOperationFailedEvent_FIELDS(F, H, L) \
  F(40, Word, dwTransactionId)                          \
  F(44, Word, dwReason)

// The secondary handles are an array here, not a single handle as in the transfer event. Its 16
// bytes reach from 68 to 84, where bRemoteInUse follows directly.
#define JYR_LineCallConferenceStartedEvent_FIELDS(F, H, L) \
  F(40, Word, dwTransactionId)                            \
  F(44, String, ControllerNumber)                         \
  F(52, String, ControllerName)                           \
  F(60, GlobalCallHandle, PrimaryGlobalCallHandle)        \
  F(68, HandleArray, SecondaryGlobalCallHandle)           \
  F(84, Bool, bRemoteInUse)                               \
  H(88, Unicode, unnamedUnicode88)                        \
  H(108, PartyDN, unnamedPartyDN108)                      \
  H(120, String, unnamedString120)                        \
  H(128, String, unnamedString128)                        \
  H(140, Unicode, unnamedUnicode140)                      \
  H(156, Unicode, unnamedUnicode156)                      \
  H(176, PartyDN, unnamedPartyDN176)                      \
  H(188, String, unnamedString188)                        \
  H(196, String, unnamedString196)                        \
  H(204, String, unnamedString204)                        \
  H(212, String, unnamedString212)                        \
  H(220, String, unnamedString220)                        \
  H(228, String, unnamedString228)

// The controller block from 68 to 124 and the requestor block from 124 to 180 have the same
// make-up and width, 56 bytes each, so an offset in one is the other's plus or minus 56: the
// Unicode names are at 84 and 140. The L row has a fourth argument, a text that differs from the
// member name.
#define JYR_LineCallConferenceEndedEvent_FIELDS(F, H, L)     \
  F(40, Word, dwTransactionId)                              \
  F(44, Bool, bSuccess)                                     \
  F(48, Bool, bRemoteInUse)                                 \
  L(52, HandleArray, IdleCallHandles, "IdleCallArray")      \
  F(68, String, controllerNumber)                           \
  F(76, String, controllerName)                             \
  F(84, Unicode, unicodeControllerName)                     \
  H(104, PartyDN, controllerPartyDNInfo)                    \
  F(116, String, controllerDeviceName)                      \
  F(124, String, requestorNumber)                           \
  F(132, String, requestorName)                             \
  F(140, Unicode, unicodeRequestorName)                     \
  H(160, PartyDN, requestorPartyDNInfo)                     \
  F(172, String, requestorDeviceName)                       \
  F(180, String, controllerHuntMemberDN)                    \
  F(188, String, controllerHuntMemberPartition)             \
  F(196, String, requestorHuntMemberDN)                     \
  F(204, String, requestorHuntMemberPartition)

// Shared start of both barge-started events, so a row changed here moves fields in both. The
// secondary handle is 8 bytes wide, which puts bRemoteInUse at 76.
#define JYR_BARGE_STARTED_FIELDS(F, H, L)              \
  F(40, Word, dwTransactionId)                         \
  F(44, String, ControllerNumber)                      \
  F(52, String, ControllerName)                        \
  F(60, GlobalCallHandle, PrimaryGlobalCallHandle)     \
  F(68, GlobalCallHandle, SecondaryGlobalCallHandle)   \
  F(76, Bool, bRemoteInUse)                            \
  H(80, Unicode, unnamedUnicode80)                     \
  H(100, PartyDN, unnamedPartyDN100)
// Adds no rows, but the name is needed because the field arrays are generated from the message
// name.
#define JYR_BargeStartedEvent_FIELDS(F, H, L) JYR_BARGE_STARTED_FIELDS(F, H, L)
// Goes on at 112, exactly where the plain barge event ends: two strings to 128, a Unicode
// reference to 144, one unlisted word, then the party entry from 148 to 160.
#define JYR_CBargeStartedEvent_FIELDS(F, H, L) \
  JYR_BARGE_STARTED_FIELDS(F, H, L)            \
  H(112, String, unnamedString112)             \
  H(120, String, unnamedString120)             \
  H(128, Unicode, unnamedUnicode128)           \
  H(148, PartyDN, unnamedPartyDN148)

// Barge ended (177) and CBarge ended (197).
#define JYR_BargeEndedEvent_FIELDS(F, H, L) \
  F(40, Word, dwTransactionId)              \
  F(44, Bool, bSuccess)                     \
  F(48, Bool, bRemoteInUse)

// Besides its fields, a layout names the words that lie between them
// unlisted (unnamedWord<offset>): the event objects keep them as received,
// the dumpers do not write them.
namespace JyrLayout {
// The word at 104 is the gap between the Unicode name, 88 + 16 = 104, and the party entry at 108.
struct LineCallTransferStartedEvent {
  JYR_LAYOUT_OFFSETS(JYR_LineCallTransferStartedEvent_FIELDS)
  static constexpr size_t FIXED_END = 160, unnamedWord104 = 104;
};
// No semicolon follows the macro, so its expansion has to end its own declarations before
// FIXED_END begins.
struct LineCallTransferEndedEvent { JYR_LAYOUT_OFFSETS(JYR_LineCallTransferEndedEvent_FIELDS) static constexpr size_t FIXED_END = 68; };
// Built from the same list as the conference-failed struct below; a row added for one event
// appears in the other as well.
struct LineCallTransferFailedEvent { JYR_LAYOUT_OFFSETS(JYR_LineCallOperationFailedEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
struct LineCallConferenceFailedEvent { JYR_LAYOUT_OFFSETS(JYR_LineCallOperationFailedEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
// Each unlisted word follows a Unicode or a string field: 88 + 16 = 104, 128 + 8 = 136 and 156 +
// 16 = 172.
struct LineCallConferenceStartedEvent {
  JYR_LAYOUT_OFFSETS(JYR_LineCallConferenceStartedEvent_FIELDS)
  static constexpr size_t FIXED_END = 236, unnamedWord104 = 104, unnamedWord136 = 136, unnamedWord172 = 172;
};
// Both unlisted words come right after a Unicode name and before a party entry: 84 + 16 = 100 and
// 140 + 16 = 156.
struct LineCallConferenceEndedEvent {
  JYR_LAYOUT_OFFSETS(JYR_LineCallConferenceEndedEvent_FIELDS)
  static constexpr size_t FIXED_END = 212, unnamedWord100 = 100, unnamedWord156 = 156;
};
struct BargeStartedEvent {
  JYR_LAYOUT_OFFSETS(JYR_BargeStartedEvent_FIELDS)
  static constexpr size_t FIXED_END = 112, unnamedWord96 = 96;
};
// FIXED_END is repeated as fixedEnd in the codec layout of the .cpp file, as for the other events,
// so the two numbers must be changed together.
struct CBargeStartedEvent {
  JYR_LAYOUT_OFFSETS(JYR_CBargeStartedEvent_FIELDS)
  static constexpr size_t FIXED_END = 160, unnamedWord96 = 96, unnamedWord144 = 144;
};
// Three 4-byte fields from 40 fill the fixed part up to 52, leaving no word unlisted.
struct BargeEndedEvent { JYR_LAYOUT_OFFSETS(JYR_BargeEndedEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
struct CBargeEndedEvent { JYR_LAYOUT_OFFSETS(JYR_BargeEndedEvent_FIELDS) static constexpr size_t FIXED_END = 52; };
}  // namespace JyrLayout

// Decoders (base LineEvent); each returns 0 or the parser's error.
DWORD jyrGetLineCallTransferStartedEvent(JyrParser& in);    // 166
DWORD jyrGetLineCallTransferEndedEvent(JyrParser& in);      // 167
DWORD jyrGetLineCallTransferFailedEvent(JyrParser& in);     // 168
DWORD jyrGetLineCallConferenceStartedEvent(JyrParser& in);  // 169
DWORD jyrGetLineCallConferenceEndedEvent(JyrParser& in);    // 170
DWORD jyrGetLineCallConferenceFailedEvent(JyrParser& in);   // 171
DWORD jyrGetBargeStartedEvent(JyrParser& in);               // 176
DWORD jyrGetBargeEndedEvent(JyrParser& in);                 // 177
DWORD jyrGetCBargeStartedEvent(JyrParser& in);              // 196
DWORD jyrGetCBargeEndedEvent(JyrParser& in);                // 197
