#pragma once
// What the media library publishes: one instance per process ("PID:<pid>")
// with the object counts and the sums of its streams, and one instance per
// started stream, named by its direction and addresses.
#include <cstdint>
#include <string>

#include "rovido/base/Export.h"
#include "rovido/base/locks/ThreadSync.h"
#include "rovido/perf/PerfMon.h"
#include "rovido/records/RtpAddrInfo.h"

// The process instance (the engine's open and close). Start is true only
// when it made the instance.
ROVIDO_API bool RtpPerfProcessStart();
ROVIDO_API void RtpPerfProcessStop();
// Frees the process's counters: the library's unload, after its close.
void RtpPerfRelease();
// The process instance's counters, or null when nothing is published (for tests).
ROVIDO_API RovIdoPerfInstanceData* RtpPerfProcessInstance();

// Object counts of the process instance (atomic, from any thread).
ROVIDO_API void RtpPerfAddStreams(int delta);
ROVIDO_API void RtpPerfAddConnections(int delta);
ROVIDO_API void RtpPerfAddSessions(int delta);

// Tuning: bytes and missed packets gathered before a stream publishes them.
ROVIDO_API unsigned RtpPerfWaitTransBytes();
ROVIDO_API void RtpPerfSetWaitTransBytes(unsigned bytes);
ROVIDO_API unsigned RtpPerfWaitMissedRtpPckts();
ROVIDO_API void RtpPerfSetWaitMissedRtpPckts(unsigned packets);

// The stream instance's name: "I " or "O ", "R=<remote> ", "L=<local>".
ROVIDO_API std::string RtpPerfStreamName(int direction, const sRTPAddrInfo* remote, const sRTPAddrInfo* local);

class ROVIDO_API clRtpStreamPerf {
 public:
  clRtpStreamPerf() = default;
  ~clRtpStreamPerf() { Stop(); }
  clRtpStreamPerf(const clRtpStreamPerf&) = delete;
  clRtpStreamPerf& operator=(const clRtpStreamPerf&) = delete;

  // Creates the stream's instance; false, making nothing, when one exists or
  // nothing can be published.
  bool Start(int direction, const sRTPAddrInfo* remote, const sRTPAddrInfo* local);
  void Stop();
  // Bytes per second added (negative: taken away) to BandwidthIn or
  // BandwidthOut and BandwidthAll, of the stream and then of the process.
  void AddBandwidthIn(int bytesPerSecond);
  void AddBandwidthOut(int bytesPerSecond);
  // Publishes received or sent bytes, stream first, then process.
  void PublishBytes(bool receiving, uint32_t bytes);
  // The stream's missed packets: its instance shows its whole count.
  void SetStreamMissed(uint32_t packets);
  // Missed packets added to the process's sum.
  void AddProcessMissed(uint32_t packets);
  RovIdoPerfInstanceData* Instance() const { return instance_; }

 private:
  void AddBandwidth(size_t field, int delta);

  clThreadSync lock_;
  RovIdoPerfMon publisher_;
  RovIdoPerfInstanceData* instance_ = nullptr;
};

// A stream's running totals, published in steps of the tuning values.
class ROVIDO_API RtpStreamCounting {
 public:
  // Every completed send or receive of n bytes.
  void CountTransferredBytes(clRtpStreamPerf* perf, bool receiving, uint32_t n);
  // Every packet that never came (a gap in the sender's sequence numbers),
  // and every packet interval a sending stream had nothing to send. The
  // stream's instance shows the count at once; the process's sum takes it in
  // steps of the tuning value.
  void CountMissedPacket(clRtpStreamPerf* perf);
  // The stream stops: what the process's sum has not taken yet goes to it,
  // so that it holds every missed packet of the streams that ended.
  void FlushMissed(clRtpStreamPerf* perf);
  uint64_t Missed() const { return missed_; }

 private:
  uint64_t bytes_ = 0, publishedBytes_ = 0;
  uint64_t missed_ = 0, publishedMissed_ = 0;
};
