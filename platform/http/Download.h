#pragma once
// Downloads over HTTPS with the server's certificate verified (against the
// system's trusted authorities, or a given bundle), written to a file as the
// bytes arrive. Plain HTTP is refused.
#include <cstddef>
#include <string>

namespace halvo::http {

struct DownloadOptions {
  std::string userAgent = "HalvoTSP";
  std::string caFile;                   // "" for the system's trusted authorities
  long connectTimeoutMs = 10000;
  long totalTimeoutMs = 120000;
  size_t maxBytes = 64 * 1024 * 1024;   // a larger answer is refused
  unsigned fileMode = 0600;             // of the written file
};

enum class DownloadError {
  None,
  Setup,     // the request could not be made (bad URL, not HTTPS, library failure)
  Connect,   // no answer: unreachable, refused, name unknown, certificate refused
  Status,    // an answer other than 200
  Transfer,  // the answer broke off, was shorter than announced, or too large
  File,      // the file could not be written
};

struct DownloadResult {
  DownloadError error = DownloadError::None;
  long status = 0;         // the HTTP status, 0 when none came
  std::string statusText;  // the reason phrase of the status line
  std::string detail;      // what failed, for a person and the event log
  size_t bytes = 0;
  long long contentLength = -1;  // the length the answer announced, -1 when none
  bool Ok() const { return error == DownloadError::None; }
};

// Fetches url into path. The file is written beside path and renamed into
// place only when the whole answer arrived; on failure path is left as it was.
DownloadResult DownloadToFile(const std::string& url, const std::string& path, const DownloadOptions& options);

}  // namespace halvo::http
