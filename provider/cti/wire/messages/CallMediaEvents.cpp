/*
 * Reads media start, stop, channel and SRTP key events and supplies the table that ties each
 * message number to its decoder and trace function. Six events are decoded by jyrlayout::Decode,
 * driven by a constant layout built from the message's field list. The two key events have no
 * decoder: jyrReadSRTPKeyMaterial checks the received message and copies key and salt into an
 * object that wipes itself when destroyed. Tracing a key event shows only where the key and salt
 * lie and how long they are.
 */
#include "provider/cti/wire/messages/CallMediaEvents.h"

#include <cstring>

#include "platform/memory/SecureWipe.h"
#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/TraceFormatters.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;

// ---- SRTP key material ---------------------------------------------------------
SRTPKeyMaterial::~SRTPKeyMaterial() { Wipe(); }

// Clears both buffers in full, not just the bytes in use, so nothing is left from an earlier,
// longer key. A plain memset just before destruction could be dropped by the optimizer as a dead
// store. The info member is not touched here.
void SRTPKeyMaterial::Wipe() {
  halvo::SecureWipe(key, sizeof(key));
  halvo::SecureWipe(salt, sizeof(salt));
  keySize = 0;
  saltSize = 0;
}

// Wipes first, so after any failure the sizes are 0 and no earlier key remains in the object. The
// info fields may already be filled when a size check fails, so a caller must go by the return
// value and not by info.
DWORD jyrReadSRTPKeyMaterial(const JyrMessageView& msg, SRTPKeyMaterial* out) {
  out->Wipe();
  out->info = SRTPInfo_t{};
  const DWORD record = msg.Dword(JyrLayout::CallReceptionKeyEvent::dwSRTPInfoOffset);
  // The message must be long enough to hold the offset field before the offset counts. The offset
  // must then point past the header, which rejects 0, and the whole record must lie inside the
  // message before its fields are read.
  if (!msg.Has(JyrLayout::CallReceptionKeyEvent::READ_END, 0) || record < JYR_HEADER_SIZE ||
      !msg.Has(record, SRTPInfo_t::SIZE))
    return JYR_RESULT_MALFORMED;
  using S = JyrLayout::SRTPInfo;
  SRTPInfo_t& info = out->info;
  info.dwAlgorithmID = msg.Dword(record + S::dwAlgorithmID);
  // These two words are addressed by plain offset, not through S, and no check here depends on
  // them.
  info.dwUnread4 = msg.Dword(record + 4);
  info.dwUnread8 = msg.Dword(record + 8);
  info.dwKeyOffset = msg.Dword(record + S::dwKeyOffset);
  info.dwKeySize = msg.Dword(record + S::dwKeySize);
  info.dwSaltOffset = msg.Dword(record + S::dwSaltOffset);
  info.dwSaltSize = msg.Dword(record + S::dwSaltSize);
  info.bIsMKIPresent = msg.Dword(record + S::bIsMKIPresent);
  info.dwKeyDerivationRate = msg.Dword(record + S::dwKeyDerivationRate);
  info.dwSecurityIndicator = msg.Dword(record + S::dwSecurityIndicator);
  // Only the low 16 bits count as the length: 0x00010010 gives 16. The info member keeps the full
  // word, so users of the key must take keySize and saltSize from the object, not from info.
  const WORD keySize = WORD(info.dwKeySize & 0xFFFF);
  const WORD saltSize = WORD(info.dwSaltSize & 0xFFFF);
  // Guards the two memcpy calls below. A key or salt that is too long is rejected, never cut
  // short.
  if (keySize > SRTP_MAX_KEY_BYTES || saltSize > SRTP_MAX_SALT_BYTES) return JYR_RESULT_MALFORMED;
  // The key and salt offsets are used as positions in the message, without adding the start of the
  // record. A span of the wrong length means the bytes do not all lie in the message.
  const std::span<const BYTE> key = msg.Bytes(info.dwKeyOffset, keySize);
  const std::span<const BYTE> salt = msg.Bytes(info.dwSaltOffset, saltSize);
  if (key.size() != keySize || salt.size() != saltSize) return JYR_RESULT_MALFORMED;
  // An empty span may have a null data pointer, and memcpy must not be given one even for zero
  // bytes. A zero length is accepted and leaves the wiped buffer as it is.
  if (keySize) std::memcpy(out->key, key.data(), keySize);
  if (saltSize) std::memcpy(out->salt, salt.data(), saltSize);
  // Set last, after both copies, so a nonzero size always goes with bytes that are really there.
  out->keySize = keySize;
  out->saltSize = saltSize;
  return 0;
}

// ---- layouts -------------------------------------------------------------------
namespace {

// Turns a field list from the header into a constant array named after the message, such as
// kCallKeyEventFields, for the layouts below.
#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
JYR_FIELDS(CallStartReceptionEvent)
JYR_FIELDS(CallStartTransmissionEvent)
JYR_FIELDS(CallStopMediaEvent)
JYR_FIELDS(CallOpenLogicalChannelEvent)
JYR_FIELDS(DeviceOpenMediaPortForCallEvent)
JYR_FIELDS(CallKeyEvent)
#undef JYR_FIELDS

constexpr Layout kStartReception{.name = "CallStartReceptionEvent",
                                 .base = Base::DeviceEvent,
                                 .fixedEnd = 104,
                                 .fields = kCallStartReceptionEventFields};
// The fixedEnd values are written by hand and have to follow their field lists. This one lies 8
// bytes beyond the reception layout's 104.
constexpr Layout kStartTransmission{.name = "CallStartTransmissionEvent",
                                    .base = Base::DeviceEvent,
                                    .fixedEnd = 112,
                                    .fields = kCallStartTransmissionEventFields};
// Both stop events use one field list and differ only in the name, so a change to that list
// affects both.
constexpr Layout kStopReception{
    .name = "CallStopReceptionEvent", .base = Base::DeviceEvent, .fixedEnd = 64, .fields = kCallStopMediaEventFields};
constexpr Layout kStopTransmission{.name = "CallStopTransmissionEvent",
                                   .base = Base::DeviceEvent,
                                   .fixedEnd = 64,
                                   .fields = kCallStopMediaEventFields};
constexpr Layout kOpenLogicalChannel{.name = "CallOpenLogicalChannelEvent",
                                     .base = Base::DeviceEvent,
                                     .fixedEnd = 68,
                                     .fields = kCallOpenLogicalChannelEventFields};
constexpr Layout kOpenMediaPort{.name = "DeviceOpenMediaPortForCallEvent",
                                .base = Base::DeviceEvent,
                                .fixedEnd = 52,
                                .fields = kDeviceOpenMediaPortForCallEventFields};
// No decoder uses this layout or the next. KeyEventTrace takes the name from it and passes it on
// to write the base.
constexpr Layout kReceptionKey{
    .name = "CallReceptionKeyEvent", .base = Base::DeviceEvent, .fixedEnd = 52, .fields = kCallKeyEventFields};
constexpr Layout kTransmissionKey{
    .name = "CallTransmissionKeyEvent", .base = Base::DeviceEvent, .fixedEnd = 52, .fields = kCallKeyEventFields};

// The key events: handles, then where the key and salt lie and how long they
// are. The key and salt bytes themselves are never written.
void KeyEventTrace(const Layout& layout, const JyrMessageView& msg) {
  JyrDump dump((std::string(layout.name) + "::Trace").c_str());
  // Leaves before any formatting is done when tracing is off.
  if (!dump.Enabled()) return;
  std::string& out = dump.Text();
  jyrlayout::WriteWireBase(out, layout, msg);
  // The reception event's offsets serve for the transmission event as well, because both messages
  // share one field list.
  jyrFmtCallHandle(out, "CallHandle", msg, JyrLayout::CallReceptionKeyEvent::CallHandle);
  // Flushed before the record is checked, so the handles are written even when the record offset
  // is bad and the function returns early.
  dump.Flush();
  const DWORD record = msg.Dword(JyrLayout::CallReceptionKeyEvent::dwSRTPInfoOffset);
  if (record < JYR_HEADER_SIZE || !msg.Has(record, SRTPInfo_t::SIZE)) return;
  using S = JyrLayout::SRTPInfo;
  // Sizes are printed as the full 32-bit words. A size word of 0x00010010 shows as 65552 here,
  // while jyrReadSRTPKeyMaterial takes it as 16. Words printed with %d are cast to int to match
  // the format.
  jyrFmt(out,
         "\n  SRTP info      dwKeyOffset =0x%08X\n\t\tdwKeySize =%u\n\t\tdwSaltOffset =0x%08X\n\t\tdwSaltSize = %u"
         "\n\t\tdwAlgorithmID = %d\n\t\tbIsMKIPresent = %d\n\t\tdwKeyDerivationRate = %d\n\t\tdwSecurityIndicator = %d",
         msg.Dword(record + S::dwKeyOffset), msg.Dword(record + S::dwKeySize), msg.Dword(record + S::dwSaltOffset),
         msg.Dword(record + S::dwSaltSize), int(msg.Dword(record + S::dwAlgorithmID)),
         int(msg.Dword(record + S::bIsMKIPresent)), int(msg.Dword(record + S::dwKeyDerivationRate)),
         int(msg.Dword(record + S::dwSecurityIndicator)));
  dump.Flush();
}
// The table needs a function that takes only the message, so these two wrappers bind the layout.
void ReceptionKeyTrace(const JyrMessageView& msg) { KeyEventTrace(kReceptionKey, msg); }
void TransmissionKeyTrace(const JyrMessageView& msg) { KeyEventTrace(kTransmissionKey, msg); }

using jyrlayout::ParsedDumper;
using jyrlayout::WireDumper;

// The received-message dumpers of 90, 91, 163 and 276 carry the shared
// "jyrTrace" suffix.
const JyrMessageEntry kCallMediaEventsEntries[] = {
    {JyrMsg::CallStartReceptionEvent, "CallStartReceptionEvent", &jyrGetCallStartReceptionEvent, nullptr, nullptr,
     &ParsedDumper<kStartReception>, nullptr},
    {JyrMsg::CallStartTransmissionEvent, "CallStartTransmissionEvent", &jyrGetCallStartTransmissionEvent, nullptr, nullptr,
     &ParsedDumper<kStartTransmission>, nullptr},
    {JyrMsg::CallStopReceptionEvent, "CallStopReceptionEvent", &jyrGetCallStopReceptionEvent, &WireDumper<kStopReception>, nullptr, nullptr,
     nullptr},
    {JyrMsg::CallStopTransmissionEvent, "CallStopTransmissionEvent", &jyrGetCallStopTransmissionEvent, &WireDumper<kStopTransmission>, nullptr,
     nullptr, nullptr},
    {JyrMsg::CallOpenLogicalChannelEvent, "CallOpenLogicalChannelEvent", &jyrGetCallOpenLogicalChannelEvent, nullptr, nullptr,
     &ParsedDumper<kOpenLogicalChannel>, nullptr},
    // No decoder: the event objects read the message as received.
    {JyrMsg::CallReceptionKeyEvent, "CallReceptionKeyEvent", nullptr, &ReceptionKeyTrace, nullptr, nullptr, nullptr},
    {JyrMsg::CallTransmissionKeyEvent, "CallTransmissionKeyEvent", nullptr, &TransmissionKeyTrace, nullptr, nullptr, nullptr},
    {JyrMsg::DeviceOpenMediaPortForCallEvent, "DeviceOpenMediaPortForCallEvent", &jyrGetDeviceOpenMediaPortForCallEvent, nullptr, nullptr,
     &ParsedDumper<kOpenMediaPort>, nullptr},
};

}  // namespace

// These decoders differ only in the layout they pass, and each hands back the result of
// jyrlayout::Decode unchanged. The table above points to them.
DWORD jyrGetCallStartReceptionEvent(JyrParser& in) { return jyrlayout::Decode(in, kStartReception); }
DWORD jyrGetCallStartTransmissionEvent(JyrParser& in) { return jyrlayout::Decode(in, kStartTransmission); }
DWORD jyrGetCallStopReceptionEvent(JyrParser& in) { return jyrlayout::Decode(in, kStopReception); }
DWORD jyrGetCallStopTransmissionEvent(JyrParser& in) { return jyrlayout::Decode(in, kStopTransmission); }
DWORD jyrGetCallOpenLogicalChannelEvent(JyrParser& in) { return jyrlayout::Decode(in, kOpenLogicalChannel); }
DWORD jyrGetDeviceOpenMediaPortForCallEvent(JyrParser& in) { return jyrlayout::Decode(in, kOpenMediaPort); }

// The span refers to a static array, so it stays valid while the program runs and the caller owns
// nothing.
std::span<const JyrMessageEntry> CallMediaEventsEntries() { return kCallMediaEventsEntries; }
