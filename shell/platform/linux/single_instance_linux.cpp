// Abstract Unix sockets vanish with the last descriptor, so a killed first instance leaves
// no name behind; CLOEXEC keeps children (the backend) from inheriting the listener and
// holding the name for a dead instance. Abstract names carry no permissions, so the name is
// scoped to the user (like a session-local named object) and both ends check that the peer
// runs as the same user: another account can neither take our window's place nor send it
// hand-overs.

#include <errno.h>
#include <glib-unix.h>
#include <glib.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>

#include "../single_instance.hpp"

namespace ruvo::platform {
namespace {

constexpr std::size_t k_header_bytes = 8;  // data id and payload length, little-endian u32
constexpr int k_max_pending_connections = 16;
constexpr int k_send_timeout_ms = 5000;

sockaddr_un make_address(std::string_view identifier, socklen_t& length) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string name =
      single_instance_name(identifier) + "." + std::to_string(static_cast<unsigned>(getuid()));
  const std::size_t room = sizeof(address.sun_path) - 1;
  const std::size_t n = name.size() < room ? name.size() : room;
  address.sun_path[0] = '\0';
  std::memcpy(address.sun_path + 1, name.data(), n);
  length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + n);
  return address;
}

void put_u32(std::string& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    out += static_cast<char>((value >> (8 * i)) & 0xff);
  }
}

std::uint32_t get_u32(const std::string& in, std::size_t at) {
  std::uint32_t value = 0;
  for (int i = 0; i < 4; ++i) {
    value |= static_cast<std::uint32_t>(static_cast<unsigned char>(in[at + i])) << (8 * i);
  }
  return value;
}

bool peer_is_same_user(int fd) {
  ucred credentials{};
  socklen_t size = sizeof credentials;
  return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 &&
         credentials.uid == getuid();
}

struct Listener {
  int fd = -1;
  HandoverCallback callback;
  int pending = 0;
};

struct Connection {
  Listener* listener;
  int fd;
  std::string data;
};

gboolean on_connection_readable(gint fd, GIOCondition, gpointer user_data) {
  auto* connection = static_cast<Connection*>(user_data);
  char buffer[65536];
  bool finished = false;
  while (true) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n > 0) {
      connection->data.append(buffer, static_cast<std::size_t>(n));
      if (connection->data.size() >= k_header_bytes &&
          get_u32(connection->data, 4) > k_handover_max_bytes) {
        finished = true;  // oversized: drop unread
        connection->data.clear();
        break;
      }
      if (connection->data.size() >= k_header_bytes &&
          connection->data.size() >= k_header_bytes + get_u32(connection->data, 4)) {
        finished = true;
        break;
      }
      continue;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      return G_SOURCE_CONTINUE;
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    finished = true;  // end of stream or error
    break;
  }
  std::unique_ptr<Connection> owned(connection);
  close(fd);
  owned->listener->pending -= 1;
  const std::string& data = owned->data;
  if (finished && data.size() >= k_header_bytes && get_u32(data, 0) == k_handover_data_id) {
    const std::size_t length = get_u32(data, 4);
    if (data.size() >= k_header_bytes + length && owned->listener->callback) {
      try {
        owned->listener->callback(
            decode_handover(std::string_view(data).substr(k_header_bytes, length)));
      } catch (...) {
        // The callback's failure must not unwind into GLib.
      }
    }
  }
  return G_SOURCE_REMOVE;
}

gboolean on_listener_readable(gint fd, GIOCondition, gpointer user_data) {
  auto* listener = static_cast<Listener*>(user_data);
  while (true) {
    const int client = accept4(fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (client < 0) {
      break;
    }
    if (listener->pending >= k_max_pending_connections || !peer_is_same_user(client)) {
      close(client);
      continue;
    }
    listener->pending += 1;
    auto* connection = new Connection{listener, client, {}};
    g_unix_fd_add(client, G_IO_IN, on_connection_readable, connection);
  }
  return G_SOURCE_CONTINUE;
}

bool send_all(int fd, const std::string& data) {
  std::size_t sent = 0;
  while (sent < data.size()) {
    const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) {
        continue;
      }
      return false;
    }
    sent += static_cast<std::size_t>(n);
  }
  return true;
}

// Waits for the first instance to close its end; empty when it did so cleanly.
std::string await_close(int fd) {
  timespec start{};
  clock_gettime(CLOCK_MONOTONIC, &start);
  while (true) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    const long elapsed_ms =
        (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1'000'000;
    if (elapsed_ms >= k_send_timeout_ms) {
      return "no answer within " + std::to_string(k_send_timeout_ms / 1000) + " s";
    }
    pollfd entry{fd, POLLIN, 0};
    const int ready = poll(&entry, 1, static_cast<int>(k_send_timeout_ms - elapsed_ms));
    if (ready < 0 && errno == EINTR) {
      continue;
    }
    if (ready <= 0) {
      continue;  // the deadline check above ends the wait
    }
    char byte;
    const ssize_t n = recv(fd, &byte, 1, 0);
    if (n == 0) {
      return {};
    }
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n < 0) {
      return std::strerror(errno);
    }
    // A byte from the first instance is not part of the exchange; keep waiting for the close.
  }
}

// Connects to a listening first instance; -1 when nobody listens under the name.
int connect_to_primary(const sockaddr_un& address, socklen_t length) {
  // A first instance may be between bind() and listen(); give it a moment before deciding
  // that the name is stale.
  for (int attempt = 0; attempt < 3; ++attempt) {
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      return -1;
    }
    if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
      return fd;
    }
    close(fd);
    const timespec pause{0, 30'000'000};
    nanosleep(&pause, nullptr);
  }
  return -1;
}

}  // namespace

Result<InstanceRole> claim_single_instance(std::string_view identifier, const Handover& mine,
                                           HandoverCallback callback) {
  socklen_t length = 0;
  const sockaddr_un address = make_address(identifier, length);

  const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    return fail(std::string("single instance: socket: ") + std::strerror(errno));
  }
  if (bind(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
    if (listen(fd, 16) != 0) {
      const std::string why = std::strerror(errno);
      close(fd);
      return fail("single instance: listen: " + why);
    }
    // Lives as long as the process.
    auto* listener = new Listener{fd, std::move(callback), 0};
    g_unix_fd_add(fd, G_IO_IN, on_listener_readable, listener);
    return InstanceRole::Primary;
  }
  const int bind_errno = errno;
  close(fd);
  if (bind_errno != EADDRINUSE) {
    return fail(std::string("single instance: bind: ") + std::strerror(bind_errno));
  }

  const int peer = connect_to_primary(address, length);
  if (peer < 0) {
    return InstanceRole::Ordinary;
  }
  if (!peer_is_same_user(peer)) {
    close(peer);
    return InstanceRole::Ordinary;
  }
  const timeval timeout{k_send_timeout_ms / 1000, 0};
  setsockopt(peer, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
  std::string payload = encode_handover(mine);
  if (payload.size() > k_handover_max_bytes) {
    // Keep the message within what a first instance reads; the arguments are ignored anyway.
    payload.resize(k_handover_max_bytes - 1);
    payload += '\0';
  }
  std::string message;
  put_u32(message, k_handover_data_id);
  put_u32(message, static_cast<std::uint32_t>(payload.size()));
  message += payload;
  // The first instance closes the connection once it has read the whole message; a close
  // with our bytes still unread arrives as a reset, and a first instance too busy to read
  // in time never closes. Only a clean end of stream means the hand-over was taken.
  const bool sent = send_all(peer, message);
  const int sent_errno = errno;
  std::string why;
  if (!sent) {
    why = std::strerror(sent_errno);
  } else {
    why = await_close(peer);
  }
  close(peer);
  if (!why.empty()) {
    return fail("the running instance did not take the hand-over: " + why);
  }
  return InstanceRole::HandedOver;
}

}  // namespace ruvo::platform
