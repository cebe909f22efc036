#include "rtpperf/CounterMap.h"

namespace halvo::rtpperf {
namespace {
void Put(std::vector<uint8_t>& out, uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}
}  // namespace

std::vector<uint8_t> EncodeMap(uint32_t firstIndex) {
  std::vector<uint8_t> out;
  Put(out, 1);
  Put(out, 1);
  const CategoryDefinition& c = kCategory;
  for (uint32_t word : {c.id, firstIndex, firstIndex + 1, c.detail, c.defaultCounter, uint32_t(c.instances ? 1 : 0),
                        c.structBytes, c.maxInstanceNameChars, uint32_t(kCounters.size())})
    Put(out, word);
  uint32_t index = firstIndex + 2;
  for (const CounterDefinition& k : kCounters) {
    for (uint32_t word : {k.id, index, index + 1, k.type, k.detail, k.offset, uint32_t(k.defaultScale), 4u})
      Put(out, word);
    index += 2;
  }
  return out;
}

}  // namespace halvo::rtpperf
