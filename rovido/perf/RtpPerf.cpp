#include "rovido/perf/RtpPerf.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>

#include "platform/base/ModuleSingleton.h"

namespace {
struct ProcessPerf {
  clThreadSync lock;  // the library's counter lock
  RovIdoPerfMon publisher;
  RovIdoPerfInstanceData* instance = nullptr;
};
ModuleSingleton<ProcessPerf> gProcess;
ProcessPerf& Process() { return gProcess.Get(); }

std::atomic<unsigned> gWaitTransBytes{2000};
std::atomic<unsigned> gWaitMissed{100};

uint32_t* Field(RovIdoPerfInstanceData* instance, size_t offset) {
  return reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(instance) + offset);
}

void AddToProcess(size_t offset, int64_t delta) {
  ProcessPerf& p = Process();
  clBlocker hold(&p.lock);
  if (p.instance) RovIdoPerfAdd(Field(p.instance, offset), delta);
}

void AddCount(size_t offset, int delta) {
  // Object counts change on any thread: one atomic step, the instance pointer read under the lock.
  AddToProcess(offset, delta);
}

std::string AddressText(const sRTPAddrInfo* a) {
  if (!a) return "";
  char text[80];
  char* t = RtpAddrToString(a, true, text, sizeof text);
  if (!t) return "";
  std::string out = t;
  if (t != text) FreeIpString(t);
  if (out.size() > 66) out.resize(66);
  return out;
}
}  // namespace

bool RtpPerfProcessStart() {
  ProcessPerf& p = Process();
  clBlocker hold(&p.lock);
  if (p.instance || !p.publisher.Initialize()) return false;
  char name[32];
  std::snprintf(name, sizeof name, "PID:%d", static_cast<int>(getpid()));
  p.instance = p.publisher.CreateInstance(0, name);
  if (!p.instance) p.publisher.UnInitialize();
  return p.instance != nullptr;
}

void RtpPerfProcessStop() {
  ProcessPerf& p = Process();
  clBlocker hold(&p.lock);
  if (!p.instance) return;
  if (p.publisher.ReleaseInstance(p.instance)) {
    p.instance = nullptr;
    p.publisher.UnInitialize();
  }
}

void RtpPerfRelease() { gProcess.Release(); }

RovIdoPerfInstanceData* RtpPerfProcessInstance() {
  ProcessPerf& p = Process();
  clBlocker hold(&p.lock);
  return p.instance;
}

void RtpPerfAddStreams(int delta) { AddCount(offsetof(RovIdoPerfInstanceData, Streams), delta); }
void RtpPerfAddConnections(int delta) { AddCount(offsetof(RovIdoPerfInstanceData, Connections), delta); }
void RtpPerfAddSessions(int delta) { AddCount(offsetof(RovIdoPerfInstanceData, Sessions), delta); }

unsigned RtpPerfWaitTransBytes() { return gWaitTransBytes.load(); }
void RtpPerfSetWaitTransBytes(unsigned bytes) { gWaitTransBytes.store(bytes); }
unsigned RtpPerfWaitMissedRtpPckts() { return gWaitMissed.load(); }
void RtpPerfSetWaitMissedRtpPckts(unsigned packets) { gWaitMissed.store(packets); }

std::string RtpPerfStreamName(int direction, const sRTPAddrInfo* remote, const sRTPAddrInfo* local) {
  std::string name = direction == 1 ? "I " : "O ";
  std::string r = AddressText(remote), l = AddressText(local);
  if (!r.empty()) name += "R=" + r + " ";
  if (!l.empty()) name += "L=" + l;
  return name;
}

bool clRtpStreamPerf::Start(int direction, const sRTPAddrInfo* remote, const sRTPAddrInfo* local) {
  clBlocker hold(&lock_);
  if (instance_ || !publisher_.Initialize()) return false;
  instance_ = publisher_.CreateInstance(0, RtpPerfStreamName(direction, remote, local));
  if (!instance_) publisher_.UnInitialize();
  return instance_ != nullptr;
}

void clRtpStreamPerf::Stop() {
  clBlocker hold(&lock_);
  if (instance_ && publisher_.ReleaseInstance(instance_)) {
    instance_ = nullptr;
    publisher_.UnInitialize();
  }
}

void clRtpStreamPerf::AddBandwidth(size_t field, int delta) {
  {
    clBlocker hold(&lock_);
    if (instance_) {
      RovIdoPerfAdd(Field(instance_, field), delta);
      RovIdoPerfAdd(&instance_->BandwidthAll, delta);
    }
  }
  AddToProcess(field, delta);
  AddToProcess(offsetof(RovIdoPerfInstanceData, BandwidthAll), delta);
}

void clRtpStreamPerf::AddBandwidthIn(int bytesPerSecond) {
  AddBandwidth(offsetof(RovIdoPerfInstanceData, BandwidthIn), bytesPerSecond);
}

void clRtpStreamPerf::AddBandwidthOut(int bytesPerSecond) {
  AddBandwidth(offsetof(RovIdoPerfInstanceData, BandwidthOut), bytesPerSecond);
}

void clRtpStreamPerf::PublishBytes(bool receiving, uint32_t bytes) {
  size_t field = receiving ? offsetof(RovIdoPerfInstanceData, BytesRcvd) : offsetof(RovIdoPerfInstanceData, BytesSend);
  {
    clBlocker hold(&lock_);
    if (instance_) RovIdoPerfAdd(Field(instance_, field), bytes);
  }
  AddToProcess(field, bytes);
}

void clRtpStreamPerf::SetStreamMissed(uint32_t packets) {
  clBlocker hold(&lock_);
  if (instance_) RovIdoPerfSet(&instance_->RtpPacketsMissed, packets);
}

void clRtpStreamPerf::AddProcessMissed(uint32_t packets) {
  AddToProcess(offsetof(RovIdoPerfInstanceData, RtpPacketsMissed), packets);
}

void RtpStreamCounting::CountTransferredBytes(clRtpStreamPerf* perf, bool receiving, uint32_t n) {
  bytes_ += n;
  uint64_t pending = bytes_ - publishedBytes_;
  if (pending >= RtpPerfWaitTransBytes()) {
    if (perf) perf->PublishBytes(receiving, static_cast<uint32_t>(pending));
    publishedBytes_ = bytes_;
  }
}

// A stream's own instance is one word under its own lock: it shows the
// count a reader compares with the stream's (a step of a hundred hid every
// loss of a call that lost fewer). The step still spares the process's
// shared lock.
void RtpStreamCounting::CountMissedPacket(clRtpStreamPerf* perf) {
  ++missed_;
  if (perf) perf->SetStreamMissed(static_cast<uint32_t>(missed_));
  const uint64_t pending = missed_ - publishedMissed_;
  if (pending >= RtpPerfWaitMissedRtpPckts()) {
    if (perf) perf->AddProcessMissed(static_cast<uint32_t>(pending));
    publishedMissed_ = missed_;
  }
}

void RtpStreamCounting::FlushMissed(clRtpStreamPerf* perf) {
  const uint64_t pending = missed_ - publishedMissed_;
  if (pending == 0) return;
  if (perf) perf->AddProcessMissed(static_cast<uint32_t>(pending));
  publishedMissed_ = missed_;
}
