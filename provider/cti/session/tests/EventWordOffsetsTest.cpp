// Where each event object takes its words from: for every event family, a
// message laid out by hand with a distinct value in each word the object
// keeps (0x1000 plus the word's offset, the offsets written out as the
// protocol places them), and the object's copy of each word compared.
#include <gtest/gtest.h>

#include <functional>
#include <type_traits>
#include <utility>
#include <vector>

#include "provider/cti/session/events/CallEventObjects.h"
#include "provider/cti/session/events/DeviceEventObjects.h"
#include "provider/cti/session/events/LineEventObjects.h"
#include "provider/cti/session/events/NewCallEventObjects.h"
#include "provider/cti/session/events/ProviderEventObjects.h"
#include "provider/cti/session/events/TransferConferenceEventObjects.h"
#include "provider/cti/session/tests/ObjectTestUtil.h"

using namespace obj_test;

namespace {

using Words = std::vector<DWORD>;

// One row per event case, all of it data except `read`, so covering another event means adding a
// row and leaving `Check` alone. Two rows may name the same `pdu` when they look at different
// words of one message, as the two start transmission rows do.
struct WordRow {
  const char* event;
  DWORD pdu;
  // Length handed to `Msg` for the fixed part. In these tables each listed word ends at or before
  // it: the "mode changed" row has its last word at 40, which ends at 44, the row's `fixedEnd`.
  // Several rows end well past their last listed word, so this can't be worked out from `offsets`.
  size_t fixedEnd;
  // Position i here must belong to the same member as position i of what `read` returns, since the
  // expected values are built in this order. A word of the message that isn't listed gets no mark
  // and isn't compared.
  std::vector<size_t> offsets;  // of the words read, in the order `read` returns them
  // Runs after the object is built and returns its own copies of the words. It picks the class
  // through `DataOf`, so a row also checks which class the message turns into.
  std::function<Words(const std::unique_ptr<CTapiApiObject>&)> read;
};

// Added to the offset so that a wrong value tells where it came from: take 4096 off the decimal
// number in a failure. If 4140 was expected and 4136 came back, the object read the word at 40
// instead of the one at 44.
constexpr DWORD kMark = 0x1000;

// The object's data part; an empty one (and a failure) for an object of another class.
template <class T>
const auto& DataOf(const std::unique_ptr<CTapiApiObject>& o) {
  // Static because the function returns a reference, which has to outlive the call when there is
  // no object of class T to refer to. Being const, it also gives both arms of the final
  // conditional the same type, so the result refers to the real object and no copy is made.
  static const std::remove_cvref_t<decltype(std::declval<T>().m_Data)> none{};
  const T* e = As<T>(o);
  // A non-fatal check, since the fatal ASSERT form needs a function returning void. The test is
  // marked as failed here and the caller still gets something valid to read.
  EXPECT_NE(e, nullptr);
  // The reference into the event is good only while the caller's `o` lives. `Check` holds `o`
  // until the row's comparison is done.
  return e != nullptr ? e->m_Data : none;
}

// Builds one message per row, marks the listed words, has the object made from it and compares
// what `read` finds. A wrong value fails its row and the loop goes on, but a message that yields
// no object ends the whole table.
void Check(const std::vector<WordRow>& rows) {
  for (const WordRow& row : rows) {
    // Puts the row's name into each failure raised in this pass of the loop, including those from
    // `DataOf`, which can't know the row itself.
    SCOPED_TRACE(row.event);
    Msg m(row.pdu, row.fixedEnd);
    Words want;
    for (size_t off : row.offsets) {
      // The same mark goes into the message and into `want`, so the offset in the table is the one
      // source for both. Offset 40, for example, gives 0x1028 in each.
      m.W(off, kMark + DWORD(off));
      want.push_back(kMark + DWORD(off));
    }
    auto o = Build(m.Finish());
    // Returns from `Check`, so rows after this one are not run. Without it, `read` would go on
    // with an empty pointer.
    ASSERT_NE(o, nullptr);
    // Vector comparison covers length as well as values, so a reader that returns one word too few
    // or too many fails even if the others agree. Flags are compared as whole words too: a `b...`
    // member reduced to 0 or 1 would not equal its mark.
    EXPECT_EQ(row.read(o), want);
  }
}

// Offsets of n words side by side from `first` on.
std::vector<size_t> Seq(size_t first, size_t n) {
  std::vector<size_t> out;
  // Steps by four because offsets count bytes and a word takes four: Seq(76, 3) gives 76, 80, 84.
  // With n = 0 the result is empty.
  for (size_t i = 0; i < n; ++i) out.push_back(first + 4 * i);
  return out;
}
// Joins the parts in the order given, without sorting, because the order has to follow `read`. A
// braced part such as {124, 128} is a list of two offsets, not a count and a fill value, as
// vector's braces prefer the list form.
std::vector<size_t> Offsets(std::initializer_list<std::vector<size_t>> parts) {
  std::vector<size_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The first five rows, with five different pdu numbers, all expect CTapiApiCtiDeviceStateEvent.
// Each reads just the members its own message is meant to fill, so a member unused by one kind of
// message is not asserted there.
TEST(EventWordOffsets, DeviceEvents) {
  Check({
      {"mode changed", 31, 44, {32, 36, 40},
       [](auto& o) {
         // The handle is the pair at 32 and 36. The other rows of this table start at 40 or later,
         // so the place of the device handle rests on this row.
         auto& d = DataOf<CTapiApiCtiDeviceStateEvent>(o);
         return Words{d.deviceHandle.vormelId, d.deviceHandle.deviceId, d.deviceMode};
       }},
      {"lamp mode changed", 35, 52, {40, 44, 48},
       [](auto& o) {
         // Shares 40 and 44 with the feature button row below and adds the lamp mode at 48.
         auto& d = DataOf<CTapiApiCtiDeviceStateEvent>(o);
         return Words{d.buttonOrLamp, d.instance, d.lampMode};
       }},
      {"feature button", 33, 48, {40, 44},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceStateEvent>(o);
         return Words{d.buttonOrLamp, d.instance};
       }},
      {"key", 34, 44, {40}, [](auto& o) { return Words{DataOf<CTapiApiCtiDeviceStateEvent>(o).key}; }},
      {"ring mode", 36, 44, {40}, [](auto& o) { return Words{DataOf<CTapiApiCtiDeviceStateEvent>(o).ringerMode}; }},
      {"registered", 15, 112, Offsets({{44, 64, 68}, Seq(76, 3), Seq(96, 4)}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceRegisterEvent>(o);
         // Ten words from four stretches: 44, 64 and 68, then 76 to 84 for encoding, CTI control
         // and IPv4 address, then 96 to 108 for the address mode, both policies and the control
         // flags. The gaps at 72 and 88 to 92 are not asserted.
         return Words{d.dwLoginAllowed,   d.dwControllable,   d.dwReason,        d.dwSupportedEncoding,
                      d.dwCtiControl,     d.ipV4Addr,         d.activeIpAddrMode, d.deviceUserPolicy,
                      d.deviceAppPolicy,  d.dwControlFlags};
       }},
      {"unregistered", 129, 72, {60, 64, 68},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceUnRegisterEvent>(o);
         // The same three names as in the registered event but at other offsets: controllable and
         // reason sit at 60 and 64 here, at 64 and 68 there, and the flags at 68 instead of 108.
         return Words{d.dwControllable, d.dwReason, d.dwControlFlags};
       }},
      {"closed", 30, 44, {40}, [](auto& o) { return Words{DataOf<CTapiApiCtiDeviceCloseEvent>(o).dwReason}; }},
      {"out of service", 111, 44, {40},
       [](auto& o) { return Words{DataOf<CTapiApiCtiDeviceOutOfServiceEvent>(o).dwReason}; }},
      {"in service", 112, 64, {40, 44},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceInServiceEvent>(o);
         return Words{d.dwLocale, d.dwSupportedEncoding};
       }},
      {"data passthrough", 136, 52, {48},
       [](auto& o) { return Words{DataOf<CTapiApiDeviceDataPassthroughEvent>(o).dwMediaResourceId}; }},
      {"softkey", 132, 328, Offsets({Seq(40, 6), Seq(160, 8), Seq(256, 4)}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceSoftkeyPressedEvent>(o);
         // The six words from 40 to 60: the softkey, the two handles as pairs at 44 and 52, and
         // `reserved` at 60.
         Words w{d.dwSoftkeyID,        d.GlobalCallHandle.vormelId, d.GlobalCallHandle.callId,
                 d.CallHandle.vormelId, d.CallHandle.callLegId,     d.reserved};
         // The arrays are appended in message order: `numberPi` and then `namePi` across the eight
         // words from 160, `locales` across the four from 256. The loops take their lengths from
         // the arrays, so an array that changes size makes the row fail on length until the
         // offsets follow.
         for (DWORD v : d.numberPi) w.push_back(v);
         for (DWORD v : d.namePi) w.push_back(v);
         for (DWORD v : d.locales) w.push_back(v);
         return w;
       }},
  });
}

TEST(EventWordOffsets, DeviceMediaEvents) {
  Check({
      {"start reception", 90, 104, Offsets({Seq(40, 8), {80, 84, 100}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceStartReceptionEvent>(o);
         // The eight words from 40 end with the bit rate at 68. The media resource and connection
         // type follow at 80 and 84, and the address mode at 100.
         return Words{d.CallHandle.vormelId, d.CallHandle.callLegId, d.ipAddr, d.rtpPortNumber,
                      d.dwMillisecondPacketSize, d.dwCompressionType, d.bUseEchoCancellation, d.dwBitRate,
                      d.MediaResourceId, d.MediaConnType, d.dwIPv6AddressMode};
       }},
      {"start transmission", 91, 112, Offsets({Seq(40, 8), {76, 88, 92, 108}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceStartTransmissionEvent>(o);
         // Not the reception layout: precedence takes 64, silence cancellation 68, and the bit
         // rate moves to 76, with the resource and connection type at 88 and 92. The word skipped
         // at 72 is the frames-per-packet count, which the next row checks on the same pdu.
         return Words{d.CallHandle.vormelId,    d.CallHandle.callLegId, d.ipAddr,       d.rtpPortNumber,
                      d.dwMillisecondPacketSize, d.dwCompressionType,   d.dwPrecedenceValue,
                      d.bUseSilenceCancellation, d.dwBitRate,           d.MediaResourceId, d.MediaConnType,
                      d.dwIPv6AddressMode};
       }},
      {"start transmission frames", 91, 112, {72},
       [](auto& o) { return Words{DataOf<CTapiApiCtiDeviceStartTransmissionEvent>(o).dwMaxFramesPerPacket}; }},
      {"stop reception", 92, 64, {40, 44, 56, 60},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceStopReceptionEvent>(o);
         // The resource and connection type are at 56 and 60, as in the stop transmission row,
         // which checks that pair without the call handle.
         return Words{d.CallHandle.vormelId, d.CallHandle.callLegId, d.MediaResourceId, d.MediaConnType};
       }},
      {"stop transmission", 93, 64, {56, 60},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceStopTransmissionEvent>(o);
         return Words{d.MediaResourceId, d.MediaConnType};
       }},
      {"open logical channel", 163, 68, Seq(40, 6),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceOpenLogicalChannelEvent>(o);
         // Six adjacent words, so the order alone fixes the places: packet size at 48, compression
         // at 52, connection type at 56, address mode at 60. In the start events 48 holds the IP
         // address instead.
         return Words{d.CallHandle.vormelId, d.CallHandle.callLegId, d.dwMillisecondPacketSize, d.dwCompressionType,
                      d.MediaConnType, d.MediaIPAddrMode};
       }},
      {"media port for call", 276, 52, Seq(40, 3),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiDeviceOpenMediaPortForCallEvent>(o);
         // The address mode directly follows the call handle here, at 48, not at 60 as in the
         // logical channel event.
         return Words{d.CallHandle.vormelId, d.CallHandle.callLegId, d.MediaIPAddrMode};
       }},
      {"resource allocated", 182, 76, {40, 52, 64, 68, 72},
       [](auto& o) {
         auto& d = DataOf<CTapiApiDeviceMediaResourceAllocatedEvent>(o);
         // The port count is at 52 and the type comes last, at 72. The existing-resource row reads
         // the same names with the type at 44 and the ports at 56, so the two layouts can't share
         // offsets.
         return Words{d.dwMediaResourceID, d.dwNumberOfPorts, d.dwCreatorApplicationId, d.dwCreatorProviderId,
                      d.dwMediaResourceType};
       }},
      {"resource deallocated", 185, 48, {40, 44},
       [](auto& o) {
         auto& d = DataOf<CTapiApiDeviceMediaResourceDeallocatedEvent>(o);
         return Words{d.dwMediaResourceID, d.dwReason};
       }},
      {"resource updated", 188, 68, {40, 44, 56, 60, 64},
       [](auto& o) {
         auto& d = DataOf<CTapiApiDeviceMediaResourceUpdatedEvent>(o);
         // The port count is at 44 here, followed by the updating application and provider at 56
         // and 60 and the reason at 64.
         return Words{d.dwMediaResourceID, d.dwNumberOfPorts, d.dwUpdatorApplicationId, d.dwUpdatorProviderId,
                      d.dwReason};
       }},
      {"connection added", 191, 52, Seq(40, 3),
       [](auto& o) {
         auto& d = DataOf<CTapiApiDeviceMediaConnectionAddedEvent>(o);
         // Added and removed events have the same three offsets but separate classes, and it is
         // the class given to `DataOf` that tells the two rows apart.
         return Words{d.dwMediaResourceID, d.dwReason, d.dwConnectionCi};
       }},
      {"connection removed", 192, 52, Seq(40, 3),
       [](auto& o) {
         auto& d = DataOf<CTapiApiDeviceMediaConnectionRemovedEvent>(o);
         return Words{d.dwMediaResourceID, d.dwReason, d.dwConnectionCi};
       }},
      {"existing resource", 193, 88, {40, 44, 56, 68},
       [](auto& o) {
         auto& d = DataOf<CTapiApiDeviceExistingMediaResourceEvent>(o);
         return Words{d.dwMediaResourceID, d.dwMediaResourceType, d.dwNumberOfPorts, d.dwCreatorApplicationId};
       }},
  });
}

TEST(EventWordOffsets, LineAndCallEvents) {
  Check({
      {"line closed", 47, 44, {32, 36, 40},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCloseEvent>(o);
         // The line handle is the pair at 32 and 36. In this table it is checked here and in the
         // dtmf row; the others begin at 40 or 48.
         return Words{d.lineHandle.vormelId, d.lineHandle.lineId, d.dwReason};
       }},
      {"line out of service", 113, 44, {40},
       [](auto& o) { return Words{DataOf<CTapiApiCtiLineOutOfServiceEvent>(o).dwReason}; }},
      {"speed dial restoration failed", 227, 44, {40},
       [](auto& o) { return Words{DataOf<CTapiApiCtiLineIntercomSpeeddialRestorationFailedEvent>(o).dwReason}; }},
      {"park status", 254, 96, {40, 44, 56, 92},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineParkStatusEvent>(o);
         // The global call handle is at 40 and 44, the status at 56, and `Existing` far behind at
         // 92, the last word before the fixed end of 96.
         return Words{d.globalCallHandle.vormelId, d.globalCallHandle.callId, d.dwLineParkStatus_Enum, d.Existing};
       }},
      {"monitor terminated", 265, 80, {40, 44, 64, 68},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineMonitorTerminatedEvent>(o);
         // The agent's call handle is at 64 and 68, apart from the transaction and cause at 40 and
         // 44.
         return Words{d.dwTransactionID, d.dwCause, d.AgentCallHandle.vormelId, d.AgentCallHandle.callLegId};
       }},
      {"auto accept", 203, 44, {40},
       [](auto& o) { return Words{DataOf<CTapiApiCtiChangeAutoAcceptCallStatusEvent>(o).dwAutoAcceptCallStatus}; }},
      {"dtmf", 86, 52, {32, 36, 40, 44, 48},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineDTMFEvent>(o);
         // Five words in a row: line handle at 32, call handle at 40, digit at 48.
         return Words{d.lineHandle.vormelId, d.lineHandle.lineId, d.callHandle.vormelId, d.callHandle.callLegId,
                      d.dwDigit};
       }},
      {"tone changed", 89, 64, Seq(48, 4),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallToneChangedEvent>(o);
         return Words{d.dwTone, d.dwFeatureId, d.dwCodeRequired, d.dwToneDirection};
       }},
      {"security status", 245, 52, {48},
       [](auto& o) {
         return Words{DataOf<CTapiApiCtiLineCallSecurityStatusUpdateEvent>(o).dwOverallCallSecurityStatus};
       }},
      {"attribute info", 241, 92, {48, 84, 88},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallAttributeInfoEvent>(o);
         // The attribute type is at 48, while the transaction and tone direction are adjacent at
         // 84 and 88.
         return Words{d.dwCallAttributeType, d.TransactionID, d.ToneDir};
       }},
      {"feature cancelled", 251, 56, {48, 52},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCallFeatureCancelledEvent>(o);
         return Words{d.consultCallHandle.vormelId, d.consultCallHandle.callLegId};
       }},
      {"monitoring ended", 238, 64, Seq(48, 4),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallMonitoringEndedEvent>(o);
         // The monitor mode comes first at 48, which puts the cause at 52 and the clear type at
         // 56. The recording event has no such word in its row, so there the same two are at 48
         // and 52.
         return Words{d.dwMonitorMode, d.dwCause, d.dwClearType, d.ToneDir};
       }},
      {"recording ended", 240, 56, {48, 52},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallRecordingEndedEvent>(o);
         return Words{d.dwCause, d.dwClearType};
       }},
  });
}

TEST(EventWordOffsets, CallStateAndPartyEvents) {
  Check({
      {"call state", 85, 464, Offsets({Seq(48, 5), {76}, Seq(160, 4), Seq(208, 8), Seq(304, 4), {380, 384, 404}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallStateEvent>(o);
         // Ten single words first: 48 to 64 for state through endpoint type, 76 for the call
         // reason, then 160 to 172 for media resource, remote-in-use, privacy and select status.
         Words w{d.dwState, d.dwCause, d.bFarEndpointSpecified, d.dwFarEndpointVormelId, d.dwEndpointType,
                 d.dwCallReason, d.dwMediaResourceId, d.bRemoteInUse, d.bPrivacy, d.dwCallSelectStatus};
         // Eight presentation words from 208, then four locales from 304. These loops must run
         // before the insert below, whose words lie at 380, 384 and 404.
         for (DWORD v : d.parties.presentation) w.push_back(v);
         for (DWORD v : d.parties.locales) w.push_back(v);
         w.insert(w.end(), {d.dwCallingPartyIpAddr, d.dwOverallCallSecurityStatus, d.dwIPv6AddressingMode});
         return w;
       }},
      {"party info changed", 108, 412, Offsets({{48, 68}, Seq(120, 4), Seq(168, 8), Seq(264, 4), {384, 388, 408}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallPartyInfoChangedEvent>(o);
         // The two changed flags stand apart, at 48 and 68, and the next four words run from 120
         // to 132.
         Words w{d.bCallingPartyChanged, d.bCalledPartyChanged, d.dwEndpointType, d.dwCallReason, d.bRemoteInUse,
                 d.bPrivacy};
         for (DWORD v : d.parties.presentation) w.push_back(v);
         for (DWORD v : d.parties.locales) w.push_back(v);
         // 384 and 388 are the hunt pattern usages in this message, whereas the call state message
         // has the overall security status at 384.
         w.insert(w.end(), {d.hunt.cgpnPatternUsage, d.hunt.cdpnPatternUsage, d.CallAttributeType});
         return w;
       }},
      {"global call handle changed", 88, 340, Offsets({Seq(48, 3), {124, 128}, Seq(164, 8), Seq(260, 4)}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineGlobalCallHandleChangedEvent>(o);
         // The new global handle and the reason fill 48 to 56; remote-in-use and privacy are at
         // 124 and 128. The presentation words then start at 164 and the locales at 260.
         Words w{d.newGlobalCallHandle.vormelId, d.newGlobalCallHandle.callId, d.dwCallReason, d.bRemoteInUse,
                 d.bPrivacy};
         for (DWORD v : d.parties.presentation) w.push_back(v);
         for (DWORD v : d.parties.locales) w.push_back(v);
         return w;
       }},
      {"privacy changed", 178, 196, Offsets({Seq(80, 3), Seq(108, 4), {156, 160}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallPrivacyChangedEvent>(o);
         // Privacy comes before remote-in-use here, at 84 and 88, the reverse of the call state
         // message with 164 and 168. Distinct marks make a swap of the two visible, which setting
         // both flags to 1 would not.
         Words w{d.dwCallReason, d.bPrivacy, d.bRemoteInUse};
         for (DWORD v : d.presentation) w.push_back(v);
         w.insert(w.end(), {d.UnicodeCallingPartyLocale, d.UnicodeCalledPartyLocale});
         return w;
       }},
      {"select changed", 200, 200, Offsets({Seq(80, 4), Seq(112, 4), {160, 164}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallSelectChangedEvent>(o);
         // Starts like the privacy event, but the select status at 92 is followed by presentation
         // words from 112 instead of 108, and the locales are at 160 and 164 instead of 156 and
         // 160.
         Words w{d.dwCallReason, d.bPrivacy, d.bRemoteInUse, d.dwCallSelectStatus};
         for (DWORD v : d.presentation) w.push_back(v);
         w.insert(w.end(), {d.UnicodeCallingPartyLocale, d.UnicodeCalledPartyLocale});
         return w;
       }},
      {"conference state changed", 107, 180, Offsets({Seq(48, 4), Seq(104, 3), {176}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallConferenceStateChangedEvent>(o);
         // The first four words run from 48 to 60 with the global handle in the middle; reason,
         // remote-in-use and privacy are at 104 to 112, and the last flag is at 176.
         return Words{d.dwConferenceStateChangedId, d.globalCallHandle.vormelId, d.globalCallHandle.callId,
                      d.dwPartyModified, d.dwCallReason, d.bRemoteInUse, d.bPrivacy, d.AdvanceAdhocConferenceEnabled};
       }},
  });
}

TEST(EventWordOffsets, NewAndExistingCall) {
  Check({
      {"new call", 48, 480,
       Offsets({{40, 52, 56, 60, 64, 92, 96}, Seq(108, 4), {172, 176, 180, 184, 196}, Seq(232, 8), Seq(328, 4),
             {392, 396, 420, 440, 472, 476}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineNewCallEvent>(o);
         // Sixteen words up to 196. The held call's handle, at 176 and 180, lies between
         // remote-in-use at 172 and privacy at 184, so it has to be listed between them here as
         // well.
         Words w{d.bLineHandleSpecified,  d.CallHandle.vormelId,   d.CallHandle.callLegId,
                 d.GlobalCallHandle.vormelId, d.GlobalCallHandle.callId, d.dwState, d.dwOrigin,
                 d.bFarEndpointSpecified, d.dwFarEndpointVormelId, d.dwEndpointType, d.dwCallReason,
                 d.bRemoteInUse,          d.HeldCallHandle.vormelId, d.HeldCallHandle.callLegId, d.bPrivacy,
                 d.dwMediaResourceId};
         for (DWORD v : d.parties.presentation) w.push_back(v);
         for (DWORD v : d.parties.locales) w.push_back(v);
         // These follow the locales, which end at 340: attribute type and IP address at 392 and
         // 396, then single words at 420 and 440, and the hunt pair at 472 and 476.
         w.insert(w.end(), {d.dwCallAttributeType, d.dwCallingPartyIpAddr, d.FeaturePriority, d.dwIPv6AddressingMode,
                            d.hunt.cgpnPatternUsage, d.hunt.cdpnPatternUsage});
         return w;
       }},
      {"existing call", 49, 576,
       Offsets({{100, 104}, Seq(116, 5), Seq(212, 4), {228, 232, 236, 240}, Seq(276, 8), Seq(372, 4), {436},
             Seq(456, 4), {492, 512, 560, 564}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineExistingCallEvent>(o);
         // Fifteen words from 100 to 240. The `dwUnnamed` members carry their offset in their
         // name, which helps when matching the list: `dwUnnamed216` must hold 0x10D8. The media
         // resource is at 212, before remote-in-use at 224, while the new call message has it
         // after privacy.
         Words w{d.dwState,       d.dwOrigin,       d.bFarEndpointSpecified, d.dwFarEndpointVormelId,
                 d.dwEndpointType, d.dwCallReason,  d.dwUnnamed132,          d.dwMediaResourceId,
                 d.dwUnnamed216,  d.dwUnnamed220,  d.bRemoteInUse,          d.HeldCallHandle.vormelId,
                 d.HeldCallHandle.callLegId, d.bPrivacy, d.dwUnnamed240};
         for (DWORD v : d.parties.presentation) w.push_back(v);
         for (DWORD v : d.parties.locales) w.push_back(v);
         // Nine words: 436 alone, the four from 456 to 468, then 492, 512 and the hunt pair at 560
         // and 564. `dwUnnamed460` sits inside the run of four, so dropping it would shift the
         // comparison of the words after it.
         w.insert(w.end(), {d.dwUnnamed436, d.AdvanceAdhocConferenceEnabled, d.dwUnnamed460, d.dwCallingPartyIpAddr,
                            d.dwOverallCallSecurityStatus, d.FeaturePriority, d.dwIPv6AddressingMode,
                            d.hunt.cgpnPatternUsage, d.hunt.cdpnPatternUsage});
         return w;
       }},
  });
}

TEST(EventWordOffsets, TransferConferenceAndBargeEvents) {
  Check({
      {"transfer ended", 167, 68, Seq(40, 3),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallTransferEndedEvent>(o);
         // The barge ended row below uses the same three offsets for another class and a shorter
         // fixed part.
         return Words{d.dwTransactionId, d.bSuccess, d.bRemoteInUse};
       }},
      {"barge ended", 177, 52, Seq(40, 3),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiBargeEndedEvent>(o);
         return Words{d.dwTransactionId, d.bSuccess, d.bRemoteInUse};
       }},
      {"conference failed", 171, 52, {40, 44},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallConferenceFailedEvent>(o);
         // The word at 44 is a reason here, where the ended events keep their success flag.
         return Words{d.dwTransactionId, d.dwReason};
       }},
      {"conference ended", 170, 212, Offsets({Seq(40, 3), {100, 156}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallConferenceEndedEvent>(o);
         // `controller` and `requestor` each contribute one word, at 100 and 156.
         return Words{d.dwTransactionId, d.bSuccess, d.bRemoteInUse, d.controller.dwUnnamed, d.requestor.dwUnnamed};
       }},
      {"transfer started", 166, 160, Offsets({{40}, Seq(60, 4), {84, 104}, Seq(128, 4)}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallTransferStartedEvent>(o);
         // The primary and secondary global handles share the run from 60 to 72, and the matching
         // call handles the run from 128 to 140, primary first in both. Remote-in-use and
         // `dwWord104` lie between the two runs.
         return Words{d.dwTransactionId, d.PrimaryGlobalCallHandle.vormelId, d.PrimaryGlobalCallHandle.callId,
                      d.SecondaryGlobalCallHandle.vormelId, d.SecondaryGlobalCallHandle.callId, d.bRemoteInUse,
                      d.dwWord104, d.PrimaryCallHandle.vormelId, d.PrimaryCallHandle.callLegId,
                      d.SecondaryCallHandle.vormelId, d.SecondaryCallHandle.callLegId};
       }},
      {"conference started", 169, 236, {40, 60, 64, 84, 104, 136, 172},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiLineCallConferenceStartedEvent>(o);
         // Only a primary global handle is read, at 60 and 64. The `dwWord` members again name
         // their own offsets.
         return Words{d.dwTransactionId, d.PrimaryGlobalCallHandle.vormelId, d.PrimaryGlobalCallHandle.callId,
                      d.bRemoteInUse, d.dwWord104, d.dwWord136, d.dwWord172};
       }},
      {"barge started", 176, 112, Offsets({{40}, Seq(60, 5), {96}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiBargeStartedEvent>(o);
         // Remote-in-use directly follows the two global handles, at 76, not at 84 as in the
         // transfer and conference started messages.
         return Words{d.dwTransactionId, d.PrimaryGlobalCallHandle.vormelId, d.PrimaryGlobalCallHandle.callId,
                      d.SecondaryGlobalCallHandle.vormelId, d.SecondaryGlobalCallHandle.callId, d.bRemoteInUse,
                      d.dwWord96};
       }},
      {"cBarge started", 196, 160, Offsets({{40}, Seq(60, 5), {96, 144}}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiCBargeStartedEvent>(o);
         Words w{d.dwWord40};
         // Five words, 60 to 76 with both ends included, kept as an array; they are the offsets
         // the barge started row reads as named members.
         for (DWORD v : d.words60to76) w.push_back(v);
         w.insert(w.end(), {d.dwWord96, d.dwWord144});
         return w;
       }},
  });
}

TEST(EventWordOffsets, ProviderEvents) {
  Check({
      {"user changed", 115, 64, {32, 60},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiProviderUserChangedEvent>(o);
         // The provider rows begin at 32, except for the device deacquired row, whose reason is at
         // 40.
         return Words{d.dwTypeOfNotification, d.dwControlFlags};
       }},
      {"feature activated", 133, 116, {32, 36, 40, 52, 64, 68},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiProviderFeatureActivatedEvent>(o);
         // The global handle follows the feature at 36 and 40, the call state is at 52, and the
         // activating call's handle at 64 and 68.
         return Words{d.dwFeatureID, d.GlobalCallHandle.vormelId, d.GlobalCallHandle.callId, d.dwCallState,
                      d.FeatureActivatingCallHandle.vormelId, d.FeatureActivatingCallHandle.callLegId};
       }},
      {"feature activation unregistered", 154, 40, {32, 36},
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiProviderFeatureActivationUnRegisteredEvent>(o);
         return Words{d.dwFeatureId, d.dwreason};
       }},
      {"pickup registration closed", 263, 52, {32},
       [](auto& o) { return Words{DataOf<CTapiApiCtiProviderPickupGroupRegistrationClosedEvent>(o).dwReason}; }},
      {"pickup alert", 264, 192, Offsets({{32, 52, 56}, Seq(100, 3), Seq(164, 3)}),
       [](auto& o) {
         auto& d = DataOf<CTapiApiCtiProviderCallPickupAlertEvent>(o);
         // Calling and called party have the same three words in the same order, from 100 and from
         // 164. Distinct marks show if the two parties are exchanged.
         return Words{d.transactionId,        d.GlobalCallHandle.vormelId, d.GlobalCallHandle.callId,
                      d.calling.bPartyPi,     d.calling.bPartyNamePi,      d.calling.UnicodePartyLocale,
                      d.called.bPartyPi,      d.called.bPartyNamePi,       d.called.UnicodePartyLocale};
       }},
      {"device deacquired", 216, 44, {40},
       [](auto& o) { return Words{DataOf<CTapiApiCtiProviderDeviceDeacquiredEvent>(o).dwReason}; }},
  });
}

}  // namespace
