#pragma once
// Lines made inactive by the memory optimisation: each record keeps the
// line's permanent id and the TAPI line id TAPI knows it by, so that the line
// gets the same TAPI id back when it returns and requests for that id get the
// inactive-line result.
#include <cstdint>
#include <map>
#include <mutex>

#include "platform/base/Types.h"

class InactiveLineInfo {
 public:
  InactiveLineInfo() = default;
  InactiveLineInfo(DWORD permLineId, DWORD tapiDeviceId, DWORD third)
      : m_PermLineId(permLineId), m_TapiDeviceId(tapiDeviceId), m_Third(third) {}
  DWORD GetPermLineId() const { return m_PermLineId; }
  DWORD GetTAPIDeviceId() const { return m_TapiDeviceId; }
  DWORD GetThird() const { return m_Third; }

 private:
  DWORD m_PermLineId = 0;
  DWORD m_TapiDeviceId = 0;
  DWORD m_Third = 0;
};
static_assert(sizeof(InactiveLineInfo) == 12);

class CHalvoTSP_InactiveLineList {
 public:
  CHalvoTSP_InactiveLineList();
  ~CHalvoTSP_InactiveLineList();
  CHalvoTSP_InactiveLineList(const CHalvoTSP_InactiveLineList&) = delete;
  CHalvoTSP_InactiveLineList& operator=(const CHalvoTSP_InactiveLineList&) = delete;

  // Adds the record, replacing one with the same permanent id.
  void Add(DWORD permLineId, const InactiveLineInfo& info);
  void Remove(DWORD permLineId);
  // Copies the record to out; false (out unchanged) when there is none.
  bool Find(DWORD permLineId, InactiveLineInfo* out);
  // The record with the lowest permanent id whose TAPI id matches; out is
  // cleared first.
  bool FindByTAPIDeviceId(DWORD tapiDeviceId, InactiveLineInfo* out);
  size_t Count();

 private:
  void TraceCount();
  std::mutex m_Lock;
  std::map<DWORD, InactiveLineInfo> m_Lines;
};
