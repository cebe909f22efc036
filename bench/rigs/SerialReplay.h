#pragma once
// A bare TCP floor for a run of serial request/response exchanges: a client
// socket and an answering thread on loopback that replay the exchanges'
// sizes byte for byte (each request written whole, then its answer read
// whole), with no framing, decoding or routing of their own.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <thread>
#include <vector>

namespace halvo::bench {

struct Exchange {
  size_t requestBytes = 0;
  size_t answerBytes = 0;
};

class SerialReplay {
 public:
  explicit SerialReplay(std::vector<Exchange> exchanges) : m_Exchanges(std::move(exchanges)) {
    size_t largest = 1;
    for (const Exchange& e : m_Exchanges) largest = std::max({largest, e.requestBytes, e.answerBytes});
    m_Buffer.resize(largest);
    m_Listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(m_Listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(m_Listener, 1);
    socklen_t len = sizeof a;
    ::getsockname(m_Listener, reinterpret_cast<sockaddr*>(&a), &len);
    m_Server = std::thread([this] { Answer(); });
    m_Socket = ::socket(AF_INET, SOCK_STREAM, 0);
    int one = 1;
    ::setsockopt(m_Socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    ::connect(m_Socket, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~SerialReplay() {
    ::shutdown(m_Socket, SHUT_RDWR);
    ::close(m_Socket);
    m_Server.join();
    ::close(m_Listener);
  }
  SerialReplay(const SerialReplay&) = delete;
  SerialReplay& operator=(const SerialReplay&) = delete;

  // One pass over every exchange; false when the connection failed.
  bool Run() {
    for (const Exchange& e : m_Exchanges) {
      if (!Exact(m_Socket, m_Buffer.data(), e.requestBytes, true) ||
          !Exact(m_Socket, m_Buffer.data(), e.answerBytes, false)) {
        return false;
      }
    }
    return true;
  }
  size_t Count() const { return m_Exchanges.size(); }

  static bool Exact(int fd, unsigned char* p, size_t n, bool write) {
    size_t done = 0;
    while (done < n) {
      ssize_t r = write ? ::send(fd, p + done, n - done, MSG_NOSIGNAL) : ::recv(fd, p + done, n - done, 0);
      if (r <= 0) return false;
      done += size_t(r);
    }
    return true;
  }

 private:
  void Answer() {
    int fd = ::accept(m_Listener, nullptr, nullptr);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    std::vector<unsigned char> buffer(m_Buffer.size());
    for (bool open = true; open;) {
      for (const Exchange& e : m_Exchanges) {
        if (!Exact(fd, buffer.data(), e.requestBytes, false) || !Exact(fd, buffer.data(), e.answerBytes, true)) {
          open = false;
          break;
        }
      }
    }
    ::close(fd);
  }

  std::vector<Exchange> m_Exchanges;
  std::vector<unsigned char> m_Buffer;
  int m_Listener = -1;
  int m_Socket = -1;
  std::thread m_Server;
};

}  // namespace halvo::bench
