// halvo-cti-client: runs the CTI session against a Parlow server and prints
// what happens: connect states, the provider open, heartbeats and every
// queued event, until interrupted; a refusal that retrying cannot mend (a
// wrong login, a user without CTI rights) ends it with status 1.
#include <arpa/inet.h>
#include <pthread.h>
#include <netdb.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include "platform/base/Utf.h"
#include "platform/cli/CommandLineFault.h"
#include "platform/memory/SecureWipe.h"
#include "platform/sync/Event.h"
#include "platform/sync/Wait.h"
#include "provider/cti/session/queue/ApiQueue.h"
#include "provider/cti/session/threads/CtiHeartbeat.h"
#include "provider/cti/session/CtiInterface.h"
#include "provider/cti/session/queue/InternalItems.h"
#include "provider/cti/session/JyrHelperBase.h"
#include "provider/foundation/CtiErrorToString.h"
#include "provider/foundation/InitErrorCodes.h"

namespace {

// Turns the command line into a session and reports on it from several threads. main checks the
// options, fills a ClientProvider, creates the CTI interface through it and then polls its states
// and heartbeat counters, while the session calls back into the provider for servers, login,
// failures and events. Events pass through the provider's queue to a consumer thread, which prints
// them and starts the reconnect after a lost link. g_stop is set by the thread that waits for
// signals and g_refused by a failure callback; either one ends the polling loop. Signals must be
// blocked before the first thread starts, and the watcher joined before the provider is deleted.
std::atomic<bool> g_stop{false};
// Set when the server refused the session for good: the client ends with 1.
std::atomic<bool> g_refused{false};
constexpr const char* kUsageLine = "usage: halvo-cti-client --primary HOST[:PORT] [options]";

// What to check for a start failure, in this program's own options.
std::string CheckFor(DWORD code) {
  // The top bit only marks a failure as temporary, so it is masked off: 0x80000007 gets the same
  // advice as 7.
  switch (code & 0x7FFFFFFF) {
    case 1: return "the server's CTI service";
    case 2:
      return "--primary and --backup, that the server runs and listens on port 2748 (2749 with --tls); the "
             "client retries every --retry milliseconds";
    case 5: return "--sync-timeout and the server's load";
    case 7: return "--user and the password (--password-file or --password-env)";
    case 11: return "--tls, the client certificate in --cert-dir (--key-pass-file) and the trusted certificates in --trust-dir";
    case 13: return "--tls and the port of --primary: secure mode uses port 2749, plain 2748";
    case 17: return "the client certificate in --cert-dir: enrol a new one";
    case 3:
    case 4:
    case 6:
    case 15: return "the server's CTI service; the client retries by itself";
    case 8:
    case 9:
    case 10:
    case 14: return DescribeInitErrorCode(code).check;
    default: return "the server's CTI service and its log";
  }
}

// A refusal that retrying cannot mend: a wrong login, a user without the
// rights, versions or security settings that do not agree.
bool RefusedForGood(DWORD code) {
  // A code with the top bit set is left to the retry: 0x80000007 gives false here, while a plain 7
  // gives true and ends the client through g_refused.
  if ((code & 0x80000000) != 0) return false;  // temporary
  switch (code) {
    case 7: case 8: case 10: case 11: case 13: case 14: case 17: return true;
    // Codes that are not listed, such as 2 or one this program does not know, count as worth
    // retrying.
    default: return false;
  }
}

// Held for a whole line, because main, the consumer thread and the provider's callbacks all print
// through Say.
std::mutex g_out;
void Say(const std::string& line) {
  std::lock_guard<std::mutex> lock(g_out);
  std::printf("%s\n", line.c_str());
  // Into a pipe, stdout is buffered in blocks; without the flush a reader would see the lines late
  // or only at exit.
  std::fflush(stdout);
}

// The defaults in this text are written by hand. They repeat the initial values in main (ipv4, 30,
// 15000, 10000) and the port choice there, so a change has to be made in both places.
void Usage() {
  std::puts(
      "usage: halvo-cti-client --primary HOST[:PORT] [options]\n"
      "Opens a CTI session with a Parlow server and prints the connect states,\n"
      "the provider open, heartbeats and every queued event until Ctrl-C.\n"
      "\n"
      "  --primary HOST[:PORT]  primary server; IPv6 as [ADDR]:PORT (port 2748, 2749 with --tls)\n"
      "  --backup HOST[:PORT]   backup server\n"
      "  --prefer ipv4|ipv6|both  address family preference (ipv4)\n"
      "  --user NAME            login user\n"
      "  --password-file F      password: the first line of F\n"
      "  --password-env VAR     password: the value of an environment variable\n"
      "  --tls                  connect under TLS\n"
      "  --cert-dir D           directory of JYRClient.cer (DER) and JYRClient.pem\n"
      "  --trust-dir D          directory of trusted server certificates (hashed names)\n"
      "  --key-pass-file F      pass phrase of JYRClient.pem (first line of F)\n"
      "  --app-id TEXT          application id sent in the provider open\n"
      "  --heartbeat S          heartbeat interval asked for (30)\n"
      "  --sync-timeout MS      synchronous request time-out (15000)\n"
      "  --retry MS             reconnect retry interval (10000)\n"
      "  --help                 this text\n"
      "The password is never taken from the command line. Without a server it says so and retries every\n"
      "--retry milliseconds until interrupted. Exit status: 0 after Ctrl-C; 1 when the session cannot be set\n"
      "up or the server refuses it for good (a wrong login, a user without CTI rights); 2 for a bad option\n"
      "or a server name that cannot be resolved.");
}

// Callers rely on this not returning: they go on to use a path, number or file handle without a
// second check.
[[noreturn]] void Refuse(const std::string& text) { halvo::cli::RefuseCommandLine(kUsageLine, text); }

// A path that must name a readable file (folder: a readable folder).
void CheckPath(const std::string& option, const std::string& path, bool folder) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) Refuse(option + " " + path + ": " + std::strerror(errno));
  // stat follows symbolic links, so a link to a regular file passes. A device or a named pipe does
  // not, even where a file is wanted.
  if (folder ? !S_ISDIR(st.st_mode) : !S_ISREG(st.st_mode)) {
    Refuse(option + " " + path + ": not a " + (folder ? "folder" : "file"));
  }
  // A folder also needs search permission (X_OK), without which the files inside it could not be
  // opened.
  if (::access(path.c_str(), R_OK | (folder ? X_OK : 0)) != 0) Refuse(option + " " + path + ": " + std::strerror(errno));
}

// A whole decimal number from 1 to max.
DWORD Number(const std::string& option, const std::string& text, DWORD max) {
  char* end = nullptr;
  errno = 0;
  // strtoull would skip leading spaces and accept a sign, turning "-1" into a huge value, so the
  // first character must be a digit. Otherwise end stays null, and the test below refuses the
  // text.
  const unsigned long long v = text.empty() || text[0] < '0' || text[0] > '9' ? 0 : std::strtoull(text.c_str(), &end, 10);
  // *end catches trailing text as in "27x", errno catches a value too big for strtoull, and v < 1
  // refuses 0.
  if (end == nullptr || *end != 0 || errno != 0 || v < 1 || v > max) {
    Refuse(option + " takes a number from 1 to " + std::to_string(max) + ", not \"" + text + "\"");
  }
  return DWORD(v);
}

std::string FirstLine(const std::string& option, const char* path) {
  CheckPath(option, path, false);
  FILE* f = std::fopen(path, "r");
  if (!f) Refuse(option + " " + path + ": " + std::strerror(errno));
  // At most 511 characters of the line are taken, since fgets keeps one place for the terminator.
  char line[512] = {};
  if (!std::fgets(line, sizeof line, f)) line[0] = 0;
  std::fclose(f);
  std::string s(line);
  // The stack copy of the secret is cleared as soon as the string holds it. The returned string is
  // the caller's to wipe.
  halvo::SecureWipe(line, sizeof line);
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  // A line holding only its line end counts as empty too, because the line end has been stripped
  // by now.
  if (s.empty()) Refuse(option + " " + path + ": its first line is empty");
  return s;
}

// Parses HOST[:PORT] or [IPV6]:PORT into a server record (both families
// when a name resolves to both).
bool ParseServer(const std::string& text, uint16_t defaultPort, ParlowAddressInfo* out) {
  std::string host = text;
  uint16_t port = defaultPort;
  // Brackets keep the colons of an IPv6 address apart from the port: "[::1]:2749" gives host "::1"
  // and port 2749, and "[::1]" alone keeps the default port.
  if (!text.empty() && text[0] == '[') {
    size_t close = text.find(']');
    if (close == std::string::npos) return false;
    host = text.substr(1, close - 1);
    if (close + 1 < text.size()) {
      if (text[close + 1] != ':') return false;
      port = uint16_t(Number("the port of " + text, text.substr(close + 2), 65535));
    }
  } else if (std::count(text.begin(), text.end(), ':') == 1) {
    // Exactly one colon means HOST:PORT. Text with more, such as "::1", is a bare IPv6 address and
    // is kept whole with the default port.
    size_t colon = text.find(':');
    host = text.substr(0, colon);
    port = uint16_t(Number("the port of " + text, text.substr(colon + 1), 65535));
  }
  if (host.empty()) return false;
  // The family stays unspecified so that both IPv4 and IPv6 answers come back; naming the socket
  // type avoids one entry per type for the same address.
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* list = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &list) != 0) return false;
  for (addrinfo* a = list; a; a = a->ai_next) {
    // The first address of each family wins, as its state is then 1 and later ones are passed
    // over. This relies on the caller handing in a zeroed record.
    if (a->ai_family == AF_INET && out->ipv4State == 0) {
      out->ipv4State = 1;
      // The address is kept in network byte order as the resolver gives it, while the port is
      // stored in host order.
      out->ipv4Address = reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr.s_addr;
      out->ipv4Port = port;
    } else if (a->ai_family == AF_INET6 && out->ipv6State == 0) {
      out->ipv6State = 1;
      std::memcpy(out->ipv6Address, &reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr, 16);
      out->ipv6Port = port;
    }
  }
  freeaddrinfo(list);
  return out->ipv4State == 1 || out->ipv6State == 1;
}

// Answers the session's callbacks from the settings main puts into its public fields. Those fields
// have no lock, so they must be filled before CreateCtiInterface is called.
class ClientProvider : public CJYRHelperBase {
 public:
  ParlowAddressInfo servers[2];
  int32_t preference = 0;
  std::u16string user;
  std::string password;

  ClientProvider() {
    std::strncpy(m_ProviderName, "HalvoCtiClient", sizeof m_ProviderName - 1);
    // Started in the constructor body, when the queue and m_Stop already exist, because Consume
    // uses both at once. The interface does not exist yet, which is why Consume tests
    // GetCtiInterface for null.
    m_Consumer = std::thread([this] { Consume(); });
  }
  ~ClientProvider() override {
    // The consumer has to be joined before the interface is deleted, since it may be inside
    // StartReconnectProcess. Setting the event spares it the rest of its 200 ms wait.
    m_Stop = true;
    SetEvent(m_Queue.GetWakeUpEvent());
    m_Consumer.join();
    // Deleted while the queue and the password still exist, because the session's callbacks use
    // them. Items queued up to this point, after the consumer has gone, are freed by the loop that
    // follows.
    DeleteCtiInterface();
    while (!m_Queue.IsEmpty()) delete m_Queue.RemoveHead();
    halvo::SecureWipe(password.data(), password.size());
  }

  // Only queues the item, so the calling thread does not wait for printing or a reconnect. Whoever
  // takes the item off the queue deletes it: Consume, or the destructor for leftovers.
  void ProcessEvent(CTapiApiObject* item) override { m_Queue.AddTail(item); }

  // Hands over both records even without a backup; the second is then all zero, with neither
  // address state set.
  int ReadParlowLocation(ParlowAddressInfo out[kMaxParlowServers], int32_t* pref) override {
    out[0] = servers[0];
    out[1] = servers[1];
    *pref = preference;
    return 0;
  }

  // On entry *length is the room in pw, on return the number of bytes written. The name is
  // terminated with a zero, the password is not, and either is cut if it does not fit.
  int ReadUserNamePassword(char16_t* name, BYTE* pw, DWORD* length) override {
    if (user.empty()) return -1;
    size_t n = std::min(user.size(), kUserNameChars - 1);
    std::memcpy(name, user.data(), n * sizeof(char16_t));
    name[n] = 0;
    size_t p = std::min<size_t>(password.size(), *length);
    std::memcpy(pw, password.data(), p);
    *length = DWORD(p);
    return 0;
  }

  void SetTSPInitErrorCode(DWORD code) override {
    if (code == 0) return;
    const InitErrorMeaning meaning = DescribeInitErrorCode(code);
    // An interrupt's own stop is no refusal.
    const bool forGood = !g_stop && RefusedForGood(code);
    // Printed before g_refused is set, so the reason is out before main can leave its loop and
    // print "closing".
    Say(std::string("failed: ") + meaning.name + " (0x" + Hex(code) + "); check " + CheckFor(code) +
        (forGood ? "; not retrying" : ""));
    if (forGood) g_refused = true;
  }
  // A refusal the session does not expect to go away by retrying; it still
  // reconnects as its rules say, and the connect states that follow tell.
  void SetTSPLogEventMsg(DWORD number) override {
    Say(std::string("provider open refused: ") + DescribeInitErrorCode(number).name + " (failure number " +
        std::to_string(number) + ")");
  }

  static std::string Hex(DWORD v) {
    // Eight digits and the terminator fit easily; 7 becomes "00000007".
    char b[16];
    std::snprintf(b, sizeof b, "%08X", v);
    return b;
  }

 private:
  // The queue's trace table leaves the session's own items unnamed; a person
  // watching the client gets a plain description of those instead.
  static std::string EventLabel(int32_t id) {
    switch (id) {
      case kApiInternalLostConnectionEvent: return "(link lost)";
      case kApiInternalLinkInServiceEvent: return "(link in service)";
      case kApiInternalDuplicateCertificateEvent: return "(duplicate certificate reported)";
      default: return CTapiApiQueue::GetApiIdName(DWORD(id));
    }
  }

  void Consume() {
    // Remembers a duplicate certificate report until the next lost link, where it selects the
    // other pair of reconnect arguments. It is then cleared, so one report affects one reconnect.
    bool duplicateCertificate = false;
    while (!m_Stop) {
      // The wait is limited to 200 ms so that m_Stop is looked at regularly even when no event
      // comes.
      WaitForSingleObject(m_Queue.GetWakeUpEvent(), 200);
      // One wake-up may stand for several items, so the queue is emptied before the next wait.
      while (!m_Queue.IsEmpty()) {
        CTapiApiObject* item = m_Queue.RemoveHead();
        int32_t id = item->GetApiID();
        Say("event " + std::to_string(id) + " " + EventLabel(id));
        if (id == kApiInternalDuplicateCertificateEvent) duplicateCertificate = true;
        // During shutdown a lost link is expected and must not start a new connection.
        if (id == kApiInternalLostConnectionEvent && GetCtiInterface() && !m_Stop) {
          Say("link lost, reconnecting");
          GetCtiInterface()->StartReconnectProcess(duplicateCertificate ? 2 : 1, duplicateCertificate ? -1 : 0);
          duplicateCertificate = false;
        }
        delete item;
      }
    }
  }

  CTapiApiQueue m_Queue;
  std::atomic<bool> m_Stop{false};
  std::thread m_Consumer;
};

}  // namespace

int main(int argc, char** argv) {
  std::string primary, backup, prefer = "ipv4", user, passwordFile, passwordEnv, certDir, trustDir, keyPassFile;
  std::string appId = "HalvoCtiClient";
  bool tls = false;
  DWORD heartbeat = 30, syncTimeout = 15000, retry = 10000;
  // The options that take a value, by the setting they fill.
  const std::pair<const char*, std::string*> textOptions[] = {
      {"--primary", &primary},   {"--backup", &backup},
      {"--prefer", &prefer},     {"--user", &user},
      {"--password-file", &passwordFile}, {"--password-env", &passwordEnv},
      {"--cert-dir", &certDir},  {"--trust-dir", &trustDir},
      {"--key-pass-file", &keyPassFile},  {"--app-id", &appId}};
  const std::pair<const char*, DWORD*> numberOptions[] = {
      {"--heartbeat", &heartbeat}, {"--sync-timeout", &syncTimeout}, {"--retry", &retry}};
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Advances i past the value, so the loop does not read it as an option. The value is taken as
    // it is, even if it begins with "--".
    auto next = [&]() -> std::string {
      if (i + 1 >= argc) Refuse(a + " needs a value");
      return argv[++i];
    };
    auto named = [&a](const auto& option) { return a == option.first; };
    const auto* text = std::find_if(std::begin(textOptions), std::end(textOptions), named);
    const auto* number = std::find_if(std::begin(numberOptions), std::end(numberOptions), named);
    // Acts as soon as it is reached, so help needs none of the required options; a bad option
    // before it is still refused first.
    if (a == "--help" || a == "-h") {
      Usage();
      return 0;
    } else if (a == "--password") {
      Refuse("a password is not taken from the command line; use --password-file or --password-env");
    } else if (a == "--tls") {
      tls = true;
    } else if (text != std::end(textOptions)) {
      *text->second = next();
    } else if (number != std::end(numberOptions)) {
      *number->second = Number(a, next(), a == "--heartbeat" ? 3600 : 3600000);
    } else {
      Refuse("unknown option " + a + " (--help lists them)");
    }
  }
  if (primary.empty()) Refuse("--primary HOST[:PORT] is needed: the server to connect to");
  if (prefer != "ipv4" && prefer != "ipv6" && prefer != "both") Refuse("--prefer takes ipv4, ipv6 or both, not \"" + prefer + "\"");
  if (user.empty()) Refuse("--user NAME is needed: the server opens the provider for a user");
  // Equal means both were given or neither was; just one source is accepted.
  if (passwordFile.empty() == passwordEnv.empty()) Refuse("give the password once: --password-file F or --password-env VAR");
  if (!passwordEnv.empty() && std::getenv(passwordEnv.c_str()) == nullptr) {
    Refuse("--password-env: the environment variable " + passwordEnv + " is not set");
  }
  if (tls) {
    if (certDir.empty() || trustDir.empty()) Refuse("--tls needs --cert-dir D (the client certificate) and --trust-dir D");
    CheckPath("--cert-dir", certDir, true);
    CheckPath("--trust-dir", trustDir, true);
  } else if (!certDir.empty() || !trustDir.empty() || !keyPassFile.empty()) {
    Refuse("--cert-dir, --trust-dir and --key-pass-file are for --tls");
  }
  if (!keyPassFile.empty()) CheckPath("--key-pass-file", keyPassFile, false);
  // Interrupts are taken by a thread of their own (sigwait), which may then
  // stop the session: a signal handler could only set a flag, and the first
  // connection would wait out its time-out before anyone read it.
  sigset_t interrupts;
  sigemptyset(&interrupts);
  sigaddset(&interrupts, SIGINT);
  sigaddset(&interrupts, SIGTERM);
  // Threads inherit this mask, so it is set before the provider starts its consumer. A signal that
  // arrives before the watcher runs stays pending, and sigwait then takes it.
  pthread_sigmask(SIG_BLOCK, &interrupts, nullptr);
  // Writing to a connection the server has closed then returns an error instead of ending the
  // process.
  std::signal(SIGPIPE, SIG_IGN);

  // The servers are checked before anything starts.
  ParlowAddressInfo servers[2] = {};
  uint16_t defaultPort = tls ? 2749 : 2748;
  if (!ParseServer(primary, defaultPort, &servers[0])) Refuse("cannot resolve --primary " + primary);
  if (!backup.empty() && !ParseServer(backup, defaultPort, &servers[1])) Refuse("cannot resolve --backup " + backup);
  auto* provider = new ClientProvider();
  provider->servers[0] = servers[0];
  provider->servers[1] = servers[1];
  provider->preference = prefer == "ipv6" ? 1 : prefer == "both" ? 2 : 0;
  provider->user = halvo::Utf8ToUtf16(user);
  if (!passwordFile.empty()) provider->password = FirstLine("--password-file", passwordFile.c_str());
  if (!passwordEnv.empty()) {
    const char* v = std::getenv(passwordEnv.c_str());
    provider->password = v ? v : "";
  }
  std::string keyPass = keyPassFile.empty() ? std::string() : FirstLine("--key-pass-file", keyPassFile.c_str());

  // The second time-out is derived from the first: the default 15000 gives 30000, and the largest
  // accepted value, 3600000, gives 7200000, well within a DWORD.
  DWORD r = provider->CreateCtiInterface(0, appId.c_str(), syncTimeout, syncTimeout * 2, retry, heartbeat, 24, 0, tls,
                                         trustDir.c_str(), certDir.c_str(), keyPass.empty() ? nullptr : keyPass.c_str());
  // Done before the result is looked at, so the pass phrase is cleared on failure as well.
  halvo::SecureWipe(keyPass.data(), keyPass.size());
  if (r != 0) {
    std::fprintf(stderr, "halvo-cti-client: cannot create the CTI interface (0x%08X); check --cert-dir, "
                         "--trust-dir and --key-pass-file with --tls\n", r);
    delete provider;
    return 1;
  }
  CCtiInterface* cti = provider->GetCtiInterface();
  // Uses main's signal set by reference and the provider's interface, so it must be joined while
  // both still exist.
  std::thread interruptWatcher([&interrupts, cti] {
    int signal = 0;
    sigwait(&interrupts, &signal);
    // Set before Stop, so that a failure code reported because of the stop is not taken for a
    // refusal in SetTSPInitErrorCode.
    g_stop = true;
    cti->Stop();
  });
  Say("connecting");
  int first = cti->ctiConnect();
  Say(first == 1 ? "first connection made"
                 : "first connection failed; the client retries every " + std::to_string(retry) +
                       " ms (check --primary and that the server runs)");

  // Starting values that differ from the usual states make the first pass print both. The loop
  // compares snapshots taken 100 ms apart, so a state that comes and goes between two of them is
  // not shown.
  int32_t lastState = -1, lastTsp = -1;
  DWORD lastSent = 0, lastReceived = 0;
  while (!g_stop && !g_refused) {
    int32_t state = provider->GetTspConnectState();
    int32_t tsp = provider->GetTspState();
    if (state != lastState) {
      Say(std::string("connect state ") + std::to_string(state) + " " + TspConnectStateName(state));
      if (state == TspConnectState_TspInitialized) {
        char version[256];
        cti->GetVormelVersion(version, sizeof version);
        Say(std::string("provider open succeeded; server version \"") + version + "\", provider id " +
            std::to_string(provider->GetVMAssignedProviderId()));
      } else if (const DWORD open = provider->GetProviderOpenResult(); open != 0) {
        Say("provider open result 0x" + ClientProvider::Hex(open) + " " + CtiErrorToString(open));
      }
      lastState = state;
    }
    if (tsp != lastTsp) {
      Say(tsp == TSP_STATE_IN_SERVICE ? "in service" : "out of service");
      lastTsp = tsp;
    }
    // There may be no heartbeat object yet. Several beats between two passes give one line with
    // the newest count.
    if (CCtiHeartbeat* hb = cti->GetHeartbeat()) {
      DWORD sent = hb->SentCount(), received = hb->ServerHeartbeatCount();
      if (sent != lastSent) Say("heartbeat sent (" + std::to_string(sent) + ")");
      if (received != lastReceived) Say("heartbeat received (" + std::to_string(received) + ")");
      lastSent = sent;
      lastReceived = received;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  // Reached without g_stop only after a refusal. The signal is blocked in the watcher, so its
  // sigwait returns and Stop runs just as after Ctrl-C.
  if (!g_stop) pthread_kill(interruptWatcher.native_handle(), SIGTERM);  // ends the watcher, which stops the session
  interruptWatcher.join();
  Say("closing");
  delete provider;
  // g_stop is true by now in either case, since the watcher sets it, so only g_refused tells the
  // two endings apart.
  return g_refused ? 1 : 0;
}
