/*
 * Turns on TCP keepalive for a socket with the given idle time, probe interval and probe count.
 * Windows takes idle and interval in one WSAIoctl call and the count through its own option; POSIX
 * sets four socket options in turn. An empty string means success, else it holds the reason text.
 */
#include "platform/TcpKeepalive.h"

#include <system_error>

#include "platform/SystemError.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
// winsock2.h first
#include <mstcpip.h>
#else
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cerrno>
#endif

namespace plovantis {

#ifdef _WIN32

std::string EnableTcpKeepalive(std::intptr_t socketHandle, const KeepaliveTimes& times) {
    const auto socket = static_cast<SOCKET>(socketHandle);
    tcp_keepalive values{};
    values.onoff = 1;
    // SIO_KEEPALIVE_VALS takes milliseconds: an idle time of 60 seconds becomes 60000.
    values.keepalivetime = static_cast<ULONG>(times.idleSeconds) * 1000;
    values.keepaliveinterval = static_cast<ULONG>(times.intervalSeconds) * 1000;
    DWORD returned = 0;
    if (WSAIoctl(socket, SIO_KEEPALIVE_VALS, &values, sizeof values, nullptr, 0, &returned, nullptr,
                 nullptr) != 0) {
        return std::system_category().message(WSAGetLastError());
    }
#ifdef TCP_KEEPCNT
    // Windows 10 1703 and later take the count too; older ones keep their own (10 probes).
    const DWORD probes = static_cast<DWORD>(times.probes);
    // Its result is not checked, so a failure here still returns success.
    setsockopt(socket, IPPROTO_TCP, TCP_KEEPCNT, reinterpret_cast<const char*>(&probes),
               sizeof probes);
#endif
    return {};
}

#else

std::string EnableTcpKeepalive(std::intptr_t socketHandle, const KeepaliveTimes& times) {
    const int fd = static_cast<int>(socketHandle);
    const int on = 1;
    struct Option {
        int level;
        int name;
        int value;
    };
    const Option options[] = {
        {SOL_SOCKET, SO_KEEPALIVE, on},
#ifdef TCP_KEEPIDLE
        {IPPROTO_TCP, TCP_KEEPIDLE, times.idleSeconds},
#else  // macOS names it after its older meaning
        {IPPROTO_TCP, TCP_KEEPALIVE, times.idleSeconds},
#endif
        {IPPROTO_TCP, TCP_KEEPINTVL, times.intervalSeconds},
        {IPPROTO_TCP, TCP_KEEPCNT, times.probes},
    };
    // The options are set in order and the first failure returns its reason at once; options set
    // before it stay set on the socket.
    for (const Option& option : options) {
        if (setsockopt(fd, option.level, option.name, &option.value, sizeof option.value) != 0)
            return ReasonText(errno);
    }
    return {};
}

#endif

}  // namespace plovantis
