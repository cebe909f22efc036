#pragma once
// A unit's network device (KvTdiIn<n>, KvTdiOut<n>): stream starts and stops
// run on the device's own worker in arrival order; silence and
// port-unreachable settings apply at once.
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "platform/kernel/Device.h"
#include "wavedrv/media/KestravUnit.h"

namespace halvo::wavedrv {

class TdiDevice : public kernel::Device {
 public:
  explicit TdiDevice(KestravUnit& unit);
  ~TdiDevice() override;
  TdiDevice(const TdiDevice&) = delete;
  TdiDevice& operator=(const TdiDevice&) = delete;

  NTSTATUS DeviceControl(const kernel::IrpPtr& irp) override;
  // Ends the worker after the requests already posted; later ones fail.
  void StopWorker();

 private:
  void Post(const kernel::IrpPtr& irp);
  void WorkerMain();
  void RunStart(const kernel::IrpPtr& irp);

  KestravUnit& unit_;
  std::mutex lock_;
  std::condition_variable posted_;
  std::deque<kernel::IrpPtr> requests_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace halvo::wavedrv
