#pragma once
// An object's answer to whether an interface of it leaves error information.
#include "platform/com/Unknown.h"

inline constexpr IID IID_ISupportErrorInfo = {0xE7D33C10, 0xBE4F, 0x4F7C, {0xA4, 0x6E, 0xAB, 0xD6, 0xC6, 0x17, 0xCB, 0xED}};

struct ISupportErrorInfo : IUnknown {
  // S_OK when iid leaves error information, S_FALSE otherwise.
  virtual HRESULT InterfaceSupportsErrorInfo(const IID& iid) = 0;

 protected:
  ~ISupportErrorInfo() = default;
};
