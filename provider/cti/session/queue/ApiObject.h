#pragma once
// The base of every queued item: CTI responses and events built by the
// receive thread and the provider's own internal requests.
#include <cstddef>
#include <cstdint>
#include <new>

#include "platform/base/Types.h"
#include "provider/cti/session/queue/ItemPool.h"

// ApiIDs 0 to 278 are CTI message numbers; 301 to 325 the internal items.
inline constexpr int32_t kFirstInternalApiId = 301;
inline constexpr int32_t kLastInternalApiId = 325;

class CTapiApiObject {
 public:
  explicit CTapiApiObject(int32_t apiId) : m_ApiID(apiId) {}
  virtual ~CTapiApiObject() = default;
  CTapiApiObject(const CTapiApiObject&) = delete;
  CTapiApiObject& operator=(const CTapiApiObject&) = delete;

  // Items come from the item pool: the destructor is virtual, so delete
  // hands back the size of the item's own class.
  static void* operator new(std::size_t size) { return halvo::session::AllocateItem(size); }
  static void operator delete(void* block, std::size_t size) noexcept { halvo::session::FreeItem(block, size); }
  static void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
      return halvo::session::AllocateItem(size);
    } catch (...) {
      return nullptr;
    }
  }
  // Only for a constructor that threw: every block is the heap's own.
  static void operator delete(void* block, const std::nothrow_t&) noexcept { ::operator delete(block); }

  int32_t GetApiID() const { return m_ApiID; }
  int32_t GetResult() const { return m_Result; }
  void SetResult(int32_t result) { m_Result = result; }
  DWORD GetSequenceNumber() const { return m_SequenceNumber; }
  void SetSequenceNumber(DWORD sequenceNumber) { m_SequenceNumber = sequenceNumber; }

 private:
  const int32_t m_ApiID;
  int32_t m_Result = -1;
  DWORD m_SequenceNumber = 0;
};
