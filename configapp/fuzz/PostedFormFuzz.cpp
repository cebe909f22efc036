// Posted forms of any content applied to the pages a browser can post to:
// every field name and value, however odd, ends as a click or typing that
// the pages' rules then judge, never outside a control.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>

#include "configapp/web/HtmlRender.h"
#include "configui/pages/CParlowPage.h"
#include "configui/pages/CSecurityPage.h"
#include "configui/pages/CUserPage.h"
#include "platform/ui/MessageBox.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::multimap<std::string, std::string> fields;
  const std::string text(reinterpret_cast<const char*>(data), size);
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    const size_t eq = line.find('=');
    fields.emplace(line.substr(0, eq), eq == std::string::npos ? "" : line.substr(eq + 1));
    start = end + 1;
  }
  CQuenfelTSPUIMsgGetInfo info;
  CParlowPage parlow;
  CUserPage user;
  CSecurityPage security;
  parlow.DisplayGetInfo(info);
  security.DisplayGetInfo(info);
  for (halvo::ui::PropertyPage* page : {static_cast<halvo::ui::PropertyPage*>(&parlow),
                                        static_cast<halvo::ui::PropertyPage*>(&user),
                                        static_cast<halvo::ui::PropertyPage*>(&security)}) {
    page->Create();
    page->OnSetActive();
    halvo::configapp::web::ApplyPostedFields(*page, fields);
    page->OnKillActive();
  }
  CQuenfelTSPUIMsgSetInfo out;
  parlow.RetrieveSetInfo(out);
  user.RetrieveSetInfo(out);
  security.RetrieveSetInfo(out);
  halvo::ui::TakeMessageBoxes();
  return 0;
}
