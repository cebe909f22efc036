#pragma once
// Small system helpers of the media library: handles, system error texts,
// the reported system version, the library's version strings, thread counts.
#include "rovido/base/Export.h"

// True when h is neither null nor -1.
ROVIDO_API bool IsValidHandle(const void* h);

// The text for a Windows or Winsock error code, to be given back with
// FreeSysErrMsg; "Error description not available" when there is none.
ROVIDO_API char* GetSysErrMsg(unsigned long code);
ROVIDO_API void FreeSysErrMsg(char* text);

namespace clTools {
// Threads of process pid (0: the calling process); 0 when they cannot be counted.
ROVIDO_API unsigned long ThreadsNmbPerProcess(unsigned long pid);
}  // namespace clTools

// Splits "a, b, c, d" at blanks and commas; true when at least three numbers were found.
bool RtpSplitVersion(const char* text, short* a, short* b, short* c, short* d);

extern "C" {
ROVIDO_API char* _GetSysErrMsg(unsigned long code);
ROVIDO_API void _FreeSysErrMsg(char* text);
// 0 major, 1 minor, 2 build, 3 platform id of the reported system version; else 0.
ROVIDO_API int _GetLocalSystemVersion(int what);
ROVIDO_API const char* _RtpGetFileVersionString();
ROVIDO_API const char* _RtpGetProductVersionString();
ROVIDO_API bool _RtpGetFileVersion(short* a, short* b, short* c, short* d);
ROVIDO_API bool _RtpGetProductVersion(short* a, short* b, short* c, short* d);
}
