#include "provider/cti/wire/JyrFraming.h"

#include <cstdio>

#include "provider/cti/wire/JyrPrimitives.h"

JYR_Header jyrReadHeader(const BYTE* bytes) {
  JYR_Header h;
  h.dummyHeader.dwLen = jyrLoad32(bytes + JYR_OFF_LEN);
  h.dummyHeader.dwType = jyrLoad32(bytes + JYR_OFF_TYPE);
  h.dwMagicCookie = jyrLoad32(bytes + JYR_OFF_MAGIC);
  h.dwProtocolVersion = jyrLoad32(bytes + JYR_OFF_VERSION);
  h.dwPDUNumber = jyrLoad32(bytes + JYR_OFF_PDU);
  h.dwHeaderSize = jyrLoad32(bytes + JYR_OFF_HEADER_SIZE);
  h.dwFixedSize = jyrLoad32(bytes + JYR_OFF_FIXED_SIZE);
  h.dwVariableSize = jyrLoad32(bytes + JYR_OFF_VARIABLE_SIZE);
  return h;
}

void jyrWriteHeader(const JYR_Header& h, BYTE* bytes) {
  jyrStore32(bytes + JYR_OFF_LEN, h.dummyHeader.dwLen);
  jyrStore32(bytes + JYR_OFF_TYPE, h.dummyHeader.dwType);
  jyrStore32(bytes + JYR_OFF_MAGIC, h.dwMagicCookie);
  jyrStore32(bytes + JYR_OFF_VERSION, h.dwProtocolVersion);
  jyrStore32(bytes + JYR_OFF_PDU, h.dwPDUNumber);
  jyrStore32(bytes + JYR_OFF_HEADER_SIZE, h.dwHeaderSize);
  jyrStore32(bytes + JYR_OFF_FIXED_SIZE, h.dwFixedSize);
  jyrStore32(bytes + JYR_OFF_VARIABLE_SIZE, h.dwVariableSize);
}

DWORD jyrPutDummyHeader(const JYR_Header& header, JyrWriter& out) {
  jyrAppendDWORD(out, header.dummyHeader.dwLen);
  jyrAppendDWORD(out, header.dummyHeader.dwType);
  return 0;
}

DWORD jyrPutHeader(const JYR_Header& header, JyrWriter& out) {
  out.SetNext(0);
  jyrPutDummyHeader(header, out);
  jyrAppendDWORD(out, header.dwMagicCookie);
  jyrAppendDWORD(out, header.dwProtocolVersion);
  jyrAppendDWORD(out, header.dwPDUNumber);
  jyrAppendDWORD(out, header.dwHeaderSize);
  jyrAppendDWORD(out, header.dwFixedSize);
  jyrAppendDWORD(out, header.dwVariableSize);
  return 0;
}

DWORD jyrPutMessage(const JYR_Header& header, JyrWriter& out) { return jyrPutHeader(header, out); }

DWORD jyrPutHeartbeat(JYR_Header& header, JyrWriter& out) {
  jyrPutMessage(header, out);
  return jyrFinishMessage(header, out, JYR_HEADER_SIZE + header.dwFixedSize);
}

DWORD jyrFinishMessage(JYR_Header& header, JyrWriter& out, size_t fixedEnd) {
  if (out.Overflowed() || out.Next() < fixedEnd || !out.Fits(0, out.Next())) return JYR_RESULT_MESSAGE_TOO_LARGE;
  header.dwVariableSize = static_cast<DWORD>(out.Next() - fixedEnd);
  header.dummyHeader.dwLen = static_cast<DWORD>(out.Next() - JYR_DUMMY_HEADER_SIZE);
  out.Store32(JYR_OFF_VARIABLE_SIZE, header.dwVariableSize);
  out.Store32(JYR_OFF_LEN, header.dummyHeader.dwLen);
  return 0;
}

bool jyrIsValidHeader(const JYR_Header& h, uint64_t* bodySize) {
  if (h.dwMagicCookie != JYR_MAGIC_COOKIE) return false;
  const uint64_t sizes = uint64_t(h.dwHeaderSize) + h.dwFixedSize + h.dwVariableSize;
  if (sizes < JYR_DUMMY_HEADER_SIZE || uint64_t(h.dummyHeader.dwLen) != sizes - JYR_DUMMY_HEADER_SIZE) return false;
  if (bodySize) *bodySize = uint64_t(h.dwFixedSize) + h.dwVariableSize;
  return true;
}

std::string jyrHeaderText(const JYR_Header& h) {
  char text[160];
  std::snprintf(text, sizeof text, "{{0x%08X, 0x%08X}, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X, 0x%08X}",
                h.dummyHeader.dwLen, h.dummyHeader.dwType, h.dwMagicCookie, h.dwProtocolVersion, h.dwPDUNumber,
                h.dwHeaderSize, h.dwFixedSize, h.dwVariableSize);
  return text;
}

DWORD jyrGetHeader(JyrParser& in) {
  in.SetNext(0);
  if (!in.Copy(0, 0, JYR_HEADER_SIZE)) return in.Result();
  in.SetNext(JYR_HEADER_SIZE);
  return 0;
}

DWORD jyrGetMessageBase(JyrParser& in) {
  in.SetNext(JYR_HEADER_SIZE);
  return in.Result();
}
