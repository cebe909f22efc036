#include "provider/cti/wire/JyrPrimitives.h"

#include <algorithm>
#include <cstring>

#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

// ---- var-data table ---------------------------------------------------------
JYR_VarDataTable::JYR_VarDataTable(DWORD capacity)
    : capacity_(std::min<DWORD>(capacity, JYR_VARDATA_MAX_CAPACITY)) {}

DWORD JYR_VarDataTable::Add(const void* data) {
  if (next_ > capacity_) return JYR_VARDATA_FULL;
  slots_[next_] = data;
  return next_++;
}

JYR_VarRef JYR_VarDataTable::AddString(const char* text) {
  if (!text) return {};
  return {Add(text), static_cast<DWORD>(std::strlen(text) + 1)};
}

JYR_VarRef JYR_VarDataTable::AddData(const void* data, DWORD count) {
  if (!data) return {};
  return {Add(data), count};
}

const void* JYR_VarDataTable::Resolve(DWORD index) const {
  if (index > capacity_) return nullptr;
  return slots_[index];
}

// ---- writer -----------------------------------------------------------------
bool JyrWriter::Store32(size_t pos, DWORD value) {
  if (!Fits(pos, 4)) { overflow_ = true; return false; }
  jyrStore32(buffer_ + pos, value);
  return true;
}

bool JyrWriter::Store16(size_t pos, WORD value) {
  if (!Fits(pos, 2)) { overflow_ = true; return false; }
  jyrStore16(buffer_ + pos, value);
  return true;
}

bool JyrWriter::StoreBytes(size_t pos, const void* data, size_t size) {
  if (!Fits(pos, size)) { overflow_ = true; return false; }
  if (size) std::memcpy(buffer_ + pos, data, size);
  return true;
}

bool JyrWriter::Zero(size_t pos, size_t size) {
  if (!Fits(pos, size)) { overflow_ = true; return false; }
  if (size) std::memset(buffer_ + pos, 0, size);
  return true;
}

bool JyrWriter::Reserve(size_t size, size_t* start) {
  if (!Zero(next_, size)) return false;
  *start = next_;
  next_ += size;
  return true;
}

// ---- encoders ---------------------------------------------------------------
size_t jyrPutDWORD(JyrWriter& out, size_t pos, DWORD value) {
  out.Store32(pos, value);
  return pos + 4;
}

void jyrAppendDWORD(JyrWriter& out, DWORD value) {
  if (out.Store32(out.Next(), value)) out.SetNext(out.Next() + 4);
}

size_t jyrPutWORD(JyrWriter& out, size_t pos, WORD value) {
  out.Store16(pos, value);
  return pos + 2;
}

size_t jyrPutBOOL(JyrWriter& out, size_t pos, DWORD value) {
  return jyrPutDWORD(out, pos, (value & 0xFF) ? JYR_TRUE : JYR_FALSE);
}

size_t jyrPutHandle(JyrWriter& out, size_t pos, uint64_t handle) {
  return jyrPutQWORD(out, pos, handle);
}

size_t jyrPutHandle(JyrWriter& out, size_t pos, DWORD vormelId, DWORD id) {
  jyrPutDWORD(out, pos, vormelId);
  return jyrPutDWORD(out, pos + 4, id);
}

size_t jyrPutQWORD(JyrWriter& out, size_t pos, uint64_t value) {
  jyrPutDWORD(out, pos, static_cast<DWORD>(value));
  return jyrPutDWORD(out, pos + 4, static_cast<DWORD>(value >> 32));
}

void jyrAppendQWORD(JyrWriter& out, uint64_t value) {
  jyrAppendDWORD(out, static_cast<DWORD>(value));
  jyrAppendDWORD(out, static_cast<DWORD>(value >> 32));
}

namespace {
// Appends size bytes at next and writes {start, size} at descPos.
size_t PutBlock(JyrWriter& out, size_t descPos, const void* data, DWORD size) {
  if (data && size) {
    const size_t start = out.Next();
    if (out.StoreBytes(start, data, size)) {
      out.SetNext(start + size);
      jyrPutDWORD(out, descPos, static_cast<DWORD>(start));
      return jyrPutDWORD(out, descPos + 4, size);
    }
  }
  jyrPutDWORD(out, descPos, 0);
  return jyrPutDWORD(out, descPos + 4, 0);
}

void PutArrayDescriptor(JyrWriter& out, size_t descPos, size_t start, DWORD count, DWORD elementSize) {
  jyrPutDWORD(out, descPos, static_cast<DWORD>(start));
  jyrPutDWORD(out, descPos + 4, count * elementSize);
  jyrPutDWORD(out, descPos + 8, count);
  jyrPutDWORD(out, descPos + 12, elementSize);
}

// Claims count x elementSize bytes at next; false (and the overflow marked)
// when the array does not fit.
bool ReserveArray(JyrWriter& out, DWORD count, DWORD elementSize, size_t* start) {
  const uint64_t bytes = uint64_t(count) * elementSize;
  if (bytes > out.Capacity()) {
    out.Zero(out.Capacity(), 1);  // marks the overflow
    return false;
  }
  return out.Reserve(static_cast<size_t>(bytes), start);
}

// An array of count elements of elementSize bytes: reserves room for them,
// lets write() fill it from its start and writes the descriptor; absent
// values, no elements or no room give the empty descriptor {0, 0, 0, 0}.
template <typename WriteElements>
size_t PutFixedArray(JyrWriter& out, size_t descPos, bool present, DWORD count, DWORD elementSize,
                     WriteElements write) {
  size_t start = 0;
  if (!present || !count || !ReserveArray(out, count, elementSize, &start)) {
    PutArrayDescriptor(out, descPos, 0, 0, 0);
    return descPos + 16;
  }
  write(start);
  PutArrayDescriptor(out, descPos, start, count, elementSize);
  return descPos + 16;
}
}  // namespace

size_t jyrPutString(JyrWriter& out, size_t descPos, const void* data, DWORD size) {
  return PutBlock(out, descPos, data, size);
}

size_t jyrPutByteArray(JyrWriter& out, size_t descPos, const void* data, DWORD size) {
  OVQScope scope("CJYR_Builder::jyrPut:JYR_ByteArray() ", halvo::trace::kCategoryGeneral);
  if (data && size) scope.Trace(halvo::trace::kLevelDetailed, "if case (Both pArray_ and ArraySize are  not NULL) ");
  else scope.Trace(halvo::trace::kLevelDetailed, "else case (either pArray or ArraySize are NULL) ");
  return PutBlock(out, descPos, data, size);
}

size_t jyrPutStringVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table) {
  return jyrPutString(out, descPos, table.Resolve(ref.dwIndex), ref.dwCount);
}

size_t jyrPutByteArrayVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table) {
  return jyrPutByteArray(out, descPos, table.Resolve(ref.dwIndex), ref.dwCount);
}

size_t jyrPutWordArray(JyrWriter& out, size_t descPos, const WORD* values, DWORD count) {
  return PutFixedArray(out, descPos, values != nullptr, count, 2, [&](size_t start) {
    for (DWORD i = 0; i < count; ++i) jyrPutWORD(out, start + 2 * size_t(i), values[i]);
  });
}

size_t jyrPutDWORDArray(JyrWriter& out, size_t descPos, const DWORD* values, DWORD count) {
  return PutFixedArray(out, descPos, values != nullptr, count, 4, [&](size_t start) {
    for (DWORD i = 0; i < count; ++i) jyrPutDWORD(out, start + 4 * size_t(i), values[i]);
  });
}

size_t jyrPutQWORDArray(JyrWriter& out, size_t descPos, const uint64_t* values, DWORD count) {
  return PutFixedArray(out, descPos, values != nullptr, count, 8, [&](size_t start) {
    for (DWORD i = 0; i < count; ++i) jyrPutQWORD(out, start + 8 * size_t(i), values[i]);
  });
}

size_t jyrPutArray12(JyrWriter& out, size_t descPos, const DWORD* words, DWORD count) {
  return PutFixedArray(out, descPos, words != nullptr, count, 12, [&](size_t start) {
    for (size_t i = 0; i < size_t(count) * 3; ++i) jyrPutDWORD(out, start + 4 * i, words[i]);
  });
}

size_t jyrPutWordArrayVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table) {
  return jyrPutWordArray(out, descPos, static_cast<const WORD*>(table.Resolve(ref.dwIndex)), ref.dwCount);
}

size_t jyrPutDWORDArrayVar(JyrWriter& out, size_t descPos, const JYR_VarRef& ref, const JYR_VarDataTable& table) {
  return jyrPutDWORDArray(out, descPos, static_cast<const DWORD*>(table.Resolve(ref.dwIndex)), ref.dwCount);
}

size_t jyrPutBoolArray(JyrWriter& out, size_t descPos, DWORD elementCount, const BYTE* source, DWORD sourceCount) {
  size_t start = 0;
  if (!ReserveArray(out, elementCount, 4, &start)) {
    jyrPutDWORD(out, descPos, 0);
    jyrPutDWORD(out, descPos + 4, 0);
    return jyrPutDWORD(out, descPos + 8, 0);
  }
  const DWORD given = source ? std::min(sourceCount, elementCount) : 0;
  for (DWORD i = 0; i < elementCount; ++i)
    jyrPutDWORD(out, start + 4 * size_t(i), (i < given && source[i]) ? JYR_TRUE : JYR_FALSE);
  jyrPutDWORD(out, descPos, static_cast<DWORD>(start));
  jyrPutDWORD(out, descPos + 4, 4 * elementCount);
  return jyrPutDWORD(out, descPos + 8, elementCount);
}

size_t jyrPutIPv6Address(JyrWriter& out, size_t descPos, const CtiIPv6Address* address) {
  size_t b = 0;
  if (!address || !out.Reserve(12 + 16, &b)) {
    jyrPutDWORD(out, descPos, 0);
    jyrPutDWORD(out, descPos + 4, 0);
    return jyrPutDWORD(out, descPos + 8, 0);
  }
  jyrPutDWORD(out, b, static_cast<DWORD>(b + 12));
  jyrPutDWORD(out, b + 4, 16);
  jyrPutDWORD(out, b + 8, address->port);
  out.StoreBytes(b + 12, address->address, 16);
  jyrPutDWORD(out, descPos, static_cast<DWORD>(b));
  jyrPutDWORD(out, descPos + 4, 28);
  return jyrPutDWORD(out, descPos + 8, 12);
}

void jyrPutStringItem(JyrWriter& out, const JYR_VarRef& ref, size_t* cursor, const JYR_VarDataTable& table) {
  *cursor = jyrPutStringVar(out, *cursor, ref, table);
}

void jyrPutWordArrayItem(JyrWriter& out, const JYR_VarRef& ref, size_t* cursor, const JYR_VarDataTable& table) {
  *cursor = jyrPutWordArrayVar(out, *cursor, ref, table);
}

// ---- decoders ---------------------------------------------------------------
size_t jyrGetDWORD(JyrParser& in, size_t pos) {
  in.Copy(pos, pos, 4);
  return pos + 4;
}

size_t jyrGetWORD(JyrParser& in, size_t pos) {
  in.Copy(pos, pos, 2);
  return pos + 2;
}

size_t jyrGetQWORD(JyrParser& in, size_t pos) {
  in.Copy(pos, pos, 8);
  return pos + 8;
}

size_t jyrGetDWORDs(JyrParser& in, size_t pos, size_t words) {
  in.Copy(pos, pos, uint64_t(words) * 4);
  return pos + 4 * words;
}

size_t jyrGetCtiDeviceHandle(JyrParser& in, size_t pos) { return jyrGetQWORD(in, pos); }
size_t jyrGetCtiLineHandle(JyrParser& in, size_t pos) { return jyrGetQWORD(in, pos); }
size_t jyrGetCtiCallHandle(JyrParser& in, size_t pos) { return jyrGetQWORD(in, pos); }
size_t jyrGetCtiGlobalCallHandle(JyrParser& in, size_t pos) { return jyrGetQWORD(in, pos); }
size_t jyrGetRtpAddress(JyrParser& in, size_t pos) { return jyrGetQWORD(in, pos); }
size_t jyrGetStringDescriptor(JyrParser& in, size_t pos) { return jyrGetDWORDs(in, pos, 2); }
size_t jyrGetByteArrayDescriptor(JyrParser& in, size_t pos) { return jyrGetDWORDs(in, pos, 2); }
size_t jyrGetStruct(JyrParser& in, size_t pos) { return jyrGetDWORDs(in, pos, 3); }
size_t jyrGetArrayDescriptor(JyrParser& in, size_t pos) { return jyrGetDWORDs(in, pos, 4); }

void jyrBeginFixedPart(JyrParser& in, size_t fixedEnd) {
  if (!in.RawHas(0, fixedEnd) || in.Next() > fixedEnd) { in.Fail(); return; }
  in.ZeroParsed(in.Next(), fixedEnd - in.Next());
  in.SetNext(fixedEnd);
}

DWORD jyrFinishParsed(JyrParser& in, size_t fixedEnd) {
  if (in.Malformed()) return JYR_RESULT_MALFORMED;
  in.SetParsedDword(JYR_OFF_VARIABLE_SIZE, static_cast<DWORD>(in.Next() - fixedEnd));
  return in.Result();
}
