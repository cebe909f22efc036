#pragma once
// Carries out halvo-tapi commands against a host and writes one JSON object
// for every command result and for every completion, event, device and
// breach the host's journal records.
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include <nlohmann/json.hpp>

#include "platform/tapi/host/Host.h"
#include "tools/halvo-tapi/CommandLine.h"
#include "tools/halvo-tapi/SettingsFields.h"

namespace halvo::tapitool {

class Session {
 public:
  using Output = std::function<void(const nlohmann::ordered_json&)>;

  // verbose: also the host's calls of exports and its notes.
  Session(tapi::Host& host, Output output, bool verbose);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // Carries out one command; false once the session should end (quit).
  bool Run(const Command& command);
  // Carries out one input line.
  bool RunLine(const std::string& line);

  // For the secret files of config-set (tests replace it).
  void SetSecretReader(SecretReader reader) { readSecret_ = std::move(reader); }

  // The instance suffix of the provider loaded ("001"), whose settings tell why a start failed.
  void SetInstance(std::string instance) { instance_ = std::move(instance); }

  // The file the provider's event-log reports are copied to (HALVO_EVENTLOG_FILE).
  void SetEventLogFile(std::string path) { eventLogFile_ = std::move(path); }

  // How often init and wait-lines tell of their progress (0: never); a second unless set.
  void SetProgressInterval(std::chrono::milliseconds interval) { progressInterval_ = interval; }

  // The commands with a line of help each, for --help.
  static std::string CommandHelp();

 private:
  nlohmann::ordered_json Init();
  // Why a start brought no devices: the provider's result, the initialisation
  // error value it wrote, and what to check.
  nlohmann::ordered_json Diagnosis(const tapi::InitResult& result);
  // The texts of the event-log reports copied since the last look.
  nlohmann::ordered_json EventLogReports();
  // Tells, as a line of its own, when the lines go out of service together
  // (the link to the server is lost) and when they are back.
  void NoteLineService(const tapi::JournalEntry& entry);
  // Whether the open lines or phones tell that the link is down.
  bool LinkDown();
  // Whether a line or phone is open (only those tell of the link).
  bool AnyDeviceOpen() const;
  // A failed result or completion while the link is down says so; with nothing
  // open, a refusal as out of service says what may be the cause.
  void NoteLinkDown(nlohmann::ordered_json* result);
  nlohmann::ordered_json Devices();
  nlohmann::ordered_json ConfigGet();
  nlohmann::ordered_json ConfigSet(const Command& command);
  nlohmann::ordered_json Wait(const Command& command);
  nlohmann::ordered_json Sleep(const Command& command);
  nlohmann::ordered_json Shutdown();
  nlohmann::ordered_json LineCommand(const Command& command);
  nlohmann::ordered_json CallCommand(const Command& command);
  nlohmann::ordered_json CallStatus(tapi::CallId call);
  nlohmann::ordered_json Calls();
  nlohmann::ordered_json WaitState(const Command& command);
  nlohmann::ordered_json WaitLines(const Command& command);
  nlohmann::ordered_json RefuseNewCalls(const Command& command);
  nlohmann::ordered_json PhonesOpen();
  nlohmann::ordered_json PhoneCommand(const Command& command);
  nlohmann::ordered_json PhoneCaps(DWORD phone);
  nlohmann::ordered_json PhoneStatus(DWORD phone);
  nlohmann::ordered_json Quit();
  // LineInfoCommands.cpp: linecaps, addresscaps, linestatus, addressstatus and
  // callinfo; negotiate-ext; each device with its lines and phone.
  nlohmann::ordered_json LineStruct(const Command& command);
  nlohmann::ordered_json NegotiateExt(const Command& command);
  nlohmann::ordered_json DeviceMap();
  // The line feature commands (FeatureCommands.cpp) and their help lines.
  nlohmann::ordered_json FeatureCommand(const Command& command);
  static std::string FeatureHelp();
  // ConferenceCommands.cpp: conference, prepare-add, add-to-conference,
  // remove-from-conference, setup-transfer, complete-transfer and join.
  nlohmann::ordered_json ConferenceCommand(const Command& command);
  // A failure of the command itself: what failed and what to check.
  void Error(const std::string& command, const std::string& text, const std::string& check);
  // A command not given in its form: what was wrong; help lists the forms.
  void UsageError(const std::string& command, const std::string& text);
  // One progress object: how long the command has run and the devices the host holds so far.
  void Progress(const char* command, std::chrono::milliseconds elapsed);
  // The settings record the provider answers with, or an error result.
  bool FetchSettings(std::vector<uint8_t>* record, nlohmann::ordered_json* failure);

  tapi::Host& host_;
  Output output_;
  bool verbose_;
  SecretReader readSecret_ = ReadSecretFile;
  // Where the next wait for each event starts, so that each wait takes a new one.
  std::map<std::string, uint64_t> waitFrom_;
  std::chrono::milliseconds progressInterval_{1000};
  std::string instance_ = "001";
  std::string eventLogFile_;
  size_t eventLogSeen_ = 0;  // bytes of the file read already
  std::mutex serviceLock_;
  std::set<DWORD> outOfService_;  // lines whose last LINE_LINEDEVSTATE was OUTOFSERVICE
  std::set<DWORD> suspended_;     // phones whose last PHONE_STATE was SUSPEND
};

// A journal entry as the JSON object halvo-tapi prints; null for entries it does not print.
nlohmann::ordered_json EntryJson(const tapi::JournalEntry& entry, bool verbose);

}  // namespace halvo::tapitool
