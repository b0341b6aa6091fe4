// A network function table over the platform's sockets for the streaming tests: handles are
// descriptors plus one, datagram sockets remember where they send, and a datagram socket opened
// with the same address twice sends to its own bound address.
#ifndef VIDEOCALL_TESTS_STREAMING_POSIX_NET_H
#define VIDEOCALL_TESTS_STREAMING_POSIX_NET_H

#include "M4STACK_Net.h"

#include <cstdint>

namespace streaming_test {

const M4STACK_NetFunctions& posix_net();
// The local port a socket of the table is bound to (0 when unknown).
uint16_t posix_net_port(M4STACK_SocketHandle handle);
M4STACK_NetAddress loopback(uint16_t port);
// How many sockets of the table are open (to catch leaks of the code under test).
int posix_net_open_count();

} // namespace streaming_test

#endif
