// Opening and closing the media library for an audio consumer.
#include "rovido/base/RtpError.h"
#include "rovido/endpoint/ChannelRecord.h"
#include "rovido/endpoint/Endpoint.h"
#include "rovido/engine/Engine.h"
#include "rovido/engine/RtpApi.h"

extern "C" {

bool EpApiInit(RovIdoTraceSink sink, unsigned short firstPort, unsigned short pairs, int family,
               const sRTPAddrInfo* record) {
  if (sink != nullptr) _RovIdoTraceSet(sink);
  return _RovIdoOpen2(firstPort, pairs, family, record) != 0;
}

bool EpApiInitByRegistry(RovIdoTraceSink sink, HKEY root, const char* path) {
  if (sink != nullptr) _RovIdoTraceSet(sink);
  return _RovIdoOpenByRegistry(root, path) != 0;
}

bool EpApiInitDefault(RovIdoTraceSink sink) {
  if (sink != nullptr) _RovIdoTraceSet(sink);
  return _RovIdoOpenDefault() != 0;
}

bool EpApiClose() {
  // The records view goes first: the record mutex comes before the library lock.
  EpReleaseChannelRecords();
  return RtpEngineClose();
}

}  // extern "C"
