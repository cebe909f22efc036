#pragma once
// The one provider object of the library and who may use it. Creation is
// serialised (concurrent first calls build one provider); every export holds
// a use of the object while it runs, and retiring the object waits until the
// last use has ended before the object is deleted.
//
// Every export takes and gives back a use, so both are a pair of atomic
// operations: a use counts itself first and then reads the provider, and
// retiring clears the provider first and then waits for the count to reach
// zero, so a use either sees no provider or is waited for.
#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>

class CQuenfelTSP;

class ProviderSlot {
 public:
  // A use of the provider: the object stays alive while it exists.
  class Use {
   public:
    Use() = default;
    Use(ProviderSlot* slot, CQuenfelTSP* provider) : m_Slot(slot), m_Provider(provider) {}
    Use(Use&& other) noexcept : m_Slot(other.m_Slot), m_Provider(other.m_Provider) {
      other.m_Slot = nullptr;
      other.m_Provider = nullptr;
    }
    Use& operator=(Use&&) = delete;
    Use(const Use&) = delete;
    ~Use();
    CQuenfelTSP* get() const { return m_Provider; }
    CQuenfelTSP* operator->() const { return m_Provider; }
    explicit operator bool() const { return m_Provider != nullptr; }

   private:
    ProviderSlot* m_Slot = nullptr;
    CQuenfelTSP* m_Provider = nullptr;
  };

  // A use of the provider that exists now, or an empty use.
  Use Acquire();
  // Inside a read section of the provider's (see ReadSections): the provider
  // that exists now (or null), alive until the section ends without a use.
  CQuenfelTSP* PeekInSection() const { return m_Provider.load(std::memory_order_seq_cst); }
  // As Acquire, creating the provider with make() when there is none; only
  // one caller creates at a time. make() may throw; the exception reaches
  // the caller and no provider is kept.
  Use AcquireOrCreate(const std::function<std::unique_ptr<CQuenfelTSP>()>& make);
  // Takes the provider out of the slot (later Acquire calls find none),
  // waits until every use and every read section has ended and returns it
  // for deletion.
  std::unique_ptr<CQuenfelTSP> Retire();
  bool Empty();

 private:
  void Release();

  std::mutex m_CreateLock;  // held while a provider is built or retired
  std::mutex m_WaitLock;    // pairs the retiring wait with the last release
  std::condition_variable m_Released;
  std::atomic<CQuenfelTSP*> m_Provider{nullptr};
  std::atomic<unsigned> m_Uses{0};
  std::atomic<bool> m_Retiring{false};  // a release of the last use must wake Retire
};
