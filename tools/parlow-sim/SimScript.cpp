#include "tools/parlow-sim/SimScript.h"

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"

namespace parlowsim {

namespace {

bool ToNumber(const std::string& s, uint32_t* out) {
  if (s.empty()) return false;
  char* end = nullptr;
  unsigned long v = std::strtoul(s.c_str(), &end, 0);
  if (*end != 0 || v > 0xFFFFFFFFul) return false;
  *out = uint32_t(v);
  return true;
}

std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

}  // namespace

bool SimScript::Parse(const std::string& text, std::string* error) {
  m_steps.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  std::unique_ptr<MessageBuilder> building;
  uint32_t fixedEnd = 0;
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    m_steps.clear();
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#') continue;
    std::string a, b, c;
    if (cmd == "wait-open") {
      m_steps.push_back({ScriptStep::Kind::WaitOpen, 0, {}});
    } else if (cmd == "sleep") {
      uint32_t ms = 0;
      if (!(in >> a) || !ToNumber(a, &ms)) return fail("sleep needs milliseconds");
      m_steps.push_back({ScriptStep::Kind::Sleep, ms, {}});
    } else if (cmd == "event") {
      uint32_t pdu = 0;
      if (!(in >> a >> b) || !ToNumber(a, &pdu) || !ToNumber(b, &fixedEnd) || fixedEnd < kHeaderSize ||
          fixedEnd > 16384) {
        return fail("event needs a message number and the end of its fixed part");
      }
      building = std::make_unique<MessageBuilder>(pdu, fixedEnd - kHeaderSize);
    } else if (cmd == "send") {
      if (!building) return fail("send without event");
      m_steps.push_back({ScriptStep::Kind::Send, 0, building->Finish()});
      building.reset();
    } else {
      if (!building) return fail(cmd + " outside an event");
      uint32_t offset = 0;
      if (!(in >> a) || !ToNumber(a, &offset) || offset < kHeaderSize || offset + 4 > fixedEnd) {
        return fail(cmd + " needs an offset inside the fixed part");
      }
      if (cmd == "word") {
        uint32_t v = 0;
        if (!(in >> b) || !ToNumber(b, &v)) return fail("word needs a value");
        building->Word(offset, v);
      } else if (cmd == "handle") {
        uint32_t v1 = 0, v2 = 0;
        if (!(in >> b >> c) || !ToNumber(b, &v1) || !ToNumber(c, &v2) || offset + 8 > fixedEnd) {
          return fail("handle needs two words inside the fixed part");
        }
        building->Word(offset, v1).Word(offset + 4, v2);
      } else if (cmd == "string") {
        building->String(offset, Rest(in));
      } else if (cmd == "wide") {
        std::string t = Rest(in);
        building->WideString(offset, std::u16string(t.begin(), t.end()));
      } else if (cmd == "bytes") {
        std::string hex;
        in >> hex;
        if (hex.size() % 2) return fail("bytes needs pairs of hex digits");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2) {
          uint32_t v = 0;
          if (!ToNumber("0x" + hex.substr(i, 2), &v)) return fail("bytes needs hex digits");
          bytes.push_back(uint8_t(v));
        }
        building->Bytes(offset, bytes);
      } else {
        return fail("unknown command " + cmd);
      }
    }
  }
  if (building) return fail("event without send");
  return true;
}

bool SimScript::LoadFile(const std::string& path, std::string* error) {
  std::ifstream f(path);
  if (!f) {
    if (error) *error = "cannot read " + path;
    return false;
  }
  std::stringstream all;
  all << f.rdbuf();
  return Parse(all.str(), error);
}

void SimScript::Run(ParlowSimServer& server, const std::atomic<bool>& stop) const {
  for (const ScriptStep& s : m_steps) {
    if (stop) return;
    switch (s.kind) {
      case ScriptStep::Kind::WaitOpen:
        while (!stop && !server.WaitFor([&] { return server.OpensCompleted() > 0; }, std::chrono::milliseconds(100))) {
        }
        break;
      case ScriptStep::Kind::Sleep: {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(s.value);
        while (!stop && std::chrono::steady_clock::now() < end) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        break;
      }
      case ScriptStep::Kind::Send:
        server.SendToAll(s.message);
        break;
    }
  }
}

}  // namespace parlowsim
