#pragma once
// A fresh install folder with strings files made by iconv, and settings
// messages filled field by field, for the page tests.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "configui/MainProperty.h"
#include "configui/strings/LocalizedStrings.h"
#include "platform/base/Utf.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/ui/MessageBox.h"
#include "provider/foundation/CQuenfelTSPUIMsgGetInfo.h"
#include "provider/foundation/CQuenfelTSPUIMsgSetInfo.h"
#include "provider/foundation/SettingsRecord.h"

namespace halvo::testing {

class PageTest : public FreshRootTest {
 protected:
  void SetUp() override {
    FreshRootTest::SetUp();
    install_ = root_ + "/opt/halvo";
    ASSERT_TRUE(MakeDirectories(install_));
    ResetLocalizedStrings();
    CurrentLanguageId = 9;
    InstallPath = u"";
    ui::TakeMessageBoxes();
  }

  // Writes a strings file for a language from UTF-8 text, converted by iconv.
  void WriteStrings(uint16_t language, const std::string& text, const char* encoding = "UTF-16LE") {
    char folder[64];
    std::snprintf(folder, sizeof folder, "/Resources/%04xResourceDir", language);
    ASSERT_TRUE(MakeDirectories(install_ + folder));
    const std::string source = root_ + "/strings.utf8";
    FILE* f = std::fopen(source.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    const std::string command =
        std::string("iconv -f UTF-8 -t ") + encoding + " '" + source + "' > '" + install_ + folder + "/strings.txt'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }

  void SetU32(CQuenfelTSPUIMsgGetInfo& g, size_t offset, uint32_t v) { settings::PutU32(g.MutableBytes(), offset, v); }
  void SetText(CQuenfelTSPUIMsgGetInfo& g, size_t offset, size_t size, const std::string& t) {
    settings::PutText(g.MutableBytes(), offset, size, t);
  }
  // A message for instance n with the install folder and US English.
  void Prepare(CQuenfelTSPUIMsgGetInfo& g, uint32_t instance = 1) {
    SetU32(g, CQuenfelTSPUIMsgGetInfo::kInstanceNumber, instance);
    settings::PutU16(g.MutableBytes(), CQuenfelTSPUIMsgGetInfo::kHalvoTSPConfigLang, 9);
    SetText(g, CQuenfelTSPUIMsgGetInfo::kInstallDirectory, CQuenfelTSPUIMsgGetInfo::kPathSize, install_);
  }
  static uint32_t U32(const CQuenfelTSPUIMsgSetInfo& s, size_t offset) { return settings::GetU32(s.Bytes(), offset); }
  static std::string Str(const CQuenfelTSPUIMsgSetInfo& s, size_t offset, size_t size) {
    return settings::GetText(s.Bytes(), offset, size);
  }
  // The texts of the message boxes shown since the last call.
  static std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (auto& b : ui::TakeMessageBoxes()) out.push_back(b.text);
    return out;
  }

  std::string install_;
};

// One page in a sheet, shown from the message g_ once Start runs.
template <typename Page>
class OnePage : public PageTest {
 protected:
  void Start() {
    page_.DisplayGetInfo(g_);
    sheet_.AddPage(&page_);
    sheet_.Start();
  }
  CQuenfelTSPUIMsgGetInfo g_;
  MainProperty sheet_{"", nullptr, 0};
  Page page_;
};

}  // namespace halvo::testing
