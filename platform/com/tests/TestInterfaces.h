#pragma once
// The class of the test server module and its two interfaces.
#include "platform/com/ConnectionPoints.h"

inline constexpr CLSID CLSID_TestCounter = {0x931BE68E, 0x32F3, 0x4BB7, {0x9C, 0xEF, 0x23, 0xBC, 0x93, 0x1A, 0x7E, 0x26}};
inline constexpr IID IID_ITestCounter = {0xCB610C6E, 0x1071, 0x485C, {0x8E, 0xE8, 0x8A, 0x4F, 0x59, 0x16, 0x2C, 0x26}};
inline constexpr IID IID_ITestEvents = {0x36D88CCB, 0x6D2E, 0x4CCA, {0xB8, 0x25, 0xA8, 0x0C, 0x02, 0xB3, 0xBB, 0xA5}};

struct ITestCounter : IUnknown {
  virtual HRESULT Increment(long* value) = 0;
  // Calls Notify(value) on every advised sink.
  virtual HRESULT Fire(long value) = 0;

 protected:
  ~ITestCounter() = default;
};

struct ITestEvents : IUnknown {
  virtual HRESULT Notify(long value) = 0;

 protected:
  ~ITestEvents() = default;
};
