// Free loopback ports for the servers a test starts (the stand-in server, PostgreSQL).
//
// A port the kernel hands out for port 0 lies in its ephemeral range, where every client socket on
// the machine takes its own port: a test that stops a server and starts it again on the same port
// could then find it taken. These ports are chosen below that range instead, at a random place so
// that tests running side by side rarely meet, and each was free for its kind of socket when chosen.
// Any thread may call; nothing is owned.
#pragma once

#include <cstdint>

// A free UDP (socketType SOCK_DGRAM) or TCP (SOCK_STREAM) port on 127.0.0.1 outside the ephemeral
// range; 0 when none could be found.
uint16_t FreePortOutsideEphemeralRange(int socketType);
