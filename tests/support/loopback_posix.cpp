// POSIX sockets behind the loopback calls.
#ifndef _WIN32
#include "support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>
#include <stdexcept>

namespace loopback {

namespace {

// Opens, probes and closes IPv4 stream sockets on the loopback interface. Listening and port
// picking share bind_any_port(): the listener keeps its socket, while the picker closes it and
// returns just the number. The caller owns the sockets it gets from listen_on_any_port() and
// accept_one() and ends them with close_socket(). Close-on-exec is set on opened and accepted
// sockets alike, so a program started by a test does not keep them open.
int open_tcp()
{
    return ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

sockaddr_in loopback_address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    return address;
}

// Binds to a port the system picks; returns it, or 0.
int bind_any_port(int fd)
{
    sockaddr_in address = loopback_address(0);
    socklen_t length = sizeof address;
    // Binding to port 0 makes the system choose, and getsockname() then overwrites the same
    // structure with the chosen port. A bound port is never 0, so 0 can mean failure.
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

}  // namespace

Socket listen_on_any_port(int& port)
{
    // A client that leaves mid-body must not kill the test program.
    std::signal(SIGPIPE, SIG_IGN);
    const int fd = open_tcp();
    if (fd < 0)
        throw std::runtime_error("test server: socket() failed");
    const int yes = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    port = bind_any_port(fd);
    // Nobody else holds the descriptor yet, so it must be closed before throwing.
    if (port == 0 || ::listen(fd, 64) != 0) {
        ::close(fd);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    return fd;
}

// Blocks until a client connects; wait_readable() on the listener bounds the wait, since a pending
// connection makes it readable.
Socket accept_one(Socket listener)
{
    const int fd = ::accept4(static_cast<int>(listener), nullptr, nullptr, SOCK_CLOEXEC);
    return fd < 0 ? kNoSocket : fd;
}

bool wait_readable(Socket socket, int timeout_ms)
{
    pollfd waiting{static_cast<int>(socket), POLLIN, 0};
    // poll() also reports hang-ups and errors that were not asked for, so a closed peer counts as
    // readable. A timeout (0) and a failure (-1) both give false.
    return ::poll(&waiting, 1, timeout_ms) > 0;
}

int send_some(Socket socket, const char* data, int size)
{
    // May send fewer bytes than asked, so the caller has to loop over the rest.
    return static_cast<int>(::send(static_cast<int>(socket), data, static_cast<size_t>(size), MSG_NOSIGNAL));
}

int receive_some(Socket socket, char* buffer, int size)
{
    return static_cast<int>(::recv(static_cast<int>(socket), buffer, static_cast<size_t>(size), 0));
}

void set_timeouts(Socket socket, int seconds)
{
    // After this a blocked send or receive fails with -1 once the time is up; 0 seconds means no
    // limit.
    timeval timeout{seconds, 0};
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
}

void shutdown_both(Socket socket)
{
    ::shutdown(static_cast<int>(socket), SHUT_RDWR);
}

void close_socket(Socket socket)
{
    ::close(static_cast<int>(socket));
}

int pick_free_port()
{
    const int fd = open_tcp();
    if (fd < 0)
        return 0;
    const int port = bind_any_port(fd);
    ::close(fd);
    return port;
}

bool accepts_connections(int port)
{
    const int fd = open_tcp();
    if (fd < 0)
        return false;
    const sockaddr_in address = loopback_address(port);
    // The probe is a real connection: the server behind the port sees a client that leaves without
    // sending anything.
    const bool ok = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return ok;
}

}  // namespace loopback
#endif
