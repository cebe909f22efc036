#pragma once
// One message the simulated switch sends, built in a buffer of the client's
// request size through the CTI wire layer's writer: the header, a zeroed
// fixed part, items appended behind it.
#include <algorithm>
#include <cstddef>
#include <cstdint>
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
  WireMessage(uint32_t pdu, size_t fixedEnd)
      : m_bytes(JYR_MESSAGE_BUFFER_SIZE, 0),
        m_out(m_bytes.data(), m_bytes.size()),
        m_header(pdu, static_cast<DWORD>(fixedEnd - JYR_HEADER_SIZE)),
        m_fixedEnd(fixedEnd) {
    jyrPutHeader(m_header, m_out);
    m_out.SetNext(fixedEnd);
  }
  WireMessage& Word(size_t pos, uint32_t value) {
    jyrPutDWORD(m_out, pos, value);
    return *this;
  }
  WireMessage& Bool(size_t pos, bool value) {
    jyrPutBOOL(m_out, pos, value ? 1 : 0);
    return *this;
  }
  // A handle of the switch's node.
  WireMessage& Handle(size_t pos, uint32_t id) { return Handle(pos, kSwitchVormelId, id); }
  WireMessage& Handle(size_t pos, uint32_t node, uint32_t id) {
    jyrPutHandle(m_out, pos, node, id);
    return *this;
  }
  // A string item with its NUL; an empty text is sent absent.
  WireMessage& Text(size_t pos, const std::string& text) {
    if (!text.empty()) jyrPutString(m_out, pos, text.c_str(), static_cast<DWORD>(text.size() + 1));
    return *this;
  }
  // A 16-bit character array without terminator; empty: absent.
  WireMessage& Wide(size_t pos, const std::u16string& text) {
    if (!text.empty()) jyrPutWordArray(m_out, pos, reinterpret_cast<const WORD*>(text.data()), DWORD(text.size()));
    return *this;
  }
  // An intercom speed dial record (texts cut to the record's buffers).
  WireMessage& Intercom(size_t pos, const std::string& dn, const std::string& name) {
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
  JyrWriter& Writer() { return m_out; }
  std::vector<uint8_t> Finish() {
    // What the switch sends is bounded well below the buffer: a message always fits.
    jyrFinishMessage(m_header, m_out, m_fixedEnd);
    m_bytes.resize(m_out.Next());
    return std::move(m_bytes);
  }

 private:
  std::vector<uint8_t> m_bytes;
  JyrWriter m_out;
  JYR_Header m_header;
  size_t m_fixedEnd;
};

}  // namespace parlowsim
