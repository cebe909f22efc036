/*
 * Checks the messages that open, keep alive and close a provider session. Requests are filled
 * field by field, with strings and binary data held in a JYR_VarDataTable, and the encoded bytes
 * are compared with hand-written messages. Responses and events go through Parsed, and the parsed
 * copy is compared byte by byte. A header of eight words comes first, then the fixed part with its
 * descriptors, then the data they refer to.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "provider/cti/wire/JyrGetMessage.h"
#include "provider/cti/wire/JyrMessageView.h"
#include "provider/cti/wire/messages/ProviderSessionMessages.h"
#include "provider/cti/wire/tests/WireTestUtil.h"

using namespace wire_test;

namespace {
using Parsed = ParsedMessage;
}  // namespace

TEST(ProviderOpenRequest, EncodesEveryFieldAtItsOffset) {
  Encoded e;
  ProviderOpenRequest rec;
  JYR_VarDataTable table(ProviderOpenRequest::VARDATA_CAPACITY);
  const std::u16string login = u"u";
  // The password is three bytes without a NUL, passed with its exact size. The login counts size()
  // + 1 units, so its UTF-16 NUL is sent as well.
  const char password[] = {'p', 'w', '!'};
  rec.dwSequenceNumber = 0x11;
  rec.ProviderName = table.AddString("TSP");
  rec.JYRClientVersion = table.AddString("");
  rec.Login = table.AddData(login.c_str(), static_cast<DWORD>(login.size() + 1));
  rec.Password = table.AddData(password, sizeof password);
  const BYTE filter[4] = {1, 0, 1, 1};
  std::copy(filter, filter + 4, rec.ProviderEventFilter);
  rec.ApplicationID = table.AddString("A1");
  rec.dwWantServerHeartbeat = 30;
  rec.dwVMAssignedApplicationID = 7;
  rec.PluginName = table.AddString("P");
  ASSERT_EQ(jyrPutProviderOpenRequest(rec, e.out, table), 0u);

  // The fixed part ends at 32 + 104 = 136 and the data follows without padding: 4 + 1 + 4 + 3 + 16
  // + 3 + 2 = 33 bytes. The login therefore sits at the odd offset 141. The total is 169 and the
  // length word 161. The four filter bytes go out as four full words.
  const Bytes expected = Concat({
      Words({161, 0, kMagic, kVersion, 3, 32, 104, 33}),
      Words({0x11, 136, 4, 140, 1, 141, 4, 2, 2, 145, 3, 148, 16, 4, 164, 3, 30, 0, 7, 167, 2, 0, 0, 0, 0, 0}),
      Text("TSP"), Text(""), Bytes({'u', 0, 0, 0}), Bytes({'p', 'w', '!'}),
      Words({0xFFFFFFFF, 0, 0xFFFFFFFF, 0xFFFFFFFF}), Text("A1"), Text("P"),
  });
  EXPECT_EQ(e.bytes(), expected);
  // Encoding also updates the caller's record: the variable size is stored back in its header.
  EXPECT_EQ(rec.header.dwVariableSize, 33u);
}

TEST(ProviderOpenRequest, AbsentItemsLeaveOnlyTheNamesAndTheFilter) {
  Encoded e;
  ProviderOpenRequest rec;
  JYR_VarDataTable table(ProviderOpenRequest::VARDATA_CAPACITY);
  rec.ProviderName = table.AddString("HalvoTSP");
  rec.JYRClientVersion = table.AddString("");
  ASSERT_EQ(jyrPutProviderOpenRequest(rec, e.out, table), 0u);
  // The filter is sent even when the caller sets nothing. It starts at 136 + 9 + 1 = 146, behind
  // the two names.
  EXPECT_EQ(rec.header.dwVariableSize, 9u + 1u + 16u);
  const Bytes b = e.bytes();
  EXPECT_EQ(Bytes(b.begin() + 52, b.begin() + 76), Words({0, 0, 0, 0, 0, 0}));  // Login, Password
  EXPECT_EQ(Bytes(b.begin() + 76, b.begin() + 88), Words({146, 16, 4}));
  EXPECT_EQ(Bytes(b.begin() + 146, b.end()), Words({0, 0, 0, 0xFFFFFFFF}));  // default filter {0,0,0,1}
  EXPECT_EQ(WordAt(b, 100), 0u);
  EXPECT_EQ(WordAt(b, 116), 0u);
}

TEST(ProviderOpenRequest, OversizedCredentialsAreRefused) {
  Encoded e;
  ProviderOpenRequest rec;
  JYR_VarDataTable table(ProviderOpenRequest::VARDATA_CAPACITY);
  // The password alone is as large as the whole message buffer, so with a header in front it
  // cannot fit. The encoder reports this through its result.
  std::vector<char> password(JYR_MESSAGE_BUFFER_SIZE, 'x');
  rec.Password = table.AddData(password.data(), static_cast<DWORD>(password.size()));
  EXPECT_EQ(jyrPutProviderOpenRequest(rec, e.out, table), JYR_RESULT_MESSAGE_TOO_LARGE);
}

TEST(ProviderSessionRequests, BareRequestsAreTheirBase) {
  struct Case {
    const char* what;
    DWORD (*encode)(JyrWriter&);
    Bytes expected;
  } cases[] = {
      {"close", [](JyrWriter& out) { ProviderCloseRequest r; r.dwSequenceNumber = 5; return jyrPutProviderCloseRequest(r, out); },
       Words({28, 0, kMagic, kVersion, 9, 32, 4, 0, 5})},
      {"allocate", [](JyrWriter& out) { ProviderAllocateGlobalCallHandleRequest r; r.dwSequenceNumber = 6;
         return jyrPutProviderAllocateGlobalCallHandleRequest(r, out); },
       Words({28, 0, kMagic, kVersion, 11, 32, 4, 0, 6})},
      {"capabilities", [](JyrWriter& out) { ProviderGetCapabilitiesRequest r; r.dwSequenceNumber = 7;
         return jyrPutProviderGetCapabilitiesRequest(r, out); },
       Words({28, 0, kMagic, kVersion, 127, 32, 4, 0, 7})},
      {"heartbeat", [](JyrWriter& out) { Heartbeat r; return jyrPutHeartbeat(r, out); },
       Words({24, 0, kMagic, kVersion, 120, 32, 0, 0})},
  };
  for (Case& c : cases) {
    Encoded e;
    ASSERT_EQ(c.encode(e.out), 0u) << c.what;
    EXPECT_EQ(e.bytes(), c.expected) << c.what;
  }
}

TEST(ProviderOpenResponse, StringsAreRebasedInFieldOrder) {
  // The server sent PluginLocation first; the parsed copy keeps field order.
  const Bytes raw = Concat({Words({88, 0, kMagic, kVersion, 4, 32, 48, 16, 5, 0, 89, 3, 30, 60, 99, 92, 4, 80, 9, 42}),
                            Text("http://x"), Text("v1"), Text("9.1")});
  Parsed p(raw);
  ASSERT_EQ(p.result, 0u);
  // The strings are packed from 80 in the order of their descriptors: "v1" at 80, "9.1" at 83 and
  // the location at 87. The total size does not change, only the offsets.
  EXPECT_EQ(p.At(0, 80), Concat({Words({88, 0, kMagic, kVersion, 4, 32, 48, 16, 5, 0, 80, 3, 30, 60, 99, 83, 4, 87, 9,
                                        42})}));
  EXPECT_EQ(p.At(80, 16), Concat({Text("v1"), Text("9.1"), Text("http://x")}));
}

TEST(ProviderOpenCompletedEvent, SequenceAtThirtySixAndUnicodeAligned) {
  const Bytes raw = Concat({Words({94, 0, kMagic, kVersion, 126, 32, 64, 6, 0, 3, 96, 2, 30, 60, 0, 0, 1, 9, 46, 1,
                                   98, 4, 2, 2}),
                            Text("v"), Bytes({'a', 0, 'b', 0})});
  Parsed p(raw);
  ASSERT_EQ(p.result, 0u);
  // "v" ends at 98 and the 16-bit text is aligned to 100, so the variable size grows from 6 to 8.
  // The comparison starts at 28 to include that header word.
  EXPECT_EQ(p.At(28, 68), Words({8, 0, 3, 96, 2, 30, 60, 0, 0, 1, 9, 46, 1, 100, 4, 2, 2}));
  // The two bytes between the strings are expected to be zero, so padding in the parsed copy must
  // not hold leftovers.
  EXPECT_EQ(p.At(96, 8), Bytes({'v', 0, 0, 0, 'a', 0, 'b', 0}));
}

TEST(ProviderSessionResponses, DecodeTable) {
  struct Case {
    const char* what;
    Bytes raw;
    Bytes parsedPrefix;
  } cases[] = {
      {"failure without description", Words({40, 0, kMagic, kVersion, 0, 32, 16, 0, 9, 0x8CCC0012, 0, 0}),
       Words({40, 0, kMagic, kVersion, 0, 32, 16, 0, 9, 0x8CCC0012, 0, 0})},
      {"failure with description",
       Concat({Words({43, 0, kMagic, kVersion, 0, 32, 16, 3, 9, 0x8CCC0012, 48, 3}), Text("no")}),
       Concat({Words({43, 0, kMagic, kVersion, 0, 32, 16, 3, 9, 0x8CCC0012, 48, 3}), Text("no")})},
      {"close", Words({32, 0, kMagic, kVersion, 10, 32, 8, 0, 5, 0}),
       Words({32, 0, kMagic, kVersion, 10, 32, 8, 0, 5, 0})},
      {"global call handle", Words({40, 0, kMagic, kVersion, 12, 32, 16, 0, 6, 0, 1, 0x99}),
       Words({40, 0, kMagic, kVersion, 12, 32, 16, 0, 6, 0, 1, 0x99})},
      {"capabilities",
       Words({80, 0, kMagic, kVersion, 128, 32, 20, 36, 7, 0, 52, 36, 36, 0xFFFFFFFF, 10, 0, 0, 0, 0, 0xFFFFFFFF, 2, 0}),
       Words({80, 0, kMagic, kVersion, 128, 32, 20, 36, 7, 0, 52, 36, 36, 0xFFFFFFFF, 10, 0, 0, 0, 0, 0xFFFFFFFF, 2, 0})},
      {"provider closed", Words({28, 0, kMagic, kVersion, 155, 32, 4, 0, 0x8CCC00D7}),
       Words({28, 0, kMagic, kVersion, 155, 32, 4, 0, 0x8CCC00D7})},
  };
  for (const Case& c : cases) {
    Parsed p(c.raw);
    EXPECT_EQ(p.result, 0u) << c.what;
    EXPECT_EQ(p.At(0, c.parsedPrefix.size()), c.parsedPrefix) << c.what;
  }
}

TEST(ProviderSessionResponses, TruncatedFixedPartIsMalformed) {
  // A capabilities response whose header claims a 4-byte fixed part.
  const Bytes raw = Words({28, 0, kMagic, kVersion, 128, 32, 4, 0, 7});
  Parsed p(raw);
  EXPECT_EQ(p.result, JYR_RESULT_MALFORMED);
}
