#pragma once
// Registry reads of the media library: its key, 4-byte values, the default address.
#include "platform/registry/Registry.h"
#include "rovido/base/Export.h"

// The name of a predefined root ("HKEY_LOCAL_MACHINE"), "HKEY_ERROR" for any other key.
ROVIDO_API const char* RtpRegRootName(HKEY root);
// Opens root\path for reading; the registry result, also left as the thread's last error (87 for null arguments).
ROVIDO_API int RtpRegOpenKeyRead(HKEY root, const char* path, HKEY* out);
// Reads a 4-byte value into out; failures are traced at level 2.
ROVIDO_API bool RtpRegReadDword(HKEY root, const char* path, const char* value, void* out);
// Reads the string value "RTPDefaultAddr" into buffer (at most *bytes bytes; *bytes gets the length read).
ROVIDO_API bool RtpRegReadDefaultAddr(HKEY root, const char* path, char* buffer, unsigned* bytes);

// The library's own key: HKEY_LOCAL_MACHINE "SOFTWARE\Halvo Systems, Inc.\ROVIdo" on
// systems before major version 6, the network service's hive from 6 on.
struct RtpRegKey {
  HKEY root;
  const char* path;
};
ROVIDO_API RtpRegKey RtpLibraryRegKey();
