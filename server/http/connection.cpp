#include "http/connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

namespace ruvo::server::http {

namespace {

// Address text and port of a socket address, as httplib writes them into a Request.
bool describe(const sockaddr_storage& a, std::string& host, int& port) {
  char buf[INET6_ADDRSTRLEN] = {};
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    inet_ntop(AF_INET, &v4.sin_addr, buf, sizeof buf);
    port = ntohs(v4.sin_port);
  } else if (a.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    inet_ntop(AF_INET6, &v6.sin6_addr, buf, sizeof buf);
    port = ntohs(v6.sin6_port);
  } else {
    return false;
  }
  host = buf;
  return true;
}

}  // namespace

int connection_socket(const httplib::Request& req) {
  if (req.remote_port <= 0 || req.local_port <= 0) {
    return -1;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    if (end == e->d_name || *end != '\0' || fd == dirfd(dir)) {
      continue;
    }
    struct stat st {};
    if (fstat(static_cast<int>(fd), &st) != 0 || !S_ISSOCK(st.st_mode)) {
      continue;
    }
    sockaddr_storage peer{};
    sockaddr_storage local{};
    socklen_t pl = sizeof peer;
    socklen_t ll = sizeof local;
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) {
      continue;
    }
    std::string peer_host;
    std::string local_host;
    int peer_port = 0;
    int local_port = 0;
    if (describe(peer, peer_host, peer_port) && describe(local, local_host, local_port) &&
        peer_port == req.remote_port && local_port == req.local_port &&
        peer_host == req.remote_addr) {
      found = static_cast<int>(fd);
      break;
    }
  }
  closedir(dir);
  return found;
}

void send_error_and_close(const httplib::Request& req, httplib::Response& res, int status,
                          std::string_view sentence) {
  res.status = status;
  res.set_header("Connection", "close");
  // httplib settles keep-alive before routing, so the connection is ended from below: once
  // the sentence is written, both directions are shut. Whatever httplib still reads then
  // cannot be answered, which ends its loop. (Shutting earlier would make httplib drop the
  // reply: it takes a readable end of stream for a dead peer.)
  const int fd = connection_socket(req);
  auto body = std::make_shared<std::string>(sentence);
  res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                           [body, fd](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             if (fd >= 0 && offset + length >= body->size()) {
                               shutdown(fd, SHUT_RDWR);
                             }
                             return true;
                           });
}

bool peer_gone(int fd) {
  if (fd < 0) {
    return false;
  }
  pollfd p{fd, POLLRDHUP, 0};
  if (poll(&p, 1, 0) <= 0) {
    return false;
  }
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace ruvo::server::http
