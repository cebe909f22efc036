#include "provider/wavelist/HostAddress.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

uint32_t LocalAddressToward(uint32_t serverIPv4) {
  if (serverIPv4 == 0) return 0;
  sockaddr_in server{};
  server.sin_family = AF_INET;
  server.sin_port = htons(9);  // any port: a datagram socket's connect sends nothing
  server.sin_addr.s_addr = serverIPv4;
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return 0;
  uint32_t address = 0;
  sockaddr_in local{};
  socklen_t length = sizeof local;
  // The kernel picks the source address of the route toward the server.
  if (connect(fd, reinterpret_cast<const sockaddr*>(&server), sizeof server) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) == 0)
    address = local.sin_addr.s_addr;
  close(fd);
  return address;
}

uint32_t LocalAddressToward(const std::string& serverIPv4) {
  in_addr server{};
  if (inet_pton(AF_INET, serverIPv4.c_str(), &server) != 1) return 0;
  return LocalAddressToward(server.s_addr);
}
