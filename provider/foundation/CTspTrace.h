#pragma once
// Configures the provider's trace from the instance's registry values: names
// the root after the library file, creates the instance's trace directory and
// file writer under the root, and sets mask, time stamps, category checking
// and enable. One per loaded provider library.
#include <string>

class OVQFile;

class CTspTrace {
 public:
  CTspTrace();
  // libraryFileName: the library's file name (a directory part is dropped);
  // instanceSuffix: the three-character instance suffix, or "".
  CTspTrace(const char* libraryFileName, const char* instanceSuffix);
  virtual ~CTspTrace();
  CTspTrace(const CTspTrace&) = delete;
  CTspTrace& operator=(const CTspTrace&) = delete;

  // Reads the instance key (HalvoTSP_HKEY, TspInstanceKey) and configures the root.
  void Init();

  OVQFile* GetFileWriter() const { return m_pFileWriter; }

 private:
  void ForgetFileWriter();

  OVQFile* m_pFileWriter = nullptr;
  std::string m_libraryFileName;
  std::string m_instanceSuffix;
};
