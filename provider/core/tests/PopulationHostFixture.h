#pragma once
// A provider library started through the host against the simulator's
// population of devices and lines (no switch, the real clock): what the
// phone and capability tests share. The tear-down is the end-to-end
// harness's: every test ends with the journal holding no breach.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/tapi/VarStruct.h"
#include "platform/tapi/host/ExportTable.h"
#include "platform/tapi/host/Host.h"
#include "platform/tapi/host/HostTesting.h"
#include "provider/core/tests/SwitchHostHarness.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/SimScript.h"

namespace provider_host_test {

// Devices of one line each.
inline parlowsim::PopulationConfig PhonesOfOneLine(uint32_t devices) {
  parlowsim::PopulationConfig c;
  c.devices = devices;
  c.linesPerDevice = 1;
  return c;
}

class PopulationHost : public SwitchHost {
 protected:
  // Starts the simulator with the population and the provider through the host.
  void Start(const parlowsim::PopulationConfig& config, const char* rootName) {
    root_ = UseFreshRoot(rootName);
    ASSERT_FALSE(root_.empty());
    address_ = FreshLoopbackAddress();
    population_ = std::make_unique<parlowsim::SimPopulation>(config);
    sim_ = std::make_unique<parlowsim::ParlowSimServer>();
    ASSERT_TRUE(sim_->Start(address_, kParlowPort, Credentials())) << sim_->LastError();
    sim_->SetRequestHandler([this](const auto& m, auto* out) { return population_->Handle(m, out); });
    halvo::tapi::Host::IgnoreCurrentThreads();
    host_ = std::make_unique<halvo::tapi::Host>();
    ASSERT_TRUE(host_->Load(HALVO_TSP_PATH));
    ASSERT_EQ(Configure(*host_, address_), 0);
    init_ = host_->Init();
    ASSERT_EQ(init_.result, 0) << init_.failedExport;
  }

  // Runs simulator script lines (device events and the like) to their end.
  void RunScript(const std::string& text) {
    parlowsim::SimScript script;
    std::string error;
    ASSERT_TRUE(script.Parse(text, &error)) << error;
    std::atomic<bool> stop{false};
    script.Run(*sim_, stop, nullptr, population_.get());
  }

  // A structure of size bytes (dwTotalSize set) filled by the call, with
  // guard bytes behind it that must stay untouched; the bytes come back.
  struct Filled {
    LONG result = -1;
    std::vector<uint8_t> bytes;
    bool guardIntact = true;
    DWORD Word(size_t offset) const {
      DWORD w = 0;
      if (offset + sizeof w <= bytes.size()) std::memcpy(&w, bytes.data() + offset, sizeof w);
      return w;
    }
    // The UTF-16 text of a size/offset pair at the given field offsets.
    std::u16string Text16(size_t sizeField, size_t offsetField) const {
      const DWORD size = Word(sizeField), offset = Word(offsetField);
      if (size < 2 || uint64_t(offset) + size > bytes.size()) return {};
      std::u16string t(size / 2 - 1, u'\0');
      std::memcpy(t.data(), bytes.data() + offset, t.size() * 2);
      return t;
    }
  };
  Filled Fill(const char* exportName, DWORD size, const std::function<LONG(const halvo::tapi::TspiTable&, void*)>& call) {
    constexpr size_t kGuard = 64;
    std::vector<uint8_t> buffer(size + kGuard, 0xA5);
    std::fill(buffer.begin(), buffer.begin() + size, 0);
    if (size >= sizeof(DWORD)) std::memcpy(buffer.data(), &size, sizeof size);
    Filled f;
    f.result = host_->CallSync(exportName, [&](const halvo::tapi::TspiTable& t) { return call(t, buffer.data()); });
    for (size_t i = size; i < buffer.size(); ++i) f.guardIntact = f.guardIntact && buffer[i] == 0xA5;
    f.bytes.assign(buffer.begin(), buffer.begin() + size);
    return f;
  }

  halvo::tapi::InitResult init_;
};

// A structure read from the bytes a request filled (zeros past their end).
template <class T>
T As(const std::vector<uint8_t>& bytes) {
  T t{};
  std::memcpy(&t, bytes.data(), std::min(bytes.size(), sizeof t));
  return t;
}

// A text as the UTF-16 the structures carry.
inline std::u16string U16(const std::string& s) { return std::u16string(s.begin(), s.end()); }

}  // namespace provider_host_test
