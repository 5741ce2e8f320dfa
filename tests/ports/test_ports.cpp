/*
 * Picks a loopback port for tests that is free for a given socket type and lies below the kernel's
 * ephemeral range, so ports the kernel hands out on its own do not collide with it. The low end of
 * that range is read first, then ports are tried from a random start, each checked by binding a
 * throwaway socket.
 */
#include "test_ports.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <random>

namespace {

// The ports below this are left to well-known and registered services.
constexpr int kLowestTestPort = 20000;
// The kernel's default when its setting cannot be read.
constexpr int kDefaultEphemeralLow = 32768;

int EphemeralLow() {
    std::ifstream range("/proc/sys/net/ipv4/ip_local_port_range");
    int low = 0;
    // Only the first number of the range is read; anything unreadable or at most 1024 falls back
    // to the default, which keeps the span below at least one.
    return range >> low && low > 1024 ? low : kDefaultEphemeralLow;
}

bool Free(int socketType, uint16_t port) {
    const int fd = ::socket(AF_INET, socketType, 0);
    if (fd < 0) {
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    // The socket is closed right after the bind, so the port is only known to be free at this
    // moment.
    const bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    return bound;
}

}  // namespace

uint16_t FreePortOutsideEphemeralRange(int socketType) {
    const int high = EphemeralLow();
    // A range starting at 20002 or higher gives ports from 20000 up to just below it, 20000 to
    // 32767 with the default; otherwise the search starts at 1024.
    const int low = high - 1 > kLowestTestPort ? kLowestTestPort : 1024;
    const int span = high - low;
    thread_local std::mt19937 random{std::random_device{}()};
    // A random start spreads tests running at once over the span; the loop wraps so each port is
    // tried once, and 0 means none could be bound.
    const int start = std::uniform_int_distribution<int>(0, span - 1)(random);
    for (int i = 0; i < span; ++i) {
        const auto port = static_cast<uint16_t>(low + (start + i) % span);
        if (Free(socketType, port)) {
            return port;
        }
    }
    return 0;
}
