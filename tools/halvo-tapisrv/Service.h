#pragma once
// The telephony service: one host per provider on the provider list, each
// loaded and started at the service's start and shut down at its end. Device
// ids are numbered across providers in list order, as the service does.
#include <memory>
#include <vector>

#include "platform/tapi/host/Host.h"
#include "tools/halvo-tapisrv/ServiceStatus.h"

namespace halvo::tapisrv {

class Service {
 public:
  explicit Service(size_t journalCapacity) : journalCapacity_(journalCapacity) {}
  ~Service();

  // Loads and starts every listed provider; one that fails is noted in the
  // status and the others run on. False when the list cannot be read.
  bool Start();
  // Shuts the providers down and unloads them, the last started first.
  void Stop();
  // The status now (journal counts refreshed).
  ServiceStatus Status(const std::string& state) const;

 private:
  struct Running {
    ProviderStatus status;
    std::unique_ptr<tapi::Host> host;
  };
  size_t journalCapacity_;
  std::vector<Running> providers_;
};

}  // namespace halvo::tapisrv
