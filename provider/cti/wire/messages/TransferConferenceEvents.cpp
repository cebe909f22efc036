/*
 * Describes ten line events as data and lets the shared layout codec decode and dump them. The
 * field lists of the header become constexpr arrays, each Layout joins such an array with the size
 * of the fixed part and the labels for dumping, and both the decoders and the dumper templates
 * take that Layout. The entry table then ties a message number to its name, decoder and dumpers,
 * and is handed out as a span. A change to a field list therefore reaches decoding and dumping at
 * once.
 */
#include "provider/cti/wire/messages/TransferConferenceEvents.h"
#include "provider/cti/wire/JyrMessageNumbers.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;

namespace {

// Pastes the name twice: JYR_FIELDS(BargeEndedEvent) defines kBargeEndedEventFields from
// JYR_BargeEndedEvent_FIELDS. A new list must follow that naming or the macro will not find it.
#define JYR_FIELDS(Message) constexpr Field k##Message##Fields[] = {JYR_LAYOUT_ROWS(JYR_##Message##_FIELDS)};
// Eight arrays serve ten layouts, because the two failed events share one and so do the two
// barge-ended events.
JYR_FIELDS(LineCallTransferStartedEvent)
JYR_FIELDS(LineCallTransferEndedEvent)
JYR_FIELDS(LineCallOperationFailedEvent)
JYR_FIELDS(LineCallConferenceStartedEvent)
JYR_FIELDS(LineCallConferenceEndedEvent)
JYR_FIELDS(BargeStartedEvent)
JYR_FIELDS(CBargeStartedEvent)
JYR_FIELDS(BargeEndedEvent)
#undef JYR_FIELDS

// Wire form of the started events: transaction, controller, remote-in-use,
// then the global call handles.
constexpr uint16_t kStartedWireOrder[] = {40, 44, 52, 84, 60, 68};
// Differs from the order above in the remote-in-use offset, 76 instead of 84: a barge has a single
// 8-byte handle at 68, a started conference a 16-byte array reference. Using the wrong list would
// name an offset the barge rows do not have.
constexpr uint16_t kBargeStartedWireOrder[] = {40, 44, 52, 76, 60, 68};
// Wire form of the conference-ended event: transaction, success, remote-in-use, idle calls.
constexpr uint16_t kEndedWireOrder[] = {40, 44, 48, 52};

// Sets no wireOrder, and its table row has an InDumper but no WireDumper, unlike the other nine
// rows.
constexpr Layout kTransferStarted{.name = "LineCallTransferStartedEvent",
                                  .base = Base::LineEvent,
                                  .fixedEnd = 160,
                                  .fields = kLineCallTransferStartedEventFields};
// The fixed part ends at 68 because the handle array at 52 is described by 16 bytes there; the
// handles themselves lie outside it.
constexpr Layout kTransferEnded{.name = "LineCallTransferEndedEvent",
                                .base = Base::LineEvent,
                                .fixedEnd = 68,
                                .fields = kLineCallTransferEndedEventFields,
                                .elementLabel = "ConsultCallHandle"};
// The listed fields end at 48 but the fixed part at 52, so fixedEnd cannot be worked out from the
// last row.
constexpr Layout kTransferFailed{.name = "LineCallTransferFailedEvent",
                                 .base = Base::LineEvent,
                                 .fixedEnd = 52,
                                 .fields = kLineCallOperationFailedEventFields};
// Of the element labels in these layouts this one alone has a %d, so whatever formats it needs an
// integer to go with it.
constexpr Layout kConferenceStarted{.name = "LineCallConferenceStartedEvent",
                                    .base = Base::LineEvent,
                                    .fixedEnd = 236,
                                    .fields = kLineCallConferenceStartedEventFields,
                                    .wireOrder = kStartedWireOrder,
                                    .elementLabel = "SecondaryGlobalCallHandle[%d]"};
// Serves two dumpers, which is why it has two element labels: the same handle array at 52 goes by
// one name in the wire form and by another elsewhere. The wire order names just the first four of
// the fields.
constexpr Layout kConferenceEnded{.name = "LineCallConferenceEndedEvent",
                                  .base = Base::LineEvent,
                                  .fixedEnd = 212,
                                  .fields = kLineCallConferenceEndedEventFields,
                                  .wireOrder = kEndedWireOrder,
                                  .elementLabel = "IdleCallHandle",
                                  .wireElementLabel = "ConsultCallHandle",
                                  .closingLine = "trace is done"};
constexpr Layout kConferenceFailed{.name = "LineCallConferenceFailedEvent",
                                   .base = Base::LineEvent,
                                   .fixedEnd = 52,
                                   .fields = kLineCallOperationFailedEventFields};
// Ends at 112, right after the 12-byte party entry at 100.
constexpr Layout kBargeStarted{.name = "BargeStartedEvent",
                               .base = Base::LineEvent,
                               .fixedEnd = 112,
                               .fields = kBargeStartedEventFields,
                               .wireOrder = kBargeStartedWireOrder};
// Can reuse the wire order of the plain barge, since both lists begin with the same rows at the
// same offsets.
constexpr Layout kCBargeStarted{.name = "CBargeStartedEvent",
                                .base = Base::LineEvent,
                                .fixedEnd = 160,
                                .fields = kCBargeStartedEventFields,
                                .wireOrder = kBargeStartedWireOrder};
constexpr Layout kBargeEnded{
    .name = "BargeEndedEvent", .base = Base::LineEvent, .fixedEnd = 52, .fields = kBargeEndedEventFields};
// Same fields and size as kBargeEnded; a layout of its own exists so that the name differs.
constexpr Layout kCBargeEnded{
    .name = "CBargeEndedEvent", .base = Base::LineEvent, .fixedEnd = 52, .fields = kBargeEndedEventFields};

using jyrlayout::InDumper;
using jyrlayout::ParsedDumper;
using jyrlayout::WireDumper;

// Rows run in ascending message number, from 166 to 197. The decoders are defined further down,
// and their declarations in the header make it possible to take their addresses here. The layouts
// must have static storage, as they do at namespace scope, to serve as template arguments.
const JyrMessageEntry kTransferConferenceEventsEntries[] = {
    {JyrMsg::LineCallTransferStartedEvent, "LineCallTransferStartedEvent", &jyrGetLineCallTransferStartedEvent, nullptr, nullptr,
     &InDumper<kTransferStarted>, nullptr},
    {JyrMsg::LineCallTransferEndedEvent, "LineCallTransferEndedEvent", &jyrGetLineCallTransferEndedEvent, &WireDumper<kTransferEnded>, nullptr,
     nullptr, nullptr},
    {JyrMsg::LineCallTransferFailedEvent, "LineCallTransferFailedEvent", &jyrGetLineCallTransferFailedEvent, &WireDumper<kTransferFailed>, nullptr,
     nullptr, nullptr},
    {JyrMsg::LineCallConferenceStartedEvent, "LineCallConferenceStartedEvent", &jyrGetLineCallConferenceStartedEvent, &WireDumper<kConferenceStarted>,
     nullptr, nullptr, nullptr},
    // Its received-message dumper carries the shared "jyrTrace" suffix.
    {JyrMsg::LineCallConferenceEndedEvent, "LineCallConferenceEndedEvent", &jyrGetLineCallConferenceEndedEvent, &WireDumper<kConferenceEnded>,
     nullptr, &ParsedDumper<kConferenceEnded>, nullptr},
    {JyrMsg::LineCallConferenceFailedEvent, "LineCallConferenceFailedEvent", &jyrGetLineCallConferenceFailedEvent, &WireDumper<kConferenceFailed>,
     nullptr, nullptr, nullptr},
    {JyrMsg::BargeStartedEvent, "BargeStartedEvent", &jyrGetBargeStartedEvent, &WireDumper<kBargeStarted>, nullptr, nullptr, nullptr},
    {JyrMsg::BargeEndedEvent, "BargeEndedEvent", &jyrGetBargeEndedEvent, &WireDumper<kBargeEnded>, nullptr, nullptr, nullptr},
    {JyrMsg::CBargeStartedEvent, "CBargeStartedEvent", &jyrGetCBargeStartedEvent, &WireDumper<kCBargeStarted>, nullptr, nullptr, nullptr},
    {JyrMsg::CBargeEndedEvent, "CBargeEndedEvent", &jyrGetCBargeEndedEvent, &WireDumper<kCBargeEnded>, nullptr, nullptr, nullptr},
};

}  // namespace

// Like the decoders after it, passes on the result of Decode unchanged; the layout is all that
// sets one decoder apart from another.
DWORD jyrGetLineCallTransferStartedEvent(JyrParser& in) { return jyrlayout::Decode(in, kTransferStarted); }
DWORD jyrGetLineCallTransferEndedEvent(JyrParser& in) { return jyrlayout::Decode(in, kTransferEnded); }
DWORD jyrGetLineCallTransferFailedEvent(JyrParser& in) { return jyrlayout::Decode(in, kTransferFailed); }
DWORD jyrGetLineCallConferenceStartedEvent(JyrParser& in) { return jyrlayout::Decode(in, kConferenceStarted); }
DWORD jyrGetLineCallConferenceEndedEvent(JyrParser& in) { return jyrlayout::Decode(in, kConferenceEnded); }
DWORD jyrGetLineCallConferenceFailedEvent(JyrParser& in) { return jyrlayout::Decode(in, kConferenceFailed); }
DWORD jyrGetBargeStartedEvent(JyrParser& in) { return jyrlayout::Decode(in, kBargeStarted); }
DWORD jyrGetBargeEndedEvent(JyrParser& in) { return jyrlayout::Decode(in, kBargeEnded); }
DWORD jyrGetCBargeStartedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCBargeStarted); }
DWORD jyrGetCBargeEndedEvent(JyrParser& in) { return jyrlayout::Decode(in, kCBargeEnded); }

// The span refers to a namespace-scope array, so it stays valid as long as the program runs and
// the caller has nothing to free.
std::span<const JyrMessageEntry> TransferConferenceEventsEntries() { return kTransferConferenceEventsEntries; }
