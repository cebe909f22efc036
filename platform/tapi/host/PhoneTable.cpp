/*
 * Follows each phone from BeginOpen to EndClose and checks that the provider's phone events name
 * one that is being opened, open or being closed. A phone enters the map before the provider is
 * called, so an event that arrives before EndOpen is matched. Closed phones and failed opens stay
 * in the map until Clear, which is how Event can still name the device of a late event.
 */
#include "platform/tapi/host/PhoneTable.h"

#include <string>

#include "platform/tapi/Names.h"

namespace halvo::tapi {

namespace {

std::string PhoneMessageText(DWORD message) {
  const char* name = PhoneMessageName(message);
  return name ? name : "phone message " + std::to_string(message);
}

}  // namespace

HTAPIPHONE PhoneTable::BeginOpen(DWORD deviceId, DWORD version) {
  std::lock_guard lock(mutex_);
  HostPhone p;
  p.deviceId = deviceId;
  p.htPhone = nextHandle_++;
  p.version = version;
  phones_[p.htPhone] = p;
  return reinterpret_cast<HTAPIPHONE>(p.htPhone);
}

void PhoneTable::EndOpen(HTAPIPHONE htPhone, LONG result, HDRVPHONE hdPhone) {
  std::lock_guard lock(mutex_);
  auto it = phones_.find(reinterpret_cast<uintptr_t>(htPhone));
  if (it == phones_.end()) return;
  it->second.openResult = result;
  it->second.hdPhone = hdPhone;
  // A failed open goes straight to Closed, so later events for its handle are breaches and
  // PhoneOfDevice passes over it.
  it->second.phase = result == 0 ? LinePhase::Open : LinePhase::Closed;
}

bool PhoneTable::BeginClose(DWORD deviceId, HostPhone* phone) {
  std::lock_guard lock(mutex_);
  for (auto& [ht, p] : phones_) {
    if (p.deviceId == deviceId && p.phase == LinePhase::Open) {
      p.phase = LinePhase::Closing;
      *phone = p;
      return true;
    }
  }
  return false;
}

void PhoneTable::EndClose(uintptr_t htPhone) {
  std::lock_guard lock(mutex_);
  if (auto it = phones_.find(htPhone); it != phones_.end()) it->second.phase = LinePhase::Closed;
}

std::optional<HostPhone> PhoneTable::PhoneOfDevice(DWORD deviceId) const {
  std::lock_guard lock(mutex_);
  for (const auto& [ht, p] : phones_) {
    if (p.deviceId == deviceId && p.phase != LinePhase::Closed) return p;
  }
  return std::nullopt;
}

std::vector<HostPhone> PhoneTable::Phones() const {
  std::lock_guard lock(mutex_);
  std::vector<HostPhone> out;
  for (const auto& [ht, p] : phones_) out.push_back(p);
  return out;
}

Finding PhoneTable::Event(uintptr_t htPhone, DWORD message, DWORD* deviceId) {
  std::lock_guard lock(mutex_);
  *deviceId = kNoDevice;
  Finding f;
  auto it = phones_.find(htPhone);
  if (it == phones_.end()) {
    f.kind = BreachKind::UnknownPhone;
    f.text = PhoneMessageText(message) + " for htPhone " + std::to_string(htPhone) +
             ", a handle the host never gave";
    return f;
  }
  HostPhone& p = it->second;
  *deviceId = p.deviceId;
  // Counted before the phase check, so events for a closed phone are included.
  ++p.events;
  if (p.phase == LinePhase::Closed) {
    f.kind = BreachKind::UnknownPhone;
    f.text = PhoneMessageText(message) + " for phone device " + std::to_string(p.deviceId) +
             ", which is not open";
  }
  return f;
}

void PhoneTable::Clear() {
  std::lock_guard lock(mutex_);
  // nextHandle_ is kept, so a handle from before the clear never names a phone opened after it.
  phones_.clear();
}

}  // namespace halvo::tapi
