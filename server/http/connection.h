#pragma once
// What the kernel knows about the connection a request came on. httplib does not hand its
// socket to handlers; the request's own address pair finds it among the process's sockets.
#include <httplib.h>

namespace ruvo::server::http {

/// The socket carrying `req` (matched by both address/port pairs), or -1 when not found
/// (requests made up in tests). Not owned: httplib closes it.
int connection_socket(const httplib::Request& req);

/// The error reply (as send_error) after which the connection ends, also when the client
/// asked to keep it: whatever it still sends (the rest of a refused body) is never read as
/// another request.
void send_error_and_close(const httplib::Request& req, httplib::Response& res, int status,
                          std::string_view sentence);

/// True when the client end of the request's TCP connection belongs to a process of this
/// server's own OS user. The kernel knows the owner of both ends of a loopback connection
/// (socket diagnostics); anything it cannot confirm counts as someone else.
bool same_user_peer(const httplib::Request& req);

/// Owner of the loopback socket bound to `local` and connected to `remote`, or -1.
long socket_owner(const std::string& local_addr, int local_port, const std::string& remote_addr,
                  int remote_port);

/// True once the peer of `fd` has closed or reset its side. Never blocks.
bool peer_gone(int fd);

}  // namespace ruvo::server::http
