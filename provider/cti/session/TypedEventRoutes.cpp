// The routes of the event objects.
#include "provider/cti/session/TypedEventRouting.h"

namespace {
constexpr TypedEventRoute kEvents[] = {
    {0xFFFFFFFF, CtiRoute::Event, nullptr},
};
}  // namespace

std::span<const TypedEventRoute> TypedEventRoutes() { return std::span<const TypedEventRoute>(kEvents).first(0); }
