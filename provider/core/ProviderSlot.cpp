#include "provider/core/ProviderSlot.h"

#include "platform/sync/ReadSections.h"
#include "provider/core/CQuenfelTSP.h"

ProviderSlot::Use::~Use() {
  if (m_Slot) m_Slot->Release();
}

ProviderSlot::Use ProviderSlot::Acquire() {
  m_Uses.fetch_add(1);
  CQuenfelTSP* provider = m_Provider.load();
  if (!provider) {
    Release();
    return {};
  }
  return Use(this, provider);
}

ProviderSlot::Use ProviderSlot::AcquireOrCreate(const std::function<std::unique_ptr<CQuenfelTSP>()>& make) {
  if (Use use = Acquire()) return use;
  std::lock_guard<std::mutex> create(m_CreateLock);
  if (Use use = Acquire()) return use;
  std::unique_ptr<CQuenfelTSP> made = make();
  if (!made) return {};
  // Counted before it is published, so a retire that follows waits for it.
  m_Uses.fetch_add(1);
  CQuenfelTSP* provider = made.release();
  m_Provider.store(provider);
  return Use(this, provider);
}

std::unique_ptr<CQuenfelTSP> ProviderSlot::Retire() {
  std::lock_guard<std::mutex> create(m_CreateLock);
  m_Retiring.store(true);
  CQuenfelTSP* provider = m_Provider.exchange(nullptr);
  {
    std::unique_lock<std::mutex> guard(m_WaitLock);
    m_Released.wait(guard, [this] { return m_Uses.load() == 0; });
  }
  halvo::sync::ProviderReadSections().WaitForReaders();
  m_Retiring.store(false);
  return std::unique_ptr<CQuenfelTSP>(provider);
}

bool ProviderSlot::Empty() { return m_Provider.load() == nullptr; }

void ProviderSlot::Release() {
  // The count falls before the flag is read and Retire sets the flag before
  // it reads the count: one of the two sees the other, so no wake is lost.
  if (m_Uses.fetch_sub(1) == 1 && m_Retiring.load()) {
    std::lock_guard<std::mutex> guard(m_WaitLock);
    m_Released.notify_all();
  }
}
