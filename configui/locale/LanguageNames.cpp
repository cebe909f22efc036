/*
 * Turns a language id into the English name shown in a list. The id is looked up in two constant
 * tables, exact variants before primary languages, and the result is then adjusted for Chinese and
 * Norwegian. An id found in neither table gives an empty string, which the caller has to replace.
 */
#include "configui/locale/LanguageNames.h"

#include <strings.h>

namespace halvo::configui {
namespace {

struct Name {
  uint16_t id;  // a full id, or a primary language (low ten bits) alone
  const char* name;
};

// Full ids first: they name variants that differ from their primary language.
constexpr Name kFull[] = {
    {0x0414, "Norwegian (Bokmal)"}, {0x0814, "Norwegian (Nynorsk)"}, {0x0416, "Portuguese (Brazil)"},
};
constexpr Name kPrimary[] = {
    {0x01, "Arabic"},    {0x02, "Bulgarian"},  {0x03, "Catalan"},    {0x04, "Chinese"},   {0x05, "Czech"},
    {0x06, "Danish"},    {0x07, "German"},     {0x08, "Greek"},      {0x09, "English"},   {0x0A, "Spanish"},
    {0x0B, "Finnish"},   {0x0C, "French"},     {0x0D, "Hebrew"},     {0x0E, "Hungarian"}, {0x0F, "Icelandic"},
    {0x10, "Italian"},   {0x11, "Japanese"},   {0x12, "Korean"},     {0x13, "Dutch"},     {0x14, "Norwegian"},
    {0x15, "Polish"},    {0x16, "Portuguese"}, {0x18, "Romanian"},   {0x19, "Russian"},   {0x1A, "Croatian"},
    {0x1B, "Slovak"},    {0x1C, "Albanian"},   {0x1D, "Swedish"},    {0x1E, "Thai"},      {0x1F, "Turkish"},
    {0x21, "Indonesian"}, {0x22, "Ukrainian"}, {0x23, "Belarusian"}, {0x24, "Slovenian"}, {0x25, "Estonian"},
    {0x26, "Latvian"},   {0x27, "Lithuanian"}, {0x2A, "Vietnamese"}, {0x39, "Hindi"},
};

std::string SystemName(uint16_t id) {
  for (const Name& n : kFull) {
    if (n.id == id) return n.name;
  }
  for (const Name& n : kPrimary) {
    // The low ten bits drop the regional part: 0x0C0A becomes 0x0A, Spanish. 0x0416 never gets
    // this far, because kFull has already named it.
    if (n.id == (id & 0x3FF)) return n.name;
  }
  return "";
}

}  // namespace

std::string LanguageDisplayName(uint16_t languageId, const std::string& idText) {
  std::string name = SystemName(languageId);
  if (strcasecmp(name.c_str(), "Chinese") == 0) {
    // The folder's text decides here, not the number, so 0C04 and 0404 both give
    // Chinese-Traditional.
    return idText == "0804" ? "Chinese-Simplified" : "Chinese-Traditional";
  }
  // Nine characters cover the bare name and both variants, so 0x0414 and 0x0814 show the same
  // text.
  if (strncasecmp(name.c_str(), "Norwegian", 9) == 0) return "Norwegian";
  return name.substr(0, 64);
}

}  // namespace halvo::configui
