#pragma once
// Plug-ins are built with hidden visibility; only what is marked here is exported.
#define HALVO_CODEC_EXPORT __attribute__((visibility("default")))

// The plug-in's entry point under its four names: "GetCodec", "getCodec" and
// "getCodec<Name>" with plain names, and GetCodec<Name> as a C++ function.
// Each returns the record made by make(), built on the first call.
#define HALVO_CODEC_ENTRY_POINTS(Name, make)                                           \
  namespace {                                                                          \
  clRtpCodec* TheRecord() {                                                            \
    static clRtpCodec record = make();                                                 \
    return &record;                                                                    \
  }                                                                                    \
  }                                                                                    \
  extern "C" HALVO_CODEC_EXPORT clRtpCodec* GetCodec() { return TheRecord(); }         \
  extern "C" HALVO_CODEC_EXPORT clRtpCodec* getCodec() { return TheRecord(); }         \
  extern "C" HALVO_CODEC_EXPORT clRtpCodec* getCodec##Name() { return TheRecord(); }   \
  HALVO_CODEC_EXPORT clRtpCodec* GetCodec##Name() { return TheRecord(); }
