#include "provider/cti/session/routing/MessageObjectFactory.h"

#include <array>

#include "provider/cti/session/responses/ProviderSessionObjects.h"

namespace {

template <class T>
CTapiApiObject* Make(const JyrMessageView& msg) {
  return new (std::nothrow) T(msg);
}

constexpr CtiMessageObjectEntry kProviderSession[] = {
    {0, CtiRoute::Response, false, &Make<CTapiResponseFailure>},
    {4, CtiRoute::Response, false, &Make<CTapiResponseProviderOpen>},
    {10, CtiRoute::Response, false, &Make<CTapiResponseProviderClose>},
    {12, CtiRoute::Response, false, &Make<CTapiResponseProviderAllocateGlobalCallHandle>},
    {126, CtiRoute::Response, false, &Make<CTapiProviderOpenCompletedEvent>},
    {128, CtiRoute::Response, false, &Make<CTapiApiProviderCapabilitiesResponse>},
};

struct Table {
  std::array<const CtiMessageObjectEntry*, 279> slots{};
  Table() {
    for (auto family : {ProviderSessionObjectEntries(), TypedObjectEntries()}) {
      for (const auto& e : family) {
        if (e.number < slots.size()) slots[e.number] = &e;
      }
    }
  }
};

}  // namespace

std::span<const CtiMessageObjectEntry> ProviderSessionObjectEntries() { return kProviderSession; }

const CtiMessageObjectEntry* FindMessageObjectEntry(DWORD number) {
  static const Table table;
  return number < table.slots.size() ? table.slots[number] : nullptr;
}

bool IsOversizedEventNumber(DWORD n) {
  static constexpr DWORD kRanges[][2] = {
      {15, 15},   {30, 36},   {47, 49},   {84, 93},   {106, 108}, {111, 115}, {123, 123}, {126, 126},
      {129, 129}, {132, 133}, {136, 136}, {154, 155}, {163, 163}, {166, 171}, {176, 178}, {182, 182},
      {185, 185}, {188, 188}, {191, 193}, {196, 197}, {200, 200}, {204, 209}, {218, 223}, {226, 227},
      {230, 230}, {237, 241}, {244, 246}, {249, 251}, {254, 255}, {263, 265}, {271, 272}, {275, 276},
  };
  for (const auto& r : kRanges) {
    if (n >= r[0] && n <= r[1]) return true;
  }
  return false;
}
