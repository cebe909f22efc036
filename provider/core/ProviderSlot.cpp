#include "provider/core/ProviderSlot.h"

#include "provider/core/CQuenfelTSP.h"

ProviderSlot::Use::~Use() {
  if (m_Slot) m_Slot->Release();
}

ProviderSlot::Use ProviderSlot::Acquire() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (!m_Provider) return {};
  ++m_Uses;
  return Use(this, m_Provider);
}

ProviderSlot::Use ProviderSlot::AcquireOrCreate(const std::function<std::unique_ptr<CQuenfelTSP>()>& make) {
  if (Use use = Acquire()) return use;
  std::lock_guard<std::mutex> create(m_CreateLock);
  if (Use use = Acquire()) return use;
  std::unique_ptr<CQuenfelTSP> made = make();
  std::lock_guard<std::mutex> guard(m_Lock);
  m_Provider = made.release();
  if (!m_Provider) return {};
  ++m_Uses;
  return Use(this, m_Provider);
}

std::unique_ptr<CQuenfelTSP> ProviderSlot::Retire() {
  std::lock_guard<std::mutex> create(m_CreateLock);
  std::unique_lock<std::mutex> guard(m_Lock);
  CQuenfelTSP* provider = m_Provider;
  m_Provider = nullptr;
  m_Released.wait(guard, [this] { return m_Uses == 0; });
  return std::unique_ptr<CQuenfelTSP>(provider);
}

bool ProviderSlot::Empty() {
  std::lock_guard<std::mutex> guard(m_Lock);
  return m_Provider == nullptr;
}

void ProviderSlot::Release() {
  std::lock_guard<std::mutex> guard(m_Lock);
  if (--m_Uses == 0) m_Released.notify_all();
}
