#pragma once
// The wave server's class, its control interface and the event interface its
// clients implement, shared by the server and the provider.
#include <cstdint>

#include "platform/com/Unknown.h"

inline constexpr CLSID CLSID_QuenfelNTWaveCtl = {0xBFDC21F3, 0x27B6, 0x4A7B, {0xB5, 0x8B, 0x5D, 0x2B, 0x38, 0xF5, 0x25, 0x84}};
inline constexpr IID IID_IQuenfelNTWaveCtl = {0x0429C50D, 0x3687, 0x4486, {0x92, 0x8D, 0x16, 0x61, 0xD3, 0x2D, 0x36, 0x30}};
inline constexpr IID IID_IQuenfelWaveEvent = {0xEBD2240F, 0x1439, 0x4B38, {0x89, 0xF1, 0x55, 0x85, 0xF5, 0xBE, 0xBD, 0xA1}};

inline constexpr const char* kWaveServerProjectName = "QuenfelNTWave";
inline constexpr const char* kWaveCtlDescription = "QuenfelNTWaveCtl Class";
inline constexpr const char* kWaveCtlProgId = "QuenfelNTWaveCtl.QuenfelNTWaveCtl.1";
inline constexpr const char* kWaveCtlVersionIndependentProgId = "QuenfelNTWaveCtl.QuenfelNTWaveCtl";

enum QuenfelNTWaveStatus : int32_t {
  QWS_WAVE_OPEN = 0,
  QWS_WAVE_CLOSE = 1,
  QWS_SILENCE_ON = 2,
  QWS_SILENCE_OFF = 3,
  QWS_PORT_UNREACHABLE = 4,
};
enum QuenfelNTWaveInOut : int32_t {
  QWS_WAVE_IN = 0,
  QWS_WAVE_OUT = 1,
};
enum QuenfelNTWaveSilence : int32_t {
  QWS_SILENCE_DETECT_PACKETS = 0,
  QWS_SILENCE_DETECT_ENERGY = 1,
  QWS_SILENCE_DETECT_OFF = 2,
};

// The SRTP key record of a stream: only the first keylen key bytes and
// saltlen salt bytes count (each 1 to 16); 0 and 0 mean no SRTP.
struct sRTPInfo {
  int32_t algorithmID;
  int16_t keylen;
  int16_t saltlen;
  struct {
    uint8_t key[16];
    uint8_t salt[16];
  } keyData;
};
static_assert(sizeof(sRTPInfo) == 40, "sRTPInfo is 40 bytes");

// Implemented by the client; called on the server's status thread.
struct IQuenfelWaveEvent : IUnknown {
  // deviceID: the wave device index within the instance whose sink is called.
  virtual HRESULT Status(LONG deviceID, QuenfelNTWaveInOut inOutDevice, QuenfelNTWaveStatus status) = 0;

 protected:
  ~IQuenfelWaveEvent() = default;
};

// tspID: the provider instance number (1, 2, ...); deviceID: the wave device
// index within that instance (0-based). Addresses are IPv4 in network byte
// order, ports host numbers, packetSize milliseconds, waveFormat a format tag.
struct IQuenfelNTWaveCtl : IUnknown {
  virtual HRESULT Start(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOutDevice, LONG localIP, LONG localPort,
                        LONG remoteIP, LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscpValue,
                        sRTPInfo sRTPInformation) = 0;
  virtual HRESULT Stop(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOutDevice) = 0;
  virtual HRESULT GetNumDevice(QuenfelNTWaveInOut inOutDevice, LONG tspID, LONG* num) = 0;
  virtual HRESULT GetSystemHandle(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOutDevice, LONG* systemID) = 0;
  virtual HRESULT DetectSilence(LONG tspID, LONG deviceID, QuenfelNTWaveSilence silenceType, LONG msecDuration,
                                LONG energyThreshold) = 0;
  virtual HRESULT StartEx(LONG tspID, LONG deviceID, QuenfelNTWaveInOut inOutDevice, LONG localIP, LONG* localPort,
                          LONG remoteIP, LONG remotePort, LONG packetSize, LONG waveFormat, DWORD dscpValue,
                          sRTPInfo sRTPInformation) = 0;
  virtual HRESULT EnableUdpPortUnreachableEvent(LONG tspID, LONG deviceID, LONG startDelay) = 0;
  virtual HRESULT DisableUdpPortUnreachableEvent(LONG tspID, LONG deviceID) = 0;
  // The server keeps a reference on the sink (asked for IQuenfelWaveEvent
  // when a status comes) until RemoveTSPSinkFromMap or its own end.
  virtual HRESULT AddTSPSinkToMap(LONG tspID, IUnknown* pEventSink) = 0;
  virtual HRESULT RemoveTSPSinkFromMap(LONG tspID) = 0;

 protected:
  ~IQuenfelNTWaveCtl() = default;
};
