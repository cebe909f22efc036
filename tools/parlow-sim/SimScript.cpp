/*
 * Turns script text into a list of steps and plays them against a running simulator server.
 * Parsing goes line by line: whole-line switch, device and line event commands are tried first,
 * then the words handled here, and the lines from event to send are gathered in one message
 * builder that becomes a single step. Run then walks the list in order on the calling thread and
 * passes each step to the server, the switch or the population. Parsing has to come before Run,
 * and a parse that fails leaves the list empty.
 */
#include "tools/parlow-sim/SimScript.h"

#include <sys/stat.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>

#include "tools/parlow-sim/LineEvents.h"
#include "tools/parlow-sim/ParlowSimServer.h"
#include "tools/parlow-sim/SimFrames.h"
#include "tools/parlow-sim/SimPopulation.h"
#include "tools/parlow-sim/switch/SimSwitch.h"
#include "tools/parlow-sim/switch/SwitchText.h"

namespace parlowsim {

namespace {

// The stream stands just behind the offset here, so only the one separating space is dropped.
// Further spaces and any double quotes stay in the text: "string 40  x" with two spaces yields "
// x".
std::string Rest(std::istringstream& in) {
  std::string rest;
  std::getline(in, rest);
  if (!rest.empty() && rest[0] == ' ') rest.erase(0, 1);
  return rest;
}

ScriptStep Step(ScriptStep::Kind kind, uint32_t value = 0) {
  ScriptStep step;
  step.kind = kind;
  step.value = value;
  return step;
}

}  // namespace

std::string WithoutComment(const std::string& line) {
  // Each quote flips the state, so after an unpaired quote the rest of the line counts as quoted
  // and no '#' there starts a comment.
  bool quoted = false;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '"') quoted = !quoted;
    const bool wordStart = i == 0 || line[i - 1] == ' ' || line[i - 1] == '\t';
    if (!quoted && line[i] == '#' && wordStart) {
      // The blanks before the comment go too, so "sleep 5  # pause" becomes "sleep 5". Without a
      // comment the line keeps its trailing blanks.
      size_t end = i;
      while (end > 0 && (line[end - 1] == ' ' || line[end - 1] == '\t')) --end;
      return line.substr(0, end);
    }
  }
  return line;
}

bool SimScript::Parse(const std::string& text, std::string* error) {
  m_steps.clear();
  std::istringstream lines(text);
  std::string line;
  int number = 0;
  // Non-null exactly while an event is being built; the checks below use it to tell whether a
  // command is allowed. fixedEnd has meaning only during that time.
  std::unique_ptr<MessageBuilder> building;
  uint32_t fixedEnd = 0;
  // Clears the steps already gathered, so a script with an error in its last line runs none of its
  // commands. The line number is read at the moment of failure.
  auto fail = [&](const std::string& why) {
    if (error) *error = "line " + std::to_string(number) + ": " + why;
    m_steps.clear();
    return false;
  };
  while (std::getline(lines, line)) {
    ++number;
    // Lines ending in CR LF leave the CR behind after getline; it would otherwise become part of a
    // string's text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    line = WithoutComment(line);
    std::istringstream in(line);
    std::string cmd;
    if (!(in >> cmd) || cmd[0] == '#') continue;
    std::string a, b, c;
    if (IsSwitchCommand(line)) {
      if (building) return fail(cmd + " inside an event");
      ScriptStep step = Step(ScriptStep::Kind::Switch);
      std::string why;
      if (!ParseSwitchCommand(line, &step.command, &why)) return fail(why);
      m_steps.push_back(std::move(step));
    } else if (IsDeviceEventCommand(line)) {
      if (building) return fail(cmd + " inside an event");
      ScriptStep step = Step(ScriptStep::Kind::DeviceEvent);
      std::string why;
      if (!ParseDeviceEventCommand(line, &step.deviceEvent, &why)) return fail(why);
      m_steps.push_back(std::move(step));
    } else if (IsLineEventCommand(line)) {
      if (building) return fail(cmd + " inside an event");
      ScriptStep step = Step(ScriptStep::Kind::LineEvent);
      std::string why;
      if (!ParseLineEventCommand(line, &step.lineEvent, &why)) return fail(why);
      m_steps.push_back(std::move(step));
    } else if (cmd == "wait-line") {
      ScriptStep step = Step(ScriptStep::Kind::WaitLine);
      if (building || !(in >> step.number) || !IsDialable(step.number)) return fail("wait-line needs a line number");
      m_steps.push_back(std::move(step));
    } else if (cmd == "drop-link") {
      if (building) return fail("drop-link inside an event");
      m_steps.push_back(Step(ScriptStep::Kind::DropLink));
    } else if (cmd == "wait-open") {
      m_steps.push_back(Step(ScriptStep::Kind::WaitOpen));
    } else if (cmd == "sleep") {
      uint32_t ms = 0;
      if (!(in >> a) || !ParseNumber(a, &ms)) return fail("sleep needs milliseconds");
      m_steps.push_back(Step(ScriptStep::Kind::Sleep, ms));
    } else if (cmd == "event") {
      uint32_t pdu = 0;
      if (!(in >> a >> b) || !ParseNumber(a, &pdu) || !ParseNumber(b, &fixedEnd) || fixedEnd < kHeaderSize ||
          fixedEnd > 16384) {
        return fail("event needs a message number and the end of its fixed part");
      }
      // The script counts the fixed part's end from the start of the message, the builder from
      // behind the header. An end equal to kHeaderSize gives an empty fixed part that no field
      // fits into.
      building = std::make_unique<MessageBuilder>(pdu, fixedEnd - kHeaderSize);
    } else if (cmd == "send") {
      if (!building) return fail("send without event");
      ScriptStep step = Step(ScriptStep::Kind::Send);
      // The step takes its place in the order at the send line, not at the event line.
      step.message = building->Finish();
      m_steps.push_back(std::move(step));
      building.reset();
    } else {
      if (!building) return fail(cmd + " outside an event");
      uint32_t offset = 0;
      // The descriptor or word the command writes lies whole in the fixed part.
      const uint64_t width = cmd == "handle" || cmd == "string" || cmd == "bytes" ? 8 : cmd == "wide" ? 16 : 4;
      // The sum is made in 64 bits because offset 0xFFFFFFFC plus 4 would wrap to 0 in 32 bits and
      // pass. An unknown command is checked as if it were 4 bytes wide, so without a valid offset
      // it gets this message instead of the one at the end.
      if (!(in >> a) || !ParseNumber(a, &offset) || offset < kHeaderSize || uint64_t(offset) + width > fixedEnd) {
        return fail(cmd + " needs an offset inside the fixed part");
      }
      if (cmd == "word") {
        uint32_t v = 0;
        if (!(in >> b) || !ParseNumber(b, &v)) return fail("word needs a value");
        building->Word(offset, v);
      } else if (cmd == "handle") {
        uint32_t v1 = 0, v2 = 0;
        if (!(in >> b >> c) || !ParseNumber(b, &v1) || !ParseNumber(c, &v2)) {
          return fail("handle needs two words inside the fixed part");
        }
        building->Word(offset, v1).Word(offset + 4, v2);
      } else if (cmd == "string") {
        building->String(offset, Rest(in));
      } else if (cmd == "wide") {
        std::string t = Rest(in);
        // Each byte becomes one 16-bit unit with no decoding, which suits ASCII: "AB" gives 0x41
        // and 0x42.
        building->WideString(offset, std::u16string(t.begin(), t.end()));
      } else if (cmd == "bytes") {
        std::string hex;
        in >> hex;
        // No digits at all passes this test and adds an empty block; "0a1f" gives the two bytes
        // 0x0a and 0x1f.
        if (hex.size() % 2) return fail("bytes needs pairs of hex digits");
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < hex.size(); i += 2) {
          uint32_t v = 0;
          if (!ParseNumber("0x" + hex.substr(i, 2), &v)) return fail("bytes needs hex digits");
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

// A file that can't be opened leaves the steps of an earlier parse in place, since only Parse
// clears them.
bool SimScript::LoadFile(const std::string& path, std::string* error) {
  struct stat st {};
  // Checked before opening because on some platforms a directory opens as a stream and would then
  // read as an empty script. errno is used only when stat itself failed.
  const bool found = ::stat(path.c_str(), &st) == 0;
  if (!found || !S_ISREG(st.st_mode)) {
    if (error) *error = "--script " + path + ": " + (found ? "not a file" : std::strerror(errno));
    return false;
  }
  std::ifstream f(path);
  if (!f) {
    if (error) *error = "--script " + path + ": " + std::strerror(errno);
    return false;
  }
  std::stringstream all;
  all << f.rdbuf();
  return Parse(all.str(), error);
}

void SimScript::Run(ParlowSimServer& server, const std::atomic<bool>& stop, SimSwitch* sw,
                    SimPopulation* population) const {
  for (const ScriptStep& s : m_steps) {
    if (stop) return;
    switch (s.kind) {
      case ScriptStep::Kind::WaitOpen:
        // Waits in slices of 100 ms so that stop is noticed. The test is a count above zero, so an
        // open completed before this step satisfies it at once.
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
      case ScriptStep::Kind::DropLink:
        server.DropAll();
        break;
      case ScriptStep::Kind::WaitLine:
        while (sw && !stop &&
               !server.WaitFor([&] { return sw->IsLineOpen(s.number); }, std::chrono::milliseconds(100))) {
        }
        break;
      case ScriptStep::Kind::DeviceEvent: {
        // Apply returns true for a setting, which is then done and sends nothing; only an event
        // goes on to become a message.
        if (!population || population->Apply(s.deviceEvent)) break;
        const auto message = population->MakeEvent(s.deviceEvent);
        if (message) {
          server.SendToAll(*message);
        } else {
          std::fprintf(stderr, "parlow-sim: script: no device %s to tell of\n", s.deviceEvent.device.c_str());
        }
        break;
      }
      case ScriptStep::Kind::LineEvent: {
        std::string error;
        if (!SendLineEvent(server, sw, population, s.lineEvent, &error)) {
          std::fprintf(stderr, "parlow-sim: script: %s %s: %s\n", EventNameOf(s.lineEvent), s.lineEvent.target.c_str(),
                       error.c_str());
        }
        break;
      }
      case ScriptStep::Kind::Switch: {
        std::string error;
        if (sw && !sw->Execute(s.command, &error)) std::fprintf(stderr, "parlow-sim: script: %s\n", error.c_str());
        break;
      }
    }
  }
}

}  // namespace parlowsim
