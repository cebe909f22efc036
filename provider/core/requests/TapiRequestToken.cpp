/*
 * Completing, withdrawing or dropping a token first moves the shared state out of it, so the token
 * is already empty when the entry is touched and a second attempt returns early. The id and serial
 * stay behind and together match only this token's own registration. Destruction and move
 * assignment both go through Reset, where Drop decides whether to flag the entry or fire the
 * failure.
 */
#include "provider/core/requests/TapiRequestToken.h"

#include <utility>

#include "provider/core/requests/detail/RegistryState.h"

TapiRequestToken::TapiRequestToken(TapiRequestToken&& other) noexcept
    : m_State(std::move(other.m_State)), m_Id(other.m_Id), m_Serial(other.m_Serial), m_DropResult(other.m_DropResult) {
  other.m_State.reset();
}

TapiRequestToken& TapiRequestToken::operator=(TapiRequestToken&& other) noexcept {
  if (this != &other) {
    // The request held until now is dropped first, which may fire its failure result. Without this
    // its id would stay registered with no token to settle it.
    Reset();
    m_State = std::move(other.m_State);
    other.m_State.reset();
    m_Id = other.m_Id;
    m_Serial = other.m_Serial;
    m_DropResult = other.m_DropResult;
  }
  return *this;
}

TapiRequestToken::~TapiRequestToken() { Reset(); }

void TapiRequestToken::Reset() {
  if (!m_State) return;
  std::shared_ptr<tapireq::RegistryState> state = std::move(m_State);
  m_State.reset();
  state->Drop(m_Id, m_Serial);
}

bool TapiRequestToken::Complete(LONG result) {
  if (!m_State) return false;
  std::shared_ptr<tapireq::RegistryState> state = std::move(m_State);
  m_State.reset();
  {
    std::lock_guard<std::mutex> guard(state->lock);
    if (!state->TakeLocked(m_Id, m_Serial)) return false;
  }
  state->Fire(m_Id, result);
  return true;
}

bool TapiRequestToken::Pending() const {
  if (!m_State) return false;
  std::lock_guard<std::mutex> guard(m_State->lock);
  return m_State->FindLocked(m_Id, m_Serial) != nullptr;
}

void TapiRequestToken::Withdraw() {
  if (!m_State) return;
  // Declared before the guard, so the state and its mutex outlive the unlock.
  std::shared_ptr<tapireq::RegistryState> state = std::move(m_State);
  m_State.reset();
  std::lock_guard<std::mutex> guard(state->lock);
  std::erase_if(state->entries, [&](const tapireq::Entry& e) { return e.id == m_Id && e.serial == m_Serial; });
}

DWORD TapiRequestToken::LeaveRegistered() {
  m_State.reset();
  return m_Id;
}

void TapiRequestToken::BindTo(uintptr_t owner) {
  if (!m_State) return;
  std::lock_guard<std::mutex> guard(m_State->lock);
  if (tapireq::Entry* e = m_State->FindLocked(m_Id, m_Serial)) e->owner = owner;
}
