#pragma once
// TCP keepalive with times of our own on a connected socket, the one platform call of the links.
// In:  the socket's native handle (a file descriptor, or a Windows SOCKET) and the times.
// Out: empty when set, otherwise the system's reason. The system's defaults (two hours on most
//      systems) would leave a vanished peer unnoticed for hours.

#include <cstdint>
#include <string>

namespace plovantis {

struct KeepaliveTimes {
    int idleSeconds = 60;      // quiet time before the first probe
    int intervalSeconds = 10;  // between probes
    int probes = 6;            // unanswered probes before the connection counts as lost
};

std::string EnableTcpKeepalive(std::intptr_t socketHandle, const KeepaliveTimes& times);

}  // namespace plovantis
