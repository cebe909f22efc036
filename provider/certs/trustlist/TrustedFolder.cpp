#include "provider/certs/trustlist/TrustedFolder.h"

#include <dirent.h>
#include <fcntl.h>
#include <openssl/pem.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "provider/certs/trustlist/SignatureCheck.h"
#include "provider/trace/OVQScope.h"
#include "provider/trace/TraceMasks.h"

using halvo::trace::kCategoryGeneral;
using halvo::trace::kLevelDetailed;

namespace trustfolder {

namespace {

constexpr int kMaxSuffix = 1000;
constexpr char kSignerPrefix[] = "VOKT";

// Entry names of the folder, sorted; empty when it cannot be read.
std::vector<std::string> List(const std::string& folder) {
  std::vector<std::string> names;
  DIR* dir = opendir(folder.c_str());
  if (dir == nullptr) return names;
  while (dirent* entry = readdir(dir)) {
    if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) names.push_back(entry->d_name);
  }
  closedir(dir);
  std::sort(names.begin(), names.end());
  return names;
}

bool IsRegularFile(const std::string& path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// The first certificate of a PEM file; null when there is none.
X509Ptr ReadCertificate(const std::string& path) {
  if (!IsRegularFile(path)) return nullptr;
  FILE* file = fopen(path.c_str(), "re");
  if (file == nullptr) return nullptr;
  X509Ptr cert(PEM_read_X509(file, nullptr, nullptr, nullptr));
  fclose(file);
  return cert;
}

// The common name attribute itself is compared, so other attributes of the
// subject cannot make a certificate pass for a signing authority.
bool IsSigningAuthority(X509* cert) {
  char cn[256] = "";
  const int length = X509_NAME_get_text_by_NID(X509_get_subject_name(cert), NID_commonName, cn, sizeof cn);
  return length >= 4 && strncmp(cn, kSignerPrefix, 4) == 0;
}

std::string HashedName(const std::string& folder, unsigned long hash, int suffix) {
  char name[32];
  snprintf(name, sizeof name, "%08lx.%d", hash, suffix);
  return folder + "/" + name;
}

struct Planned {
  const CTLRecord* record;
  std::string target;
  std::string temporary;
};

}  // namespace

size_t EntryCount(const std::string& folder) { return List(folder).size(); }

int CheckWithStoredSigners(const std::string& folder, const uint8_t* bytes, size_t length) {
  OVQScope scope("CSSLHelper::GetCTLFromTFTP()", kCategoryGeneral);
  int result = -1;
  for (const auto& name : List(folder)) {
    X509Ptr cert = ReadCertificate(folder + "/" + name);
    if (!cert) continue;
    char subject[512] = "";
    X509_NAME_oneline(X509_get_subject_name(cert.get()), subject, sizeof subject);
    scope.Trace(kLevelDetailed, "CERT SUBJECTNAME = %s", subject);
    if (!IsSigningAuthority(cert.get())) continue;
    if (ValidateSignedBytes(bytes, length, cert.get())) {
      scope.Trace(kLevelDetailed, "ValidateSignature(%s) returned success", name.c_str());
      return 1;
    }
    scope.ErrorText("ValidateSignature(using etoken) failed, Try next etoken....");
    result = 0;
  }
  return result;
}

int WriteTrustedCertificates(const std::string& folder, const CTLRecordList& records) {
  OVQScope scope("CSSLHelper::GetCTLFromTFTP()", kCategoryGeneral);
  std::vector<Planned> plan;
  for (const auto& record : records) {
    X509* cert = record->GetX509();
    if (cert == nullptr) continue;
    const unsigned long hash = X509_subject_name_hash(cert);
    std::string chosen;
    for (int suffix = 0; suffix < kMaxSuffix && chosen.empty(); ++suffix) {
      const std::string target = HashedName(folder, hash, suffix);
      auto earlier = std::find_if(plan.begin(), plan.end(), [&](const Planned& p) { return p.target == target; });
      if (earlier != plan.end()) {
        // A second record of the same subject in this list: the later one wins.
        if (X509_NAME_cmp(X509_get_subject_name(earlier->record->GetX509()), X509_get_subject_name(cert)) == 0) {
          earlier->record = record.get();
          chosen = "-";
        }
        continue;
      }
      struct stat st;
      if (lstat(target.c_str(), &st) != 0) {
        chosen = target;
        break;
      }
      X509Ptr existing = ReadCertificate(target);
      if (existing && X509_NAME_cmp(X509_get_subject_name(existing.get()), X509_get_subject_name(cert)) == 0)
        chosen = target;
    }
    if (chosen.empty()) {
      scope.Error("No free name for certificate hash %08lx", hash);
      continue;
    }
    if (chosen == "-") continue;
    // Written aside under a dot name, which no reader of the folder takes for a certificate.
    const std::string base = chosen.substr(folder.size() + 1);
    plan.push_back({record.get(), chosen, folder + "/." + base + ".new"});
  }

  auto discard = [&](size_t count) {
    for (size_t i = 0; i < count; ++i) unlink(plan[i].temporary.c_str());
  };
  for (size_t i = 0; i < plan.size(); ++i) {
    unlink(plan[i].temporary.c_str());  // left by an interrupted run
    if (plan[i].record->WriteCertificateFile(plan[i].temporary.c_str()) != 0) {
      scope.Error("Could not write %s", plan[i].temporary.c_str());
      discard(i + 1);
      return -1;
    }
  }
  for (const auto& p : plan) {
    if (rename(p.temporary.c_str(), p.target.c_str()) != 0) {
      scope.Error("Could not rename %s, err = %d", p.temporary.c_str(), errno);
      unlink(p.temporary.c_str());
      continue;
    }
    scope.Trace(kLevelDetailed, "Wrote %s", p.target.c_str());
  }
  return static_cast<int>(plan.size());
}

}  // namespace trustfolder
