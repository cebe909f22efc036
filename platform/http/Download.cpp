/*
 * Fetches one HTTPS address into a file in a single blocking call. DownloadToFile opens a partial
 * file beside the target, then libcurl drives two callbacks: OnHeader notes the status line and
 * the announced length, OnData writes the body and counts its bytes. Both leave their findings in
 * a Transfer on the caller's stack, because libcurl's result code alone cannot tell a failed write
 * from a body over the limit. Once the partial file is closed, those findings, the result code and
 * the HTTP status are weighed in a fixed order to pick one error.
 */
#include "platform/http/Download.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace halvo::http {
namespace {

struct Transfer {
  int fd = -1;
  size_t bytes = 0;
  size_t maxBytes = 0;
  bool writeFailed = false;
  bool tooLarge = false;
  std::string statusLine;
  long long announced = -1;  // the Content-Length of the last answer's headers
};

// Returning anything but n makes libcurl abort the transfer, so each refusal sets its own flag
// first. The limit itself is allowed: with maxBytes 100 and 90 bytes stored, a block of 10 is
// written, while a block of 11 is refused whole.
size_t OnData(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const size_t n = size * count;
  if (t->bytes + n > t->maxBytes) {
    t->tooLarge = true;
    return 0;
  }
  size_t done = 0;
  // write may take only part of the block, so the loop goes on from done; an interrupted call is
  // simply repeated.
  while (done < n) {
    ssize_t w = write(t->fd, data + done, n - done);
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      t->writeFailed = true;
      return 0;
    }
    done += static_cast<size_t>(w);
  }
  t->bytes += n;
  return n;
}

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string line(data, size * count);
  // The last status line wins (after a 100 Continue, for instance).
  if (line.compare(0, 5, "HTTP/") == 0) {
    t->statusLine = line;
    // Each answer starts afresh, so a length from an interim answer cannot pass for the final
    // one's.
    t->announced = -1;
  } else if (line.size() > 15 && strncasecmp(line.c_str(), "Content-Length:", 15) == 0) {
    // Kept for an answer refused for its length, of which the library reports none.
    errno = 0;
    // strtoll skips the blank after the colon and stops at the line end, so "Content-Length:
    // 1234\r\n" gives 1234. An overflow, a missing number or a negative one leaves announced as it
    // was.
    char* end = nullptr;
    const long long n = std::strtoll(line.c_str() + 15, &end, 10);
    if (errno == 0 && end != line.c_str() + 15 && n >= 0) t->announced = n;
  }
  return size * count;
}

// "HTTP/1.1 404 Not Found\r\n" -> "Not Found".
std::string ReasonPhrase(const std::string& statusLine) {
  size_t a = statusLine.find(' ');
  if (a == std::string::npos) return "";
  // The reason begins after the second space and may hold spaces itself. "HTTP/2 200 \r\n" has
  // nothing there but the line end, which gives "".
  size_t b = statusLine.find(' ', a + 1);
  if (b == std::string::npos) return "";
  std::string reason = statusLine.substr(b + 1);
  while (!reason.empty() && (reason.back() == '\r' || reason.back() == '\n')) reason.pop_back();
  return reason;
}

void GlobalInit() {
  static std::once_flag once;
  // Concurrent first callers wait here until the one set-up is finished, which has to precede the
  // first easy handle.
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

}  // namespace

DownloadResult DownloadToFile(const std::string& url, const std::string& path, const DownloadOptions& options) {
  DownloadResult result;
  // The comparison is case-sensitive and comes before any file is touched.
  if (url.compare(0, 8, "https://") != 0) {
    result.error = DownloadError::Setup;
    result.detail = "only HTTPS addresses are fetched: " + url;
    return result;
  }
  GlobalInit();
  const std::string partial = path + ".part";
  Transfer t;
  t.maxBytes = options.maxBytes;
  // A leftover partial file would make O_EXCL fail, so it goes first. O_EXCL and O_NOFOLLOW then
  // see to it that the bytes land in a newly made file and not behind a link.
  unlink(partial.c_str());
  t.fd = open(partial.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, options.fileMode & 0777);
  if (t.fd < 0) {
    result.error = DownloadError::File;
    result.detail = "cannot write " + partial + ": " + std::strerror(errno);
    return result;
  }
  CURL* curl = curl_easy_init();
  char errorText[CURL_ERROR_SIZE] = {};
  CURLcode code = CURLE_FAILED_INIT;
  if (curl) {
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(curl, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    // A redirect is taken as the final answer, so a 302 ends as a Status error.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, options.caFile.c_str());
    curl_easy_setopt(curl, CURLOPT_USERAGENT, options.userAgent.c_str());
    curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, options.connectTimeoutMs);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, options.totalTimeoutMs);
    // Keeps libcurl from using signals for its time-outs, which matters when other threads are
    // running.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnData);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &t);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &t);
    // An answer that announces more than the limit is refused before any of
    // it is written; one without a length is cut off at the limit (OnData).
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.maxBytes));
    code = curl_easy_perform(curl);
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &result.status);
    curl_off_t length = -1;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK) result.contentLength = length;
    if (code == CURLE_FILESIZE_EXCEEDED && result.contentLength < 0) result.contentLength = t.announced;
    curl_easy_cleanup(curl);
  }
  // close can report a write error that write itself did not, so its result counts as a failed
  // write.
  const bool closed = close(t.fd) == 0;
  result.statusText = ReasonPhrase(t.statusLine);
  result.bytes = t.bytes;
  const std::string why = errorText[0] ? errorText : curl_easy_strerror(code);
  // The order matters. A refusal in OnData also gives a libcurl error, so its flags are read
  // before the general code. The status comes before that code too, so a 404 whose body broke off
  // is still reported as a 404.
  if (!curl) {
    result.error = DownloadError::Setup;
    result.detail = "the download library could not start";
  } else if (t.writeFailed || !closed) {
    result.error = DownloadError::File;
    result.detail = "cannot write " + partial;
  } else if (code == CURLE_FILESIZE_EXCEEDED) {
    result.error = DownloadError::Transfer;
    result.detail = "the server announced " + std::to_string(result.contentLength) + " bytes, more than the limit of " +
                    std::to_string(options.maxBytes) + " bytes; nothing was written";
  } else if (t.tooLarge) {
    result.error = DownloadError::Transfer;
    result.detail = "the answer is larger than " + std::to_string(options.maxBytes) + " bytes";
  } else if (result.status == 0) {
    result.error = DownloadError::Connect;
    result.detail = why;
  } else if (result.status != 200) {
    result.error = DownloadError::Status;
    result.detail = "status " + std::to_string(result.status) + " " + result.statusText;
  } else if (code != CURLE_OK) {
    result.error = DownloadError::Transfer;
    result.detail = why;
  } else if (rename(partial.c_str(), path.c_str()) != 0) {
    result.error = DownloadError::File;
    result.detail = "cannot write " + path + ": " + std::strerror(errno);
  }
  // A successful rename leaves no partial file behind. A failure may leave one, for instance
  // holding the body of a 404, which OnData writes like any other.
  if (!result.Ok()) unlink(partial.c_str());
  return result;
}

}  // namespace halvo::http
