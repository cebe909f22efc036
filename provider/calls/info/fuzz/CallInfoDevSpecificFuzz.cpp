// The device-specific part and its data-only form written from arbitrary
// texts and values into a LINECALLINFO of arbitrary size, and the data-only
// reader run over arbitrary bytes: never a write or read outside the structure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "provider/calls/info/CallInfoDataOnly.h"
#include "provider/calls/info/CallInfoDevSpecific.h"

namespace {

// Hands out the fuzz bytes in order. at_ never passes size_, so exhausted input gives zero words
// and empty texts instead of a read past the end.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Word() {
    uint32_t v = 0;
    // Little-endian, and a short tail is accepted: the last bytes 34 12 give 0x1234.
    for (int i = 0; i < 4 && at_ < size_; ++i) v |= uint32_t{data_[at_++]} << (8 * i);
    return v;
  }
  // A text of up to 120 bytes, cut at its first NUL.
  std::string Text() {
    size_t n = 0;
    if (at_ < size_) n = data_[at_++] % 121;
    // The length byte is first reduced to 0..120 (125 gives 4) and then cut to what is left.
    n = std::min(n, size_ - at_);
    std::string s(reinterpret_cast<const char*>(data_ + at_), n);
    at_ += n;
    return s.substr(0, s.find('\0'));
  }
  size_t Left() const { return size_ - at_; }
  const uint8_t* Rest() const { return data_ + at_; }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace halvo::calls;
  Input in(data, size);
  const uint32_t version = in.Word();
  const uint32_t mask = in.Word();
  // At least the whole LINECALLINFO, so its header fields can be written at any fuzzed size; at
  // most 4,095 bytes more.
  const uint32_t total = sizeof(LINECALLINFO) + in.Word() % 4096;
  const bool rawStructure = (mask & 0x80000000u) != 0;

  auto block = std::make_unique<uint8_t[]>(total);
  std::memset(block.get(), 0, total);
  auto* lci = reinterpret_cast<LINECALLINFO*>(block.get());
  if (rawStructure) {
    // The reader over whatever the structure holds.
    std::memcpy(block.get(), in.Rest(), std::min<size_t>(in.Left(), total));
    // Set after the copy, which would otherwise overwrite it with fuzz bytes. The other size and
    // offset fields stay arbitrary.
    lci->dwTotalSize = total;
    WriteCallInfoDataOnly(lci, version, mask);
    return 0;
  }
  std::string texts[40];
  // The source keeps raw pointers into these strings and into names, so both arrays must outlive
  // the writer calls and stay unchanged once c_str() is taken.
  for (std::string& t : texts) t = in.Text();
  std::u16string names[kPartyCount];
  CallInfoDevSpecificSource s;
  s.blockMask = mask;
  int t = 0;
  for (int i = 0; i < kPartyCount; ++i) {
    names[i].assign(texts[t].begin(), texts[t].end());
    ++t;
    s.names[i] = {names[i].c_str(), in.Word()};
    s.partitions[i] = texts[t++].c_str();
    s.modifiedNumbers[i] = texts[t++].c_str();
    s.sipUrls[i] = {texts[t].c_str(), texts[t + 1].c_str(), in.Word(), in.Word(), in.Word() & 3};
    t += 2;
    s.numberTypes[i] = in.Word();
  }
  SRTPKeyInfoPair keys;
  keys.transmission.rtpType = 1;
  // The sizes take any 16-bit value, including ones larger than the key arrays, to exercise the
  // writer's bounds.
  keys.transmission.keySize = static_cast<uint16_t>(in.Word());
  keys.transmission.saltSize = static_cast<uint16_t>(in.Word());
  keys.reception.rtpType = static_cast<uint16_t>(in.Word() & 3);
  keys.reception.keySize = static_cast<uint16_t>(in.Word());
  s.srtpStatus = in.Word() & 1;
  s.keys = &keys;
  // The | 1 keeps the first value from being zero.
  s.monitorSupervisor = {in.Word() | 1, texts[t].c_str(), texts[t + 1].c_str(), texts[t + 2].c_str(), 0, 0};
  s.recording = {in.Word(), texts[t + 3].c_str(), nullptr, texts[t + 4].c_str(), 0, 0};
  t += 5;
  s.globalizedCallingParty = texts[t++].c_str();
  s.uniqueCallRefId = texts[t++].c_str();
  // With five parties, 25 + 5 + 2 texts are used up by now, so the pilots start at index 32; the
  // modulo keeps the index inside the array.
  for (const char*& h : s.huntPilots) h = texts[t++ % 40].c_str();
  lci->dwTotalSize = total;
  lci->dwNeededSize = sizeof(LINECALLINFO);
  lci->dwUsedSize = sizeof(LINECALLINFO);
  const LONG r = WriteCallInfoDevSpecific(lci, version, s);
  // The data-only form takes the place of a part already written, so it runs only after the normal
  // form succeeded.
  if (r == 0 && (mask & kDataOnlySelection) != 0) WriteCallInfoDataOnly(lci, version, mask);
  // Catches a used size that claims more than the block, even if no byte was touched outside it.
  if (lci->dwUsedSize > total) __builtin_trap();
  return 0;
}
