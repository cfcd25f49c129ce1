/*
 * Finds and uses the socket under an httplib request, which httplib does not give to handlers.
 * connection_socket takes the descriptor from the serving thread when it has one. Otherwise it
 * scans /proc/self/fd for the socket whose peer address and both ports match the request.
 * send_error_and_close uses that descriptor to shut the connection once a refusal is written, and
 * peer_gone polls it for a hang-up. socket_owner and same_user_peer instead ask the kernel over a
 * netlink sock_diag query which user owns the client's end of a loopback TCP connection.
 */
#include "http/connection.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "http/connection_limits.h"

namespace ruvo::server::http {

namespace {

// Address text and port of a socket address, as httplib writes them into a Request.
bool describe(const sockaddr_storage& a, std::string& host, int& port) {
  // Zeroed and sized for the longer IPv6 text, so it holds either family's address with its
  // terminator.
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
    // Other families, such as Unix sockets, have no address or port to compare, so the scan skips
    // them.
    return false;
  }
  host = buf;
  return true;
}

}  // namespace

int connection_socket(const httplib::Request& req) {
  // Requests made without a socket, like those of the in-process test server, carry port 0 and get
  // -1. send_error_and_close then writes its reply without shutting anything.
  if (req.remote_port <= 0 || req.local_port <= 0) {
    return -1;
  }
  // A connection's requests are served on its own thread, which knows its socket.
  if (int known = current_connection_socket(); known >= 0) {
    return known;
  }
  DIR* dir = opendir("/proc/self/fd");
  if (dir == nullptr) {
    return -1;
  }
  int found = -1;
  while (dirent* e = readdir(dir)) {
    char* end = nullptr;
    long fd = std::strtol(e->d_name, &end, 10);
    // Skips names that are not whole numbers (".", "..") and the descriptor the directory listing
    // itself holds open.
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
    // Sockets without a peer, such as the listeners, fail getpeername and are passed over.
    if (getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &pl) != 0 ||
        getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &ll) != 0) {
      continue;
    }
    std::string peer_host;
    std::string local_host;
    int peer_port = 0;
    int local_port = 0;
    // The match uses the peer address and both ports; the local address is not compared.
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
  // Shared so the content provider keeps the sentence alive after this function returns.
  auto body = std::make_shared<std::string>(sentence);
  res.status = status;
  res.body.clear();
  res.headers.erase("Content-Type");
  res.headers.erase("Connection");
  res.set_header("Connection", "close");
  // httplib settles keep-alive before routing, so the connection is ended from below: once
  // the sentence is written, both directions are shut. Whatever httplib still reads then
  // cannot be answered, which ends its loop. (Shutting earlier would make httplib drop the
  // reply: it takes a readable end of stream for a dead peer.)
  const int fd = connection_socket(req);
  res.set_content_provider(body->size(), "text/plain; charset=utf-8",
                           [body, fd](size_t offset, size_t length, httplib::DataSink& sink) {
                             sink.write(body->data() + offset, length);
                             // Shuts both directions only once the last byte has gone to the sink:
                             // a 40-byte sentence written as offset 0, length 40 reaches 40 >= 40
                             // and shuts.
                             if (fd >= 0 && offset + length >= body->size()) {
                               shutdown(fd, SHUT_RDWR);
                             }
                             return true;
                           });
}

long socket_owner(const std::string& local_addr, int local_port, const std::string& remote_addr,
                  int remote_port) {
  inet_diag_req_v2 req{};
  // Both addresses must parse in the same family; one IPv4 and one IPv6 address give -1.
  if (inet_pton(AF_INET, local_addr.c_str(), req.id.idiag_src) == 1 &&
      inet_pton(AF_INET, remote_addr.c_str(), req.id.idiag_dst) == 1) {
    req.sdiag_family = AF_INET;
  } else if (inet_pton(AF_INET6, local_addr.c_str(), req.id.idiag_src) == 1 &&
             inet_pton(AF_INET6, remote_addr.c_str(), req.id.idiag_dst) == 1) {
    req.sdiag_family = AF_INET6;
  } else {
    return -1;
  }
  req.sdiag_protocol = IPPROTO_TCP;
  // All TCP states are asked for, so the match depends only on the addresses and ports.
  req.idiag_states = ~0u;
  req.id.idiag_sport = htons(static_cast<uint16_t>(local_port));
  req.id.idiag_dport = htons(static_cast<uint16_t>(remote_port));
  // No cookie is known, so the kernel is asked to match by the four-part address instead.
  req.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
  req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;

  int fd = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) {
    return -1;
  }
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 body;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  // A single request without a dump flag: the kernel answers with the one matching socket or an
  // error.
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.body = req;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  long owner = -1;
  if (sendto(fd, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
      static_cast<ssize_t>(sizeof msg)) {
    pollfd p{fd, POLLIN, 0};
    alignas(nlmsghdr) char buf[8192];
    // Waits at most 1000 ms; a timeout or empty read leaves owner at -1.
    if (poll(&p, 1, 1000) == 1) {
      ssize_t n = recv(fd, buf, sizeof buf, 0);
      for (auto* h = reinterpret_cast<nlmsghdr*>(buf);
           n > 0 && NLMSG_OK(h, static_cast<unsigned>(n)); h = NLMSG_NEXT(h, n)) {
        if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY) {
          // idiag_uid is the owning user of the socket the kernel found.
          owner = static_cast<long>(reinterpret_cast<inet_diag_msg*>(NLMSG_DATA(h))->idiag_uid);
          break;
        }
        if (h->nlmsg_type == NLMSG_ERROR || h->nlmsg_type == NLMSG_DONE) {
          break;
        }
      }
    }
  }
  close(fd);
  return owner;
}

bool same_user_peer(const httplib::Request& req) {
  // The client's socket is the one bound to its address and port, connected to ours.
  long owner = socket_owner(req.remote_addr, req.remote_port, req.local_addr, req.local_port);
  // A failed lookup (-1) never counts as the same user.
  return owner >= 0 && static_cast<uid_t>(owner) == geteuid();
}

bool peer_gone(int fd) {
  if (fd < 0) {
    return false;
  }
  // POLLRDHUP with a zero timeout makes this a check that does not block, not a wait.
  pollfd p{fd, POLLRDHUP, 0};
  // No event, or a poll error, is taken as the peer still being connected.
  if (poll(&p, 1, 0) <= 0) {
    return false;
  }
  return (p.revents & (POLLRDHUP | POLLHUP | POLLERR | POLLNVAL)) != 0;
}

}  // namespace ruvo::server::http
