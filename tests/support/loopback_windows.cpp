// Winsock sockets behind the loopback calls.
#ifdef _WIN32
#include "support/loopback.h"

#include <winsock2.h>
#include <ws2tcpip.h>

#include <mutex>
#include <stdexcept>

namespace loopback {

namespace {

// Maps the loopback calls onto Winsock, whose handles are unsigned and whose failures have their
// own marker. Both kinds of entry, listening and probing, begin in open_tcp(), which starts
// Winsock before the first socket exists; the remaining calls work on sockets that came from
// there. native() turns the shared signed type back into a SOCKET for each system call, and
// accept_one() translates a failure into kNoSocket.
SOCKET open_tcp()
{
    static std::once_flag started;
    // Threads that arrive during the first call wait here until WSAStartup has returned, so none
    // creates a socket too early.
    std::call_once(started, [] {
        WSADATA data;
        ::WSAStartup(MAKEWORD(2, 2), &data);
    });
    // Not inheritable, like SOCK_CLOEXEC: a started game must not hold the test's ports.
    return ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
}

sockaddr_in loopback_address(int port)
{
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Ports travel in network byte order: 8080 is 0x1F90 and is stored as the bytes 1F 90.
    address.sin_port = htons(static_cast<u_short>(port));
    return address;
}

int bind_any_port(SOCKET s)
{
    sockaddr_in address = loopback_address(0);
    int length = sizeof address;
    // The same structure serves as request and answer: it goes in with port 0 and getsockname()
    // fills in the port that was assigned.
    if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return 0;
    return ntohs(address.sin_port);
}

SOCKET native(Socket socket)
{
    return static_cast<SOCKET>(socket);
}

}  // namespace

Socket listen_on_any_port(int& port)
{
    const SOCKET s = open_tcp();
    if (s == INVALID_SOCKET)
        throw std::runtime_error("test server: socket() failed");
    // Windows' SO_REUSEADDR would let another program take the port too; the exclusive use is the norm.
    const BOOL yes = TRUE;
    ::setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&yes), sizeof yes);
    port = bind_any_port(s);
    // A failed bind reports port 0 and skips listen(); either failure closes the socket here, as
    // the caller never receives it.
    if (port == 0 || ::listen(s, 64) != 0) {
        ::closesocket(s);
        throw std::runtime_error("test server: cannot listen on 127.0.0.1");
    }
    return static_cast<Socket>(s);
}

Socket accept_one(Socket listener)
{
    const SOCKET s = ::accept(native(listener), nullptr, nullptr);
    return s == INVALID_SOCKET ? kNoSocket : static_cast<Socket>(s);
}

bool wait_readable(Socket socket, int timeout_ms)
{
    WSAPOLLFD waiting{native(socket), POLLRDNORM, 0};
    // The count is positive for data, a pending connection or a hang-up; timeouts (0) and errors
    // (-1) both become false.
    return ::WSAPoll(&waiting, 1, timeout_ms) > 0;
}

int send_some(Socket socket, const char* data, int size)
{
    // Windows has no SIGPIPE, so a vanished peer shows up as an error result and no flag is
    // needed.
    return ::send(native(socket), data, size, 0);
}

int receive_some(Socket socket, char* buffer, int size)
{
    return ::recv(native(socket), buffer, size, 0);
}

void set_timeouts(Socket socket, int seconds)
{
    // Winsock takes these timeouts as a DWORD in milliseconds, not as a timeval: 5 seconds become
    // 5000, and 0 means no limit.
    const DWORD ms = static_cast<DWORD>(seconds) * 1000;
    ::setsockopt(native(socket), SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    ::setsockopt(native(socket), SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

void shutdown_both(Socket socket)
{
    ::shutdown(native(socket), SD_BOTH);
}

void close_socket(Socket socket)
{
    ::closesocket(native(socket));
}

int pick_free_port()
{
    const SOCKET s = open_tcp();
    if (s == INVALID_SOCKET)
        return 0;
    // The socket is bound but never listens or connects, so closing it frees the port for the
    // caller to use.
    const int port = bind_any_port(s);
    ::closesocket(s);
    return port;
}

bool accepts_connections(int port)
{
    const SOCKET s = open_tcp();
    if (s == INVALID_SOCKET)
        return false;
    const sockaddr_in address = loopback_address(port);
    const bool ok = ::connect(s, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    ::closesocket(s);
    return ok;
}

}  // namespace loopback
#endif
