// The capability and status fillers fed any line data, extension version,
// encoding setting and caller's size: nothing is written past dwTotalSize,
// and a retry with the dwNeededSize given always holds the whole structure.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/tapi/LineErr.h"
#include "provider/lines/caps/LineCapsWriters.h"
#include "provider/lines/caps/LineStatusWriters.h"

namespace {

using namespace halvo::caps;

// Cuts the fuzzer's bytes into values from front to back. Exhausted input yields zeros and empty
// texts instead of failing, so an input of any length describes a complete line.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  uint32_t Dword() {
    uint32_t v = 0;
    // With fewer than four bytes left, the missing ones stay zero from the initialisation of v.
    const size_t n = std::min<size_t>(4, size_);
    std::memcpy(&v, data_, n);
    Skip(n);
    return v;
  }
  std::string Text() {
    // The first byte is the text's length, held to what remains: the bytes 05 41 42 give "AB" and
    // consume all three. NULs inside the text are kept, and no text exceeds 255 characters.
    const size_t n = std::min<size_t>(size_ == 0 ? 0 : data_[0], size_ == 0 ? 0 : size_ - 1);
    if (size_ == 0) return {};
    std::string text(reinterpret_cast<const char*>(data_ + 1), n);
    Skip(n + 1);
    return text;
  }
  std::u16string Wide() {
    const std::string bytes = Text();
    // An odd last byte is dropped, so five bytes give two UTF-16 units. Unpaired surrogates can
    // occur.
    std::u16string text(bytes.size() / 2, u'\0');
    std::memcpy(text.data(), bytes.data(), text.size() * 2);
    return text;
  }

 private:
  void Skip(size_t n) {
    data_ += n;
    size_ -= n;
  }
  const uint8_t* data_;
  size_t size_;
};

constexpr uint8_t kGuard = 0xA5;

// A buffer of total bytes (aligned for the structure) with guard bytes behind.
std::vector<uint32_t> Buffer(uint32_t total) {
  // The 16 extra words leave at least 61 guard bytes behind total, even after total / 4 rounds
  // down.
  std::vector<uint32_t> words(total / 4 + 16);
  std::memset(words.data(), kGuard, words.size() * 4);
  // This is dwTotalSize, which the fillers read as the caller's size. It overwrites the first four
  // guard bytes, so total must be at least 4.
  words[0] = total;
  return words;
}

void CheckGuard(const std::vector<uint32_t>& words, uint32_t total) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(words.data());
  // Starts at the byte total and not at the next word, so an overrun of one byte is caught for
  // sizes that are no multiple of four.
  for (size_t i = total; i < words.size() * 4; ++i) {
    if (bytes[i] != kGuard) std::abort();
  }
}

void DevCaps(const PreparedDevCaps& line, uint32_t version, uint32_t total) {
  auto first = Buffer(total);
  auto* caps = reinterpret_cast<LINEDEVCAPS*>(first.data());
  // An odd size takes the prepared image and an even one the fill in place, so one input exercises
  // one of the two ways.
  const LONG result = (total & 1) != 0 ? GetDevCaps(line, version, caps) : FillDevCaps(line, version, caps);
  CheckGuard(first, total);
  // Below 12 bytes dwNeededSize and dwUsedSize do not both lie within the caller's structure and
  // cannot be read as answers.
  if (total < 12) return;
  if (result == 0 && caps->dwUsedSize > total) std::abort();
  const uint32_t needed = caps->dwNeededSize;
  // Keeps a runaway or saturated size from becoming a huge allocation for the retry.
  if (needed > (1u << 20)) std::abort();
  auto retry = Buffer(needed);
  auto* again = reinterpret_cast<LINEDEVCAPS*>(retry.data());
  if (GetDevCaps(line, version, again) != 0 || again->dwUsedSize != needed || again->dwNeededSize != needed) {
    std::abort();
  }
  CheckGuard(retry, needed);
  // The sum is taken in 64 bits, since an offset and size that wrap in a DWORD would pass the
  // comparison.
  if (again->dwDevSpecificSize != 0 &&
      uint64_t{again->dwDevSpecificOffset} + again->dwDevSpecificSize > again->dwUsedSize) {
    std::abort();
  }
}

// The prepared address image answers exactly what the fill answers.
void AddressCaps(const LineCapsSource& line, uint32_t version, uint32_t total) {
  const PreparedAddressCaps prepared = PrepareAddressCaps(line);
  auto image = Buffer(total), filled = Buffer(total);
  auto* fromImage = reinterpret_cast<LINEADDRESSCAPS*>(image.data());
  auto* fromFill = reinterpret_cast<LINEADDRESSCAPS*>(filled.data());
  // When the image declines, the same buffer goes on to the ordinary fill. A declined copy must
  // therefore leave nothing behind that the comparison with the second buffer could see.
  const LONG a = CopyAddressCaps(prepared, version, fromImage) ? 0 : GetAddressCaps(line, 0, version, fromImage);
  const LONG b = GetAddressCaps(line, 0, version, fromFill);
  CheckGuard(image, total);
  // Comparing whole buffers covers untouched bytes too, and extends the guard check on image to
  // filled.
  if (a != b || image != filled) std::abort();
}

void DevStatus(const LineStatusSource& line, uint32_t total) {
  auto words = Buffer(total);
  GetLineDevStatus(line, reinterpret_cast<LINEDEVSTATUS*>(words.data()));
  CheckGuard(words, total);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const uint32_t version = in.Dword();
  // dwTotalSize itself takes four bytes.
  const uint32_t total = 4 + in.Dword() % 4092;
  const uint32_t flags = in.Dword();
  LineCapsSource line;
  line.kind = static_cast<LineKind>(flags % 4);
  line.deviceType = (flags >> 2) & 1 ? 72 : (flags >> 3) & 1 ? 73 : 7;
  line.openMode = 1 + ((flags >> 4) & 1);
  line.dn = in.Text();
  line.deviceName = in.Text();
  line.productVersion = in.Text();
  line.serverVersion = in.Text();
  DevCapsExtSource& ext = line.ext;
  ext.blockDynamicDevCapsData = (flags >> 5) & 3;
  ext.hasDevice = (flags >> 7) & 1;
  ext.device.valid = (flags >> 8) & 1;
  ext.intercom = line.kind == LineKind::Intercom;
  ext.device.dndOption = (flags >> 9) & 1;
  // Bits 10 to 13 pick the byte and bits 14 to 21 its value: flags 0x7C00 set byte 15 to 1, the
  // address ::1.
  ext.device.ipV6Addr[static_cast<size_t>(flags >> 10) & 15] = static_cast<uint8_t>(flags >> 14);
  ext.partition = in.Text();
  // Braces evaluate their elements from left to right, so an input decodes alike with every
  // compiler. Changing the order of these reads changes what stored inputs mean.
  ext.speedDialDb = {in.Text(), in.Text(), in.Wide()};
  ext.speedDialCurr = {in.Text(), in.Text(), in.Wide()};
  ext.lineText = in.Text();
  ext.lineTextUnicode = in.Wide();
  ext.voiceMailPilotDn = in.Text();
  ext.lineRecordTextC = in.Text();
  ext.lineRecordTextD = in.Text();
  DevCaps(PrepareDevCaps(line), version, total);
  AddressCaps(line, version, total);

  LineStatusSource status;
  status.kind = line.kind;
  status.selectedExtVersion = version;
  status.device.deviceValid = ext.device.valid;
  // Reuses the partition, which may be up to 255 characters long and so also exceeds the 20
  // characters kept of this text.
  status.device.altScript = ext.partition;
  DevStatus(status, total);
  return 0;
}
