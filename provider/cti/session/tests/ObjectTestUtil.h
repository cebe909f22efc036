#pragma once
// Helpers of the message object tests: messages laid out by hand (fixed part
// at the offsets of the protocol, variable items appended behind it), and
// the object the receive thread's routing builds from them.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "provider/cti/session/routing/MessageObjectFactory.h"
#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/JyrPrimitives.h"

namespace obj_test {

using Bytes = std::vector<BYTE>;

class Msg {
 public:
  Msg(DWORD pdu, size_t fixedEnd) : pdu_(pdu), fixedEnd_(fixedEnd), b_(fixedEnd, 0) {}
  Msg& W(size_t pos, DWORD v) {
    jyrStore32(b_.data() + pos, v);
    return *this;
  }
  Msg& H(size_t pos, DWORD a, DWORD c) { return W(pos, a).W(pos + 4, c); }
  size_t Append(const Bytes& data, size_t align = 1) {
    while (b_.size() % align) b_.push_back(0);
    size_t at = b_.size();
    b_.insert(b_.end(), data.begin(), data.end());
    return at;
  }
  // A string item with its NUL (or exactly the bytes given).
  Msg& Str(size_t descPos, const std::string& s, bool nul = true) {
    Bytes d(s.begin(), s.end());
    if (nul) d.push_back(0);
    size_t at = Append(d);
    return W(descPos, DWORD(at)).W(descPos + 4, DWORD(d.size()));
  }
  Msg& Blob(size_t descPos, const Bytes& d) {
    size_t at = Append(d);
    return W(descPos, DWORD(at)).W(descPos + 4, DWORD(d.size()));
  }
  Msg& U16(size_t descPos, const std::u16string& s) {
    Bytes d;
    for (char16_t c : s) {
      d.push_back(BYTE(c));
      d.push_back(BYTE(c >> 8));
    }
    size_t at = Append(d, 4);
    return W(descPos, DWORD(at)).W(descPos + 4, DWORD(d.size())).W(descPos + 8, DWORD(s.size())).W(descPos + 12, 2);
  }
  // A nested record of fixedSize zero bytes; returns its offset.
  size_t Struct(size_t descPos, size_t fixedSize) {
    size_t at = Append(Bytes(fixedSize, 0), 4);
    W(descPos, DWORD(at)).W(descPos + 4, DWORD(fixedSize)).W(descPos + 8, DWORD(fixedSize));
    return at;
  }
  // An array of count zeroed elements; returns the offset of element 0.
  size_t Array(size_t descPos, size_t elementSize, size_t count) {
    size_t at = Append(Bytes(elementSize * count, 0), 4);
    W(descPos, DWORD(at)).W(descPos + 4, DWORD(elementSize * count)).W(descPos + 8, DWORD(count));
    W(descPos + 12, DWORD(elementSize));
    return at;
  }
  size_t Size() const { return b_.size(); }
  Bytes Finish() const {
    Bytes out = b_;
    DWORD total = DWORD(out.size());
    DWORD fixed = DWORD(fixedEnd_ - JYR_HEADER_SIZE);
    DWORD words[8] = {total - 8, 0, JYR_MAGIC_COOKIE, JYR_PROTOCOL_VERSION, pdu_, 32, fixed, total - 32 - fixed};
    for (int i = 0; i < 8; ++i) jyrStore32(out.data() + 4 * i, words[i]);
    return out;
  }

 private:
  DWORD pdu_;
  size_t fixedEnd_;
  Bytes b_;
};

// The object the receive thread builds for the message (decoded first,
// unless the number is read as received).
inline std::unique_ptr<CTapiApiObject> Build(const Bytes& raw, DWORD* decodeResult = nullptr) {
  const CtiMessageObjectEntry* e = FindMessageObjectEntry(jyrLoad32(raw.data() + JYR_OFF_PDU));
  if (!e) return nullptr;
  static thread_local std::vector<BYTE> parsed(JYR_PARSED_BUFFER_SIZE);
  std::fill(parsed.begin(), parsed.end(), 0xCD);
  DWORD r = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size());
  if (decodeResult) *decodeResult = r;
  if (!e->readsRaw && r != 0) return nullptr;
  JyrMessageView view = e->readsRaw ? JyrMessageView(raw.data(), raw.size()) : JyrMessageView(parsed.data(), parsed.size());
  return std::unique_ptr<CTapiApiObject>(e->make(view));
}

template <class T>
T* As(const std::unique_ptr<CTapiApiObject>& o) {
  return dynamic_cast<T*>(o.get());
}

inline std::string S(const char* s) { return std::string(s); }
inline std::u16string U(const char16_t* s) { return std::u16string(s); }

}  // namespace obj_test
