// The Parlow and Security pages' rules in order, and the address checks they
// share with the provider.
#include <gtest/gtest.h>

#include "configui/MainProperty.h"
#include "configui/pages/CParlowPage.h"
#include "configui/pages/CSecurityPage.h"
#include "configui/tests/PageTestSupport.h"

namespace {

using G = CQuenfelTSPUIMsgGetInfo;
using S = CQuenfelTSPUIMsgSetInfo;
using halvo::configui::ValidateHostNameFormat;
using halvo::configui::ValidateIpAddressFormat;
using halvo::configui::ValidateIpV6AddressFormat;

// The empty text passes because the pages report a missing address with a message of its own.
// Leading zeros and a trailing blank are refused, and so is a count of parts other than four.
TEST(AddressChecks, Ipv4AsTheProviderReadsIt) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"", true},          {"10.1.2.3", true},  {"255.255.255.255", true}, {"0.0.0.0", true},
               {"10.1.2.300", false}, {".1.2.3", false}, {"1..2.3", false},        {"1.2.3.", false},
               {"1.2.3", false},    {"1.2.3.4.5", false}, {"010.001.002.003", false}, {"1.2.3.4 ", false},
               {"a.b.c.d", false},  {"0x1.2.3.4", false}};
  for (const auto& c : cases) EXPECT_EQ(ValidateIpAddressFormat(c.text), c.valid) << c.text;
}

// A dotted IPv4 tail is accepted with its parts held to 255. A group of five digits and a prefix
// length such as /64 are refused.
TEST(AddressChecks, Ipv6AsTheProviderReadsIt) {
  const struct {
    const char* text;
    bool valid;
  } cases[] = {{"::", true},         {"fe80::1", true},         {"::ffff:192.168.0.1", true},
               {"2001:db8::1", true}, {"fe80::12345", false},    {"fe80::1/64", false},
               {":", false},          {"::::", false},           {"::ffff:192.168.0.300", false},
               {"1.2.3.4", false},    {"2001:db8::1/64/64", false}, {"gg::1", false}};
  for (const auto& c : cases) EXPECT_EQ(ValidateIpV6AddressFormat(c.text), c.valid) << c.text;
  // The host name check is loose: blanks and punctuation pass, while a leading dot is refused.
  EXPECT_TRUE(ValidateHostNameFormat("cti.example"));
  EXPECT_TRUE(ValidateHostNameFormat("any thing!"));
  EXPECT_FALSE(ValidateHostNameFormat(".example"));
}

// Starts the page from a message with no Parlow address set. Prepare comes before Start because
// Start hands g_ to the page.
class ParlowPageTest : public halvo::testing::OnePage<CParlowPage> {
 protected:
  void SetUp() override {
    OnePage::SetUp();
    Prepare(g_);
    Start();
  }
};

// Each row picks a primary and a backup kind, types their texts and presses OK. One message must
// appear, and the text of the field at fault must be selected. The row "addresses before host
// names" leaves a primary host name and a backup IPv4 address empty: the backup address is
// reported, so both addresses are checked before either host name.
TEST_F(ParlowPageTest, RulesInOrderWithTheirFields) {
  const struct {
    const char* what;
    int primaryRadio, backupRadio;
    std::string primaryText, backupText;
    const char* message;
    int field;
  } cases[] = {
      {"primary IPv4 empty", 1049, 1051, "", "", "Primary Parlow IP Address must be entered.", 1029},
      {"primary IPv4 bad", 1049, 1051, "10.1.2.300", "", "Invalid format for IP address.", 1029},
      {"primary IPv6 empty", 1141, 1051, "", "", "Primary Parlow IP Address must be entered.", 1133},
      {"primary IPv6 bad", 1141, 1051, "fe80::12345", "", "Invalid format for IPv6 address.", 1133},
      {"backup IPv4 empty", 1049, 1053, "10.0.0.1", "", "Backup Parlow IP Address must be entered.", 1045},
      {"backup IPv4 bad", 1049, 1053, "10.0.0.1", "1.2.3", "Invalid format for IP address.", 1045},
      {"backup IPv6 empty", 1047, 1142, "", "", "Backup Parlow IP Address must be entered.", 1134},
      {"backup IPv6 bad", 1047, 1142, "", "::1::2", "Invalid format for IPv6 address.", 1134},
      {"addresses before host names", 1050, 1053, "", "", "Backup Parlow IP Address must be entered.", 1045},
      {"primary host empty", 1050, 1051, "", "", "Primary Parlow hostname must be entered.", 1030},
      {"primary host bad", 1050, 1051, ".cti", "", "Invalid format for host name.", 1030},
      {"backup host empty", 1047, 1054, "", "", "Backup Parlow hostname must be entered.", 1046},
      {"backup host bad", 1047, 1054, "", ".cti", "Invalid format for host name.", 1046},
  };
  // Gives the edit field that belongs to a radio button. The result is 0 for 1047 and 1051, the
  // choices without an address, and nothing is typed for them.
  auto editOf = [](int radio) {
    switch (radio) {
      case 1049: return 1029;
      case 1050: return 1030;
      case 1141: return 1133;
      case 1053: return 1045;
      case 1054: return 1046;
      case 1142: return 1134;
    }
    return 0;
  };
  // The rows run on one page. A refused OK leaves the sheet running, which lets the next row go on
  // from there.
  for (const auto& c : cases) {
    // The kinds are clicked before the texts are typed, since choosing a kind clears the fields of
    // the other kinds.
    page_.Click(c.primaryRadio);
    page_.Click(c.backupRadio);
    if (editOf(c.primaryRadio)) page_.Type(editOf(c.primaryRadio), c.primaryText);
    if (editOf(c.backupRadio)) page_.Type(editOf(c.backupRadio), c.backupText);
    sheet_.PressOK();
    EXPECT_EQ(sheet_.GetState(), MainProperty::State::Running) << c.what;
    EXPECT_EQ(Boxes(), std::vector<std::string>{c.message}) << c.what;
    EXPECT_TRUE(page_.WholeTextSelected(c.field)) << c.what;
  }
}

// Goes from IPv4 to host name to IPv6. The texts typed on the way must be gone from the fields and
// from the result, so that one kind and its own address come back.
TEST_F(ParlowPageTest, ChoosingAKindClearsTheOtherFields) {
  page_.Click(1049);
  page_.Type(1029, "10.0.0.1");
  page_.Click(1050);
  page_.Type(1030, "cti.example");
  page_.Click(1141);
  EXPECT_EQ(page_.GetText(1029), "");
  EXPECT_EQ(page_.GetText(1030), "");
  EXPECT_FALSE(page_.Get(1029).enabled);
  EXPECT_TRUE(page_.Get(1133).enabled);
  page_.Type(1133, "fd00::10");
  // This choice is what returns as preferred addressing mode 1 below.
  page_.Click(1138);
  sheet_.PressOK();
  ASSERT_EQ(sheet_.GetState(), MainProperty::State::Ok);
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(U32(s, S::kPrimaryParlowAddressType), 4u);
  EXPECT_EQ(Str(s, S::kPrimaryParlowAddress_IPv6, 128), "fd00::10");
  EXPECT_EQ(Str(s, S::kPrimaryParlowAddress, 128), "");
  // The backup side was not touched and comes back as 0, no address.
  EXPECT_EQ(U32(s, S::kBackupParlowAddressType), 0u);
  EXPECT_EQ(U32(s, S::kPreferredIPAddressingmode), 1u);
}

// Kinds 2, 3 and 4 return as they were stored. Kind 1 and the unknown kind 7 both show radio 1047
// and return 0.
TEST_F(ParlowPageTest, StoredKindsAreShownAndReturned) {
  const struct {
    uint32_t kind;
    int radio;
    uint32_t returned;
  } cases[] = {{1, 1047, 0}, {7, 1047, 0}, {2, 1049, 2}, {3, 1050, 3}, {4, 1141, 4}};
  for (const auto& c : cases) {
    // Each row needs its own message, page and sheet, because a sheet that has accepted OK is
    // finished.
    G g;
    Prepare(g);
    SetU32(g, G::kPrimaryParlowAddressType, c.kind);
    // An address is stored for kinds 1 and 7 as well, so the check for an empty address further
    // down shows that the page drops it.
    SetText(g, G::kPrimaryParlowAddress, 128, c.kind == 3 ? "cti.example" : "10.0.0.9");
    SetText(g, G::kPrimaryParlowAddress_IPv6, 128, "fd00::9");
    CParlowPage page;
    MainProperty sheet("", nullptr, 0);
    page.DisplayGetInfo(g);
    sheet.AddPage(&page);
    sheet.Start();
    EXPECT_TRUE(page.IsChecked(c.radio)) << c.kind;
    EXPECT_FALSE(page.Get(1048).visible);
    sheet.PressOK();
    S s;
    page.RetrieveSetInfo(s);
    EXPECT_EQ(U32(s, S::kPrimaryParlowAddressType), c.returned) << c.kind;
    if (c.returned == 0) {
      EXPECT_EQ(Str(s, S::kPrimaryParlowAddress, 128), "") << c.kind;
    }
  }
}

// There is no SetUp here: the stored values have to be in g_ before Start, so a test calls Show
// once before it touches the page.
class SecurityPageTest : public halvo::testing::OnePage<CSecurityPage> {
 protected:
  void Show(uint32_t secure, uint32_t fetch, const std::string& auth = "") {
    Prepare(g_);
    SetU32(g_, G::kEnableSecureConnection, secure);
    SetU32(g_, G::kFetchCertificate, fetch);
    SetText(g_, G::kAuthString, 128, auth);
    // Status 2 is the one the page words as "Need Update".
    SetU32(g_, G::kCertificateStatus, 2);
    Start();
  }
};

// With the secure connection off, the address rules do not apply and OK goes through with empty
// fields. No port is stored by Show, and 3804 comes back.
TEST_F(SecurityPageTest, WithoutTlsEmptyAddressesPass) {
  Show(0, 0);
  EXPECT_EQ(page_.GetText(1131), "Certificate STATUS: Need Update");
  EXPECT_FALSE(page_.Get(1117).enabled);
  sheet_.PressOK();
  ASSERT_EQ(sheet_.GetState(), MainProperty::State::Ok);
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(Str(s, S::kTOLVIPAddress, 128), "");
  EXPECT_EQ(U32(s, S::kTOLVPort), 3804u);
}

// The steps build on each other. Each one cures the fault reported before it, and the next rule
// then speaks: authorization string, instance ID, TOLV address, TFTP address. An address is
// checked for being present first and for its format second.
TEST_F(SecurityPageTest, RulesInOrderWithTls) {
  Show(1, 1);
  const struct {
    int field;
    std::string typed;
    const char* message;
  } steps[] = {
      {0, "", "Please enter valid Authorization String."},
      {1114, "auth-secret", "Please enter valid Instance ID"},
      {1116, "inst-1", "Please enter TOLV Server IP Address"},
      {1118, "10.0.0.300", "Invalid format for IP address."},
      {1118, "10.0.0.3", "Please enter TFTP Server IP Address"},
      {1119, "10.0.0.04", "Invalid format for IP address."},
  };
  for (const auto& step : steps) {
    // Field 0 marks the first step, which presses OK on the untouched page.
    if (step.field) page_.Type(step.field, step.typed);
    sheet_.PressOK();
    EXPECT_EQ(Boxes(), std::vector<std::string>{step.message}) << step.typed;
  }
  page_.Type(1119, "10.0.0.4");
  sheet_.PressOK();
  ASSERT_EQ(sheet_.GetState(), MainProperty::State::Ok);
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(Str(s, S::kAuthString, 128), "auth-secret");
  EXPECT_EQ(Str(s, S::kTFTPIPAddress, 128), "10.0.0.4");
}

// The authorization string is empty here as well, but with fetching off that rule is passed over.
// Both addresses are filled in, so the instance ID is the one thing left to report.
TEST_F(SecurityPageTest, FetchOffAllowsAnEmptyAuthorizationString) {
  Show(1, 0);
  page_.Type(1118, "10.0.0.3");
  page_.Type(1119, "10.0.0.4");
  sheet_.PressOK();
  EXPECT_EQ(Boxes(), std::vector<std::string>{"Please enter valid Instance ID"});
}

// The field shows a mask in place of the stored text. An untouched mask must not be taken for a
// new string, so the stored one has to come back.
TEST_F(SecurityPageTest, TheStoredAuthorizationStringIsMaskedAndKept) {
  Show(0, 0, "stored-secret");
  EXPECT_EQ(page_.Get(1114).kind, halvo::ui::ControlKind::Password);
  EXPECT_EQ(page_.GetText(1114), "**************");
  sheet_.PressOK();
  S s;
  page_.RetrieveSetInfo(s);
  EXPECT_EQ(Str(s, S::kAuthString, 128), "stored-secret");
}

// Tries the values on both sides of a limit: 3 is the highest for 1124, 30 for 1126, and 1129
// takes 1 to 65535.
TEST_F(SecurityPageTest, RangesOfTheNumberFields) {
  Show(0, 0);
  const struct {
    int field;
    const char* typed;
    bool ok;
  } cases[] = {{1124, "4", false}, {1124, "3", true},  {1126, "31", false}, {1126, "30", true},
               {1129, "0", false}, {1129, "70000", false}, {1129, "65535", true}, {1129, "1", true}};
  for (const auto& c : cases) {
    page_.Type(c.field, c.typed);
    EXPECT_EQ(page_.OnKillActive(), c.ok) << c.field << " " << c.typed;
    if (!c.ok) {
      EXPECT_TRUE(page_.WholeTextSelected(c.field));
    }
    Boxes();
    // The value 1 is valid in all three fields. Without this reset a refused value would stay
    // behind and make the rows for the next field fail.
    page_.Type(c.field, "1");
  }
}

}  // namespace
