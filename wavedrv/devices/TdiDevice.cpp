/*
 * Handles stream requests in two ways: silence and ICMP settings go straight to the unit within
 * the call, while starts and stops are queued and answered with STATUS_PENDING. One worker thread
 * takes the queue from the front and completes each request with the unit's result. lock_ guards
 * the queue and the stopping flag, and posted_ wakes the worker when either changes.
 */
#include "wavedrv/devices/TdiDevice.h"

#include <algorithm>
#include <cstring>

#include "wavedrv/contract/ControlCodes.h"
#include "wavedrv/media/Formats.h"

namespace halvo::wavedrv {

TdiDevice::TdiDevice(KestravUnit& unit) : unit_(unit) { worker_ = std::thread([this] { WorkerMain(); }); }

TdiDevice::~TdiDevice() { StopWorker(); }

void TdiDevice::StopWorker() {
  {
    std::lock_guard guard(lock_);
    // Set under the lock, so the worker cannot miss it between testing its wait condition and
    // going to sleep.
    stopping_ = true;
  }
  posted_.notify_all();
  if (worker_.joinable()) worker_.join();
}

NTSTATUS TdiDevice::DeviceControl(const kernel::IrpPtr& irp) {
  const ControlCodeRule* rule = FindControlCode(irp->Code());
  if (rule == nullptr || rule->device == DeviceKind::Control) return STATUS_INVALID_PARAMETER;
  if (irp->Input().size() < rule->minimumInput) return STATUS_INVALID_PARAMETER;
  switch (irp->Code()) {
    case IOCTL_KV_TDI_START: {
      const auto block = DecodeStartBlock(irp->Input().data(), irp->Input().size());
      if (const NTSTATUS status = SoundQueryFormat(block->format); !NT_SUCCESS(status)) return status;
      // The worker may complete the request before this call returns. After StopWorker, Post
      // completes it with STATUS_CANCELLED instead, and the caller still sees pending here.
      Post(irp);
      return STATUS_PENDING;
    }
    case IOCTL_KV_TDI_STOP: Post(irp); return STATUS_PENDING;
    case IOCTL_KV_TDI_SILENCE_DETECT:
      unit_.SetSilenceDetect(*DecodeSilenceRequest(irp->Input().data(), irp->Input().size()));
      return STATUS_SUCCESS;
    case IOCTL_KV_TDI_ICMP_DETECT:
      unit_.SetIcmpDetect(*DecodeIcmpRequest(irp->Input().data(), irp->Input().size()));
      return STATUS_SUCCESS;
  }
  return STATUS_INVALID_PARAMETER;
}

void TdiDevice::Post(const kernel::IrpPtr& irp) {
  {
    std::lock_guard guard(lock_);
    if (!stopping_) {
      requests_.push_back(irp);
      posted_.notify_one();
      return;
    }
  }
  irp->Complete(STATUS_CANCELLED);
}

void TdiDevice::WorkerMain() {
  for (;;) {
    kernel::IrpPtr irp;
    {
      std::unique_lock guard(lock_);
      posted_.wait(guard, [&] { return stopping_ || !requests_.empty(); });
      // An empty queue here means stopping_ is set; requests posted before the stop have been run
      // by then.
      if (requests_.empty()) return;
      irp = requests_.front();
      requests_.pop_front();
    }
    if (irp->Code() == IOCTL_KV_TDI_START) {
      RunStart(irp);
    } else if (irp->Code() == IOCTL_KV_TDI_STOP) {
      irp->Complete(unit_.StopStream());
    } else {
      irp->Complete(STATUS_INVALID_PARAMETER);
    }
  }
}

void TdiDevice::RunStart(const kernel::IrpPtr& irp) {
  auto& in = irp->Input();
  auto block = DecodeStartBlock(in.data(), in.size());
  uint16_t chosen = 0;
  const NTSTATUS status = unit_.StartStream(*block, &chosen);
  if (block->localPort == 0) {
    // The block comes back with the chosen port in its first word.
    WriteLe32(in.data(), chosen);
    auto& out = irp->Output();
    // With 100 bytes in and room for 100, 84 go back; with room for 40, only 40.
    const size_t n = std::min({kStartBlockReturnMax, out.size(), in.size()});
    std::memcpy(out.data(), in.data(), n);
    irp->information = static_cast<uint32_t>(n);
  }
  irp->Complete(status);
}

}  // namespace halvo::wavedrv
