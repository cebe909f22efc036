#include "provider/cti/wire/messages/NewCallEvents.h"

#include "provider/cti/wire/JyrMessageNumbers.h"
#include "provider/cti/wire/messages/CallStateEvents.h"

using jyrlayout::Base;
using jyrlayout::Field;
using jyrlayout::Layout;

namespace {

constexpr Field kNewCallEventFields[] = {JYR_LAYOUT_ROWS(JYR_NewCallEvent_FIELDS)};
constexpr Field kExistingCallEventFields[] = {JYR_LAYOUT_ROWS(JYR_ExistingCallEvent_FIELDS)};

// The dumpers group the fields: names; state, origin, far end, reason, media
// and flags; the handles; (participants); unmodified numbers and far-end line
// id; presentation flags with the IP address; Unicode names and locales; DN
// information; the rest.
constexpr uint16_t kNewCallTraceOrder[] = {
    40,  44,  68,  76,  84,  124, 132, 140, 148, 156, 164,                  // names
    92,  96,  108, 112, 116, 120, 188, 196, 172, 184,                       // state ... flags
    52,  60,  176,                                                          // handles
    200, 208, 216, 224, 400, 408,                                           // unmodified, far end
    232, 236, 240, 244, 248, 252, 256, 260, 396, 392,                       // presentation, address
    264, 280, 296, 312, 328, 332, 336, 340,                                 // Unicode names
    344, 356, 368, 380,                                                     // DN information
    416, 420, 424, 432, 444, 448, 456, 464, 472, 476};                      // the rest
constexpr uint16_t kExistingCallTraceOrder[] = {
    40,  44,  68,  76,  84,  92,  152, 160, 168, 176, 184,                  // names
    100, 104, 116, 120, 124, 128, 204, 212, 224, 236,                       // state ... flags
    52,  60,  228,                                                          // handles
    136, 192,                                                               // participants
    244, 252, 260, 268, 472, 480,                                           // unmodified, far end
    276, 280, 284, 288, 292, 296, 300, 304, 464,                            // presentation, address
    308, 324, 340, 356, 372, 376, 380, 384,                                 // Unicode names
    388, 400, 412, 424,                                                     // DN information
    440, 448, 456, 468, 488, 492, 496, 504, 516, 520, 528, 536, 544, 552, 560, 564, 568};
constexpr uint16_t kExistingCallDecodeOrder[] = {44,  68,  76,  84,  92,  108, 152, 160, 168, 176, 136, 184, 192,
                                                 204, 244, 252, 260, 268, 308, 324, 340, 356, 388, 400, 412, 424,
                                                 440, 448, 472, 480, 496, 504, 520, 568, 528, 536, 544, 552};

constexpr Layout kNewCallEvent{.name = "NewCallEvent",
                               .base = Base::LineEvent,
                               .fixedEnd = 480,
                               .fields = kNewCallEventFields,
                               .traceOrder = kNewCallTraceOrder};
constexpr Layout kExistingCallEvent{.name = "ExistingCallEvent",
                                    .base = Base::LineEvent,
                                    .fixedEnd = 576,
                                    .fields = kExistingCallEventFields,
                                    .decodeOrder = kExistingCallDecodeOrder,
                                    .traceOrder = kExistingCallTraceOrder};
constexpr Layout kExistingCallCompletedEvent{
    .name = "ExistingCallCompletedEvent", .base = Base::LineEvent, .fixedEnd = 40, .fields = {}};

const JyrMessageEntry kNewCallEventsEntries[] = {
    {JyrMsg::NewCallEvent, "NewCallEvent", &jyrGetNewCallEvent, nullptr, nullptr, &jyrlayout::InDumper<kNewCallEvent>, nullptr},
    {JyrMsg::ExistingCallEvent, "ExistingCallEvent", &jyrGetExistingCallEvent, nullptr, nullptr, &jyrlayout::InDumper<kExistingCallEvent>,
     nullptr},
    {JyrMsg::ExistingCallCompletedEvent, "ExistingCallCompletedEvent", &jyrGetExistingCallCompletedEvent,
     &jyrlayout::WireDumper<kExistingCallCompletedEvent>, nullptr, nullptr, nullptr},
};

}  // namespace

DWORD jyrGetNewCallEvent(JyrParser& in) { return jyrlayout::Decode(in, kNewCallEvent); }
// The controller participant is followed only when the server sent one that
// lies in the variable part (jyrGetParticipantInfo).
DWORD jyrGetExistingCallEvent(JyrParser& in) { return jyrlayout::Decode(in, kExistingCallEvent); }
DWORD jyrGetExistingCallCompletedEvent(JyrParser& in) { return jyrlayout::Decode(in, kExistingCallCompletedEvent); }

std::span<const JyrMessageEntry> NewCallEventsEntries() { return kNewCallEventsEntries; }
