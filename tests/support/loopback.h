// TCP on 127.0.0.1 for the test servers and probes: the same few calls over POSIX and Winsock sockets.
#pragma once

#include <cstdint>

namespace loopback {

using Socket = std::intptr_t;  // a descriptor on POSIX, a SOCKET on Windows
inline constexpr Socket kNoSocket = -1;

// A listening socket with a port the system picked; throws std::runtime_error when it cannot.
Socket listen_on_any_port(int& port);
// The next connection, or kNoSocket.
Socket accept_one(Socket listener);
// True when the socket has something to read (or was closed) within timeout_ms.
bool wait_readable(Socket socket, int timeout_ms);
// Never raises SIGPIPE; returns what send()/recv() return.
int send_some(Socket socket, const char* data, int size);
int receive_some(Socket socket, char* buffer, int size);
void set_timeouts(Socket socket, int seconds);
void shutdown_both(Socket socket);
void close_socket(Socket socket);

// A port that was free a moment ago (0 when none was found).
int pick_free_port();
// True when something accepts a connection on the port.
bool accepts_connections(int port);

}  // namespace loopback
