#pragma once
// One message the simulated switch sends, built in a buffer of the client's
// request size through the CTI wire layer's writer: the header, a zeroed
// fixed part, items appended behind it.
//
// The buffer is a zeroed one the building thread keeps for reuse, and the
// message leaves as a copy of the bytes it holds: a fresh zeroed 16 KB
// buffer for every message was most of the switch's own time per call. A
// buffer goes back zeroed as far as it was written: the positions the
// message's own setters wrote, the end of its items, or all of it once the
// raw writer or a record store was handed out.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrPrimitives.h"
#include "provider/cti/wire/SharedStructures.h"

namespace parlowsim {

// The node id every handle of the simulated switch carries.
constexpr uint32_t kSwitchVormelId = 1;

class WireMessage {
 public:
  WireMessage(uint32_t pdu, size_t fixedEnd);
  // The buffer moves with the message (the writer keeps pointing into it).
  WireMessage(WireMessage&& other) noexcept = default;
  WireMessage& operator=(WireMessage&&) = delete;
  WireMessage(const WireMessage&) = delete;
  WireMessage& operator=(const WireMessage&) = delete;
  ~WireMessage();

  WireMessage& Word(size_t pos, uint32_t value) {
    Touch(pos, 4);
    jyrPutDWORD(m_out, pos, value);
    return *this;
  }
  WireMessage& Bool(size_t pos, bool value) {
    Touch(pos, 4);
    jyrPutBOOL(m_out, pos, value ? 1 : 0);
    return *this;
  }
  // A handle of the switch's node.
  WireMessage& Handle(size_t pos, uint32_t id) { return Handle(pos, kSwitchVormelId, id); }
  WireMessage& Handle(size_t pos, uint32_t node, uint32_t id) {
    Touch(pos, 8);
    jyrPutHandle(m_out, pos, node, id);
    return *this;
  }
  // A string item with its NUL; an empty text is sent absent.
  WireMessage& Text(size_t pos, const std::string& text) {
    Touch(pos, kDescriptorBytes);
    if (!text.empty()) jyrPutString(m_out, pos, text.c_str(), static_cast<DWORD>(text.size() + 1));
    return *this;
  }
  // A 16-bit character array without terminator; empty: absent.
  WireMessage& Wide(size_t pos, const std::u16string& text) {
    Touch(pos, kDescriptorBytes);
    if (!text.empty()) jyrPutWordArray(m_out, pos, reinterpret_cast<const WORD*>(text.data()), DWORD(text.size()));
    return *this;
  }
  // An intercom speed dial record (texts cut to the record's buffers).
  WireMessage& Intercom(size_t pos, const std::string& dn, const std::string& name) {
    m_dirtyEnd = JYR_MESSAGE_BUFFER_SIZE;
    IntercomSpeeddialInfo_t info;
    dn.copy(info.intercomSpeeddialDN, IntercomSpeeddialInfo_t::DN_SIZE - 1);
    info.intercomSpeeddialDN[std::min(dn.size(), IntercomSpeeddialInfo_t::DN_SIZE - 1)] = 0;
    name.copy(info.intercomSpeeddialName, IntercomSpeeddialInfo_t::NAME_SIZE - 1);
    const size_t chars = std::min(name.size(), IntercomSpeeddialInfo_t::NAME_SIZE - 1);
    info.intercomSpeeddialName[chars] = 0;
    const size_t wide = std::min(chars, IntercomSpeeddialInfo_t::UNICODE_NAME_CHARS - 1);
    for (size_t i = 0; i < wide; ++i) info.unicodeName[i] = WCHAR(uint8_t(name[i]));
    info.unicodeName[wide] = 0;
    jyrPutIntercomSpeeddialInfo(m_out, pos, info);
    return *this;
  }
  // A party's DN information record naming only its partition; empty: absent.
  WireMessage& PartyPartition(size_t pos, const std::string& partition) {
    using D = JyrLayout::PartyDNInfo_t;
    if (partition.empty()) return *this;
    m_out.SetNext((m_out.Next() + 3) & ~size_t(3));
    size_t record = 0;
    m_out.Reserve(D::FIXED, &record);
    Word(pos, static_cast<uint32_t>(record)).Word(pos + 4, D::FIXED).Word(pos + 8, D::FIXED);
    return Text(record + D::partyString, partition);
  }
  // Raw stores may land anywhere: the whole buffer is zeroed when it goes back.
  JyrWriter& Writer() {
    m_dirtyEnd = JYR_MESSAGE_BUFFER_SIZE;
    return m_out;
  }
  // The message's bytes.
  std::vector<uint8_t> Finish();

 private:
  // A string or array descriptor's size, at most.
  static constexpr size_t kDescriptorBytes = 16;
  void Touch(size_t pos, size_t size) { m_dirtyEnd = std::max(m_dirtyEnd, std::min(pos + size, JYR_MESSAGE_BUFFER_SIZE)); }

  std::unique_ptr<uint8_t[]> m_buffer;
  size_t m_dirtyEnd = 0;
  JyrWriter m_out;
  JYR_Header m_header;
  size_t m_fixedEnd;
};

}  // namespace parlowsim
