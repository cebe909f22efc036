/*
 * Puts one input and one output KestravUnit on a shared DriverContext and drives them directly,
 * with no host in between. A request is built as an Irp and handed to a unit; when the unit does
 * not keep it pending, the fixture completes it, so either way the reply lands in RecordingChannel
 * under the request's id. Datagrams go to RecordingPorts and stay there until Take. A test moves
 * time by advancing the clock, usually through Periods, and both units run on that one clock.
 */
#pragma once
// Units of the driver on the test clock, with sockets replaced by a
// recorder: what was sent, what each request completed with.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "platform/kernel/Irp.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/timers/TestClock.h"
#include "wavedrv/media/Formats.h"
#include "wavedrv/media/KestravUnit.h"
#include "wavedrv/media/WaveCodes.h"

namespace halvo::wavedrv::testing {

struct Datagram {
  std::vector<uint8_t> bytes;
  sockaddr_in to;
};

class RecordingPorts : public UdpPorts {
 public:
  // A port in busy is refused even to a shared bind. Among bound endpoints, shared lets two hold
  // the same port. The local address plays no part.
  NTSTATUS Bind(TdiXfer* endpoint, uint16_t port, uint32_t, bool shared) override {
    std::lock_guard guard(lock);
    if (busy.count(port) != 0) return STATUS_ADDRESS_ALREADY_EXISTS;
    for (auto& [e, p] : bound)
      if (p == port && !shared) return STATUS_ADDRESS_ALREADY_EXISTS;
    bound[endpoint] = port;
    return STATUS_SUCCESS;
  }
  void Unbind(TdiXfer* endpoint) override {
    std::lock_guard guard(lock);
    bound.erase(endpoint);
  }
  // The bytes are copied because TdiXfer puts its buffer back on the free list as soon as Send
  // returns.
  bool Send(TdiXfer*, const uint8_t* data, size_t length, const sockaddr_in& to) override {
    std::lock_guard guard(lock);
    sent.push_back({std::vector<uint8_t>(data, data + length), to});
    return true;
  }
  void SetDscp(TdiXfer* endpoint, uint32_t value) override {
    std::lock_guard guard(lock);
    dscp[endpoint] = value;
  }
  // Leaves the list empty, so the next call gives just what was sent in between. Tests also call
  // it to discard earlier packets.
  std::vector<Datagram> Take() {
    std::lock_guard guard(lock);
    return std::exchange(sent, {});
  }

  std::mutex lock;
  std::set<uint16_t> busy;  // ports the system holds
  std::map<TdiXfer*, uint16_t> bound;
  std::map<TdiXfer*, uint32_t> dscp;
  std::vector<Datagram> sent;
};

struct Completed {
  NTSTATUS status;
  uint32_t information;
  std::vector<uint8_t> data;
};

class RecordingChannel : public kernel::ReplyChannel {
 public:
  void Send(const kernel::ReplyHeader& header, const uint8_t* data, size_t length) override {
    std::lock_guard guard(lock);
    done[header.id] = {header.status, header.information, std::vector<uint8_t>(data, data + length)};
  }
  bool Has(uint32_t id) {
    std::lock_guard guard(lock);
    return done.count(id) != 0;
  }
  // Throws std::out_of_range when the request has not completed; ask Has first where it may still
  // be pending.
  Completed Get(uint32_t id) {
    std::lock_guard guard(lock);
    return done.at(id);
  }
  std::mutex lock;
  std::map<uint32_t, Completed> done;
};

// The byte rates fix the sizes the tests expect. 20 ms is 320 bytes at 16000 a second for tag 1,
// 20 bytes (two 10-byte blocks) for 0x133, and 160 bytes for the one-byte-per-sample default.
inline WAVEFORMATEX FormatOf(WORD tag) {
  switch (tag) {
    case 1: return {1, 1, 8000, 16000, 2, 16, 0};
    case 0x133: return {0x133, 1, 8000, 1000, 10, 0, 0};
    default: return {tag, 1, 8000, 8000, 1, 8, 0};
  }
}

// Ports stay in host order while the address is in network order, the same convention as
// TdiXfer::OpenAddress.
inline UdpAddr Block(WORD netTag, uint32_t ms, uint16_t localPort = 20000, uint16_t remotePort = 40000) {
  UdpAddr b;
  b.localPort = localPort;
  b.remotePort = remotePort;
  b.remoteAddress = htonl(INADDR_LOOPBACK);
  b.packetMs = ms;
  b.format = FormatOf(netTag);
  return b;
}

inline sockaddr_in Loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

class UnitTest : public halvo::testing::FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    clock_ = std::make_unique<timers::TestClock>();
    context_ = std::make_unique<DriverContext>(ports_);
    receive_ = std::make_unique<KestravUnit>(*context_, 0, 0);
    send_ = std::make_unique<KestravUnit>(*context_, 0, 1);
  }
  // The units go before the context they were built on, and the clock goes after both.
  void TearDown() override {
    receive_.reset();
    send_.reset();
    context_.reset();
    clock_.reset();
    FreshRootTest::TearDown();
  }

  std::shared_ptr<kernel::FileObject> File(uint32_t access = kernel::FILE_READ_DATA | kernel::FILE_WRITE_DATA,
                                           uint32_t share = kernel::FILE_SHARE_READ | kernel::FILE_SHARE_WRITE) {
    auto f = std::make_shared<kernel::FileObject>();
    f->access = access;
    f->shareAccess = share;
    f->serial = ++serial_;
    return f;
  }
  // Ids count up from 1 within a test, so completions in the shared channel do not overwrite one
  // another.
  kernel::IrpPtr MakeIrp(const std::shared_ptr<kernel::FileObject>& file, kernel::RequestKind kind, uint32_t code,
                         std::vector<uint8_t> input, uint32_t outputLength) {
    return std::make_shared<kernel::Irp>(file, kind, code, std::move(input), outputLength, channel_, ++id_);
  }
  // Runs a control code the way the host does; its completion.
  Completed Control(KestravUnit& unit, const std::shared_ptr<kernel::FileObject>& file, uint32_t code,
                    std::vector<uint8_t> input, uint32_t outputLength = 0) {
    auto irp = MakeIrp(file, kernel::RequestKind::DeviceControl, code, std::move(input), outputLength);
    const NTSTATUS status = unit.DeviceControl(irp);
    // Any status but STATUS_PENDING leaves completion to the caller. A request the unit keeps
    // pending must have completed by the next line, or Get throws.
    if (status != STATUS_PENDING) irp->Complete(status);
    return channel_->Get(irp->Id());
  }
  NTSTATUS SetFormat(KestravUnit& unit, const std::shared_ptr<kernel::FileObject>& file, WORD tag) {
    const WAVEFORMATEX f = FormatOf(tag);
    // The fields take 2+2+4+4+2+2+2 = 18 bytes; padding after them, if any, is not sent.
    std::vector<uint8_t> in(18);
    std::memcpy(in.data(), &f, 18);
    return Control(unit, file, IOCTL_WAVE_SET_FORMAT, in).status;
  }
  NTSTATUS SetState(KestravUnit& unit, const std::shared_ptr<kernel::FileObject>& file, uint32_t state) {
    std::vector<uint8_t> in(4);
    WriteLe32(in.data(), state);
    return Control(unit, file, IOCTL_WAVE_SET_STATE, in).status;
  }
  // Queues a play (output unit) or record (input unit) buffer; its request id.
  uint32_t Queue(KestravUnit& unit, const std::shared_ptr<kernel::FileObject>& file, std::vector<uint8_t> data,
                 uint32_t recordLength = 0) {
    const bool write = unit.SendUnit();
    auto irp = MakeIrp(file, write ? kernel::RequestKind::Write : kernel::RequestKind::Read, 0,
                       write ? std::move(data) : std::vector<uint8_t>{}, write ? 0 : recordLength);
    // Kept so that a test can cancel the request or read its progress while it is pending. The
    // next Queue replaces it, so copy it first if both are needed.
    lastIrp_ = irp;
    const NTSTATUS status = unit.QueueBuffer(irp);
    if (status != STATUS_PENDING) irp->Complete(status);
    return irp->Id();
  }
  // Moves the clock tick by tick until the unit has run count more packet periods.
  void Periods(KestravUnit& unit, int count) {
    const uint64_t target = unit.PeriodsRun() + static_cast<uint64_t>(count);
    // The guard ends the loop after 100000 ticks if the unit's periods do not advance, so the test
    // fails on its expectations instead of hanging.
    for (int guard = 0; unit.PeriodsRun() < target && guard < 100000; ++guard) clock_->Advance(kClockTickMs);
  }
  void DrainStatus() {
    // The loop ends when the queue is empty, so it relies on ReadStatus taking a record off with
    // every call.
    uint8_t record[kWaveStatusRecordSize];
    while (context_->statusQueue.Queued() > 0) context_->statusQueue.ReadStatus(record);
  }

  std::unique_ptr<timers::TestClock> clock_;
  RecordingPorts ports_;
  std::unique_ptr<DriverContext> context_;
  std::unique_ptr<KestravUnit> receive_;
  std::unique_ptr<KestravUnit> send_;
  std::shared_ptr<RecordingChannel> channel_ = std::make_shared<RecordingChannel>();
  kernel::IrpPtr lastIrp_;
  uint64_t serial_ = 0;
  uint32_t id_ = 0;
};

}  // namespace halvo::wavedrv::testing
