#include "platform/tapi/host/CallbackSlots.h"

#include <array>
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <utility>

namespace halvo::tapi {

namespace {

std::shared_mutex slotMutex;
std::array<CallbackSink*, kCallbackSlots> sinks{};
std::array<bool, kCallbackSlots> taken{};
std::atomic<unsigned long> orphans{0};
size_t nextSlot = 0;  // slots are handed out in turn, so a freed one is taken again last

// Runs work on the sink of slot S while holding the slot, so that the sink
// cannot go away in the middle of a callback.
template <size_t S, class Work>
void WithSink(Work work) {
  std::shared_lock lock(slotMutex);
  if (CallbackSink* sink = sinks[S]) {
    work(*sink);
  } else {
    orphans.fetch_add(1);
  }
}

template <size_t S>
void Completion(DRV_REQUESTID id, LONG result) {
  WithSink<S>([&](CallbackSink& sink) { sink.OnCompletion(id, result); });
}

template <size_t S>
void LineEvent(HTAPILINE line, HTAPICALL call, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  WithSink<S>([&](CallbackSink& sink) { sink.OnLineEvent(line, call, message, p1, p2, p3); });
}

template <size_t S>
void PhoneEvent(HTAPIPHONE phone, DWORD message, DWORD_PTR p1, DWORD_PTR p2, DWORD_PTR p3) {
  WithSink<S>([&](CallbackSink& sink) { sink.OnPhoneEvent(phone, message, p1, p2, p3); });
}

template <size_t... S>
constexpr std::array<SlotProcedures, sizeof...(S)> MakeProcedures(std::index_sequence<S...>) {
  return {SlotProcedures{&Completion<S>, &LineEvent<S>, &PhoneEvent<S>}...};
}

constexpr auto kProcedures = MakeProcedures(std::make_index_sequence<kCallbackSlots>{});

}  // namespace

int ClaimCallbackSlot(CallbackSink* sink) {
  std::unique_lock lock(slotMutex);
  for (size_t n = 0; n < kCallbackSlots; ++n) {
    const size_t i = (nextSlot + n) % kCallbackSlots;
    if (!taken[i]) {
      taken[i] = true;
      sinks[i] = sink;
      nextSlot = (i + 1) % kCallbackSlots;
      return static_cast<int>(i);
    }
  }
  return -1;
}

void ReleaseCallbackSlot(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= kCallbackSlots) return;
  std::unique_lock lock(slotMutex);
  sinks[slot] = nullptr;
  taken[slot] = false;
}

SlotProcedures ProceduresOfSlot(int slot) {
  if (slot < 0 || static_cast<size_t>(slot) >= kCallbackSlots) return {};
  return kProcedures[slot];
}

unsigned long OrphanCallbacks() { return orphans.load(); }

}  // namespace halvo::tapi
