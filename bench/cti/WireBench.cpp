// Encode and decode cost of representative CTI messages, each against a
// plain copy of the same number of bytes.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "provider/cti/wire/JyrFraming.h"
#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"

namespace {
// Builds sample messages byte by byte, then times decoding and encoding them beside plain memory
// copies. The received samples start as little-endian 32-bit words, with text appended behind the
// fixed part. Once the full size is known, the word at byte 0 gets the size less 8, and the word
// at byte 28 gets the size of what follows the fixed part. Each sample goes through one of two
// shared loops, one decoding and one copying, while a separate benchmark alternates both within a
// run. The outgoing messages are rebuilt from empty in every iteration.
std::vector<BYTE> Words(std::initializer_list<uint32_t> words) {
  std::vector<BYTE> out;
  for (uint32_t w : words)
    for (int i = 0; i < 4; ++i) out.push_back(BYTE(w >> (8 * i)));
  return out;
}

// The closing zero is part of the length the descriptors state, so "12.5(1)" takes 8 bytes.
void Append(std::vector<BYTE>& out, const std::string& text) {
  out.insert(out.end(), text.begin(), text.end());
  out.push_back(0);
}

// Received messages.
std::vector<BYTE> OpenResponse() {
  // Twenty words make an 80-byte fixed part. The offset and length pairs 80/12, 92/8 and 100/27
  // describe the three strings appended below in that order, so changing a string means changing
  // its length and each later offset.
  auto m = Words({0, 0, 0xFFFFDDDD, 0x000C0000, 4, 32, 48, 0, 5, 0, 80, 12, 30, 60, 0, 92, 8, 100, 27, 42});
  Append(m, "Parlow 12.5");
  Append(m, "12.5(1)");
  Append(m, "https://cluster/plugin.exe");
  const uint32_t total = static_cast<uint32_t>(m.size());
  // Here the total is 127 bytes, which gives 119 for the first word and 47 (12 + 8 + 27) for the
  // variable part.
  const uint32_t len = total - 8, var = total - 80;
  std::memcpy(&m[0], &len, 4);
  std::memcpy(&m[28], &var, 4);
  return m;
}

std::vector<BYTE> OpenCompleted() {
  // The fixed part is 24 words, or 96 bytes. The text takes 12 bytes at 96, which puts the name at
  // 108 with 20 bytes for 10 characters.
  auto m = Words({0, 0, 0xFFFFDDDD, 0x000C0000, 126, 32, 64, 0, 0, 3, 96, 12, 30, 60, 0, 0, 0xFFFFFFFF, 9, 46, 1,
                  108, 20, 10, 2});
  Append(m, "Parlow 12.5");
  // Each character becomes two bytes, low byte first, which holds for ASCII text only. No
  // terminator follows, in keeping with the stated 20 bytes.
  for (char c : std::string("operator01")) { m.push_back(BYTE(c)); m.push_back(0); }
  const uint32_t total = static_cast<uint32_t>(m.size());
  const uint32_t len = total - 8, var = total - 96;
  std::memcpy(&m[0], &len, 4);
  std::memcpy(&m[28], &var, 4);
  return m;
}

std::vector<BYTE> Failure(size_t textSize) {
  // The 48-byte fixed part ends with the text's offset, 48, and its length including the zero. For
  // 4000 characters that length is 4001 and the whole message is 4049 bytes.
  auto m = Words({0, 0, 0xFFFFDDDD, 0x000C0000, 0, 32, 16, 0, 9, 0x8CCC0012, 48, uint32_t(textSize + 1)});
  Append(m, std::string(textSize, 'e'));
  const uint32_t total = static_cast<uint32_t>(m.size());
  const uint32_t len = total - 8, var = total - 48;
  std::memcpy(&m[0], &len, 4);
  std::memcpy(&m[28], &var, 4);
  return m;
}

// A call-state event (85) as a cluster sends it: the 464-byte fixed part,
// with parties present when `parties` (strings, a Unicode name and DN records
// in the variable part), else every item absent.
std::vector<BYTE> CallState(bool parties) {
  std::vector<BYTE> m(464, 0);
  // Indexes the vector afresh on each call, so it stays valid after appended text has moved the
  // storage. The four bytes at pos must already exist.
  auto put = [&m](size_t pos, uint32_t v) { std::memcpy(&m[pos], &v, 4); };
  put(8, 0xFFFFDDDD);
  put(12, 0x000C0000);
  put(16, 85);
  put(20, 32);
  put(24, 464 - 32);
  put(32, 1);
  put(36, 0x11);
  put(40, 0x22);
  put(44, 0x33);
  put(48, 4);
  put(76, 1);
  if (parties) {
    auto text = [&](size_t desc, const std::string& t) {
      // The offset has to be taken before the text is appended. The first string lands at 464 with
      // length 11, so the second starts at 475.
      put(desc, uint32_t(m.size()));
      put(desc + 4, uint32_t(t.size() + 1));
      m.insert(m.end(), t.begin(), t.end());
      m.push_back(0);
    };
    text(80, "4085551234");
    text(88, "Alice Example");
    text(96, "4085559876");
    text(104, "Bob Example");
    text(144, "SEP001122334455");
    text(176, "4085551234");
    text(184, "4085559876");
    while (m.size() % 4) m.push_back(0);
    // The strings end at 550 and the padding brings the name to 552. It is described by its
    // offset, its 28 bytes and its 14 characters, the last two both counting the terminator.
    const std::u16string name = u"Alice Example";
    put(240, uint32_t(m.size()));
    put(244, uint32_t(2 * (name.size() + 1)));
    put(248, uint32_t(name.size() + 1));
    put(252, 2);
    for (char16_t c : name) {
      m.push_back(BYTE(c));
      m.push_back(BYTE(c >> 8));
    }
    m.push_back(0);
    m.push_back(0);
  }
  // Written last because both sizes depend on everything appended. With parties the message is 580
  // bytes, giving 572 here and 116 below, padding included; without them the values are 456 and 0.
  put(0, uint32_t(m.size() - 8));
  put(28, uint32_t(m.size() - 464));
  return m;
}

void Decode(benchmark::State& state, const std::vector<BYTE>& raw) {
  // Allocated once outside the loop, so neither this nor the building of the sample is timed.
  std::vector<BYTE> parsed(JYR_PARSED_BUFFER_SIZE);
  for (auto _ : state) {
    DWORD r = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size());
    benchmark::DoNotOptimize(r);
    // Makes the compiler treat the parsed buffer as read, so the writes to it can't be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(raw.size()));
  state.counters["bytes"] = double(raw.size());
}

void Copy(benchmark::State& state, size_t size) {
  // The destination has the same size as the decoder's output buffer. The copy doesn't check
  // bounds, so size must not exceed JYR_PARSED_BUFFER_SIZE.
  std::vector<BYTE> from(size, 0x5A), to(JYR_PARSED_BUFFER_SIZE);
  for (auto _ : state) {
    benchmark::DoNotOptimize(from.data());
    std::memcpy(to.data(), from.data(), size);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(size));
  state.counters["bytes"] = double(size);
}

void BM_Decode_ProviderOpenResponse(benchmark::State& s) { Decode(s, OpenResponse()); }
void BM_Copy_ProviderOpenResponse(benchmark::State& s) { Copy(s, OpenResponse().size()); }
void BM_Decode_ProviderOpenCompletedEvent(benchmark::State& s) { Decode(s, OpenCompleted()); }
void BM_Copy_ProviderOpenCompletedEvent(benchmark::State& s) { Copy(s, OpenCompleted().size()); }
void BM_Decode_FailureResponse4K(benchmark::State& s) { Decode(s, Failure(4000)); }
void BM_Copy_FailureResponse4K(benchmark::State& s) { Copy(s, Failure(4000).size()); }
void BM_Decode_CallStateEvent(benchmark::State& s) { Decode(s, CallState(false)); }
void BM_Copy_CallStateEvent(benchmark::State& s) { Copy(s, CallState(false).size()); }
void BM_Decode_CallStateEventWithParties(benchmark::State& s) { Decode(s, CallState(true)); }
void BM_Copy_CallStateEventWithParties(benchmark::State& s) { Copy(s, CallState(true).size()); }

// Decode and copy of the same call-state event in alternating batches of one
// run, with the ratio of the two (the copy is the floor).
void BM_CallStateDecodeToCopyRatio(benchmark::State& state) {
  using Clock = std::chrono::steady_clock;
  const std::vector<BYTE> raw = CallState(state.range(0) != 0);
  std::vector<BYTE> parsed(JYR_PARSED_BUFFER_SIZE), to(JYR_PARSED_BUFFER_SIZE);
  // The clock is read three times per round, so a batch spreads that cost over 2000 calls.
  constexpr int kBatch = 2000;
  Clock::duration decode{}, copy{};
  int64_t rounds = 0;
  for (auto _ : state) {
    auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      DWORD r = jyrGetMessage(nullptr, raw.data(), raw.size(), parsed.data(), parsed.size());
      benchmark::DoNotOptimize(r);
      benchmark::ClobberMemory();
    }
    auto t1 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      benchmark::DoNotOptimize(raw.data());
      std::memcpy(to.data(), raw.data(), raw.size());
      benchmark::ClobberMemory();
    }
    auto t2 = Clock::now();
    decode += t1 - t0;
    copy += t2 - t1;
    rounds += kBatch;
  }
  // The mean per message comes from these sums, since the library's own time for an iteration
  // covers both batches.
  const double decodeNs = std::chrono::duration<double, std::nano>(decode).count() / double(rounds);
  const double copyNs = std::chrono::duration<double, std::nano>(copy).count() / double(rounds);
  state.counters["decode_ns"] = decodeNs;
  state.counters["copy_ns"] = copyNs;
  state.counters["ratio"] = copyNs > 0 ? decodeNs / copyNs : 0;
  state.counters["bytes"] = double(raw.size());
}

// Eight words, 32 bytes, with nothing after the header: the first word is 24 and the variable size
// is 0.
void BM_Decode_Heartbeat(benchmark::State& s) { Decode(s, Words({24, 0, 0xFFFFDDDD, 0x000C0000, 120, 32, 0, 0})); }
void BM_Copy_Heartbeat(benchmark::State& s) { Copy(s, 32); }

// Outgoing messages.
void BM_Encode_ProviderOpenRequest(benchmark::State& state) {
  std::vector<BYTE> buffer(JYR_MESSAGE_BUFFER_SIZE);
  const std::u16string login = u"operator01";
  const char password[] = "0123456789abcdef0123456789abcdef";
  size_t size = 0;
  for (auto _ : state) {
    // Writer, record and table are made anew in each iteration so that every message starts empty;
    // their construction is part of the measured cost.
    JyrWriter out(buffer.data(), buffer.size());
    ProviderOpenRequest rec;
    JYR_VarDataTable table(ProviderOpenRequest::VARDATA_CAPACITY);
    rec.dwSequenceNumber = 1;
    rec.ProviderName = table.AddString("HalvoTSP");
    rec.JYRClientVersion = table.AddString("");
    rec.Login = table.AddData(login.c_str(), DWORD(login.size() + 1));
    // Passes the 32 characters without the array's closing zero, unlike the login above, which
    // counts its terminator.
    rec.Password = table.AddData(password, 32);
    rec.ApplicationID = table.AddString("HalvoTSP001-workstation");
    rec.PluginName = table.AddString("HalvoTSP");
    rec.dwWantServerHeartbeat = 30;
    DWORD r = jyrPutProviderOpenRequest(rec, out, table);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
    size = out.Next();
  }
  state.counters["bytes"] = double(size);
}
// The size is a literal, not taken from the encoder, so it has to follow by hand when the strings
// or the record change. The encoder's "bytes" counter shows the size written.
void BM_Copy_ProviderOpenRequest(benchmark::State& s) { Copy(s, 229); }

void BM_Encode_ProviderCloseRequest(benchmark::State& state) {
  std::vector<BYTE> buffer(JYR_MESSAGE_BUFFER_SIZE);
  for (auto _ : state) {
    JyrWriter out(buffer.data(), buffer.size());
    ProviderCloseRequest rec;
    rec.dwSequenceNumber = 5;
    DWORD r = jyrPutProviderCloseRequest(rec, out);
    benchmark::DoNotOptimize(r);
    benchmark::ClobberMemory();
  }
}
void BM_Copy_ProviderCloseRequest(benchmark::State& s) { Copy(s, 36); }
}  // namespace

BENCHMARK(BM_Decode_CallStateEvent);
BENCHMARK(BM_Copy_CallStateEvent);
BENCHMARK(BM_Decode_CallStateEventWithParties);
BENCHMARK(BM_Copy_CallStateEventWithParties);
// Runs once without parties and once with them.
BENCHMARK(BM_CallStateDecodeToCopyRatio)->Arg(0)->Arg(1);
BENCHMARK(BM_Decode_Heartbeat);
BENCHMARK(BM_Copy_Heartbeat);
BENCHMARK(BM_Decode_ProviderOpenResponse);
BENCHMARK(BM_Copy_ProviderOpenResponse);
BENCHMARK(BM_Decode_ProviderOpenCompletedEvent);
BENCHMARK(BM_Copy_ProviderOpenCompletedEvent);
BENCHMARK(BM_Decode_FailureResponse4K);
BENCHMARK(BM_Copy_FailureResponse4K);
BENCHMARK(BM_Encode_ProviderCloseRequest);
BENCHMARK(BM_Copy_ProviderCloseRequest);
BENCHMARK(BM_Encode_ProviderOpenRequest);
BENCHMARK(BM_Copy_ProviderOpenRequest);

BENCHMARK_MAIN();
