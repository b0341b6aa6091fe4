// The tests that speak UPnP run in a private network namespace of their own, with its
// loopback up, so SSDP multicast never leaves the test.
#pragma once

#include <cerrno>
#include <cstring>
#include <net/if.h>
#include <net/route.h>
#include <netinet/in.h>
#include <sched.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace dlnatest {

// Moves this process into a new network namespace and brings its loopback up; false with the
// reason when the kernel refuses either.
inline bool enter_private_network(std::string* why)
{
    if (unshare(CLONE_NEWNET) != 0) {
        *why = std::string("unshare(CLONE_NEWNET): ") + std::strerror(errno)
            + " (the tests need network namespaces: run them as root or in a user namespace,"
              " e.g. util-linux's unshare -rn)";
        return false;
    }
    const int fd = socket(AF_INET, SOCK_DGRAM, 0);
    if (fd < 0) {
        *why = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    ifreq request{};
    std::strcpy(request.ifr_name, "lo");
    bool ok = ioctl(fd, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags
        = static_cast<short>(request.ifr_flags | IFF_UP | IFF_RUNNING | IFF_MULTICAST);
    ok = ok && ioctl(fd, SIOCSIFFLAGS, &request) == 0;
    if (!ok) {
        *why = std::string("bringing the loopback up: ") + std::strerror(errno);
        close(fd);
        return false;
    }
    // SSDP goes to 239.255.255.250: multicast is routed over the loopback, the only link here.
    rtentry route{};
    auto* destination = reinterpret_cast<sockaddr_in*>(&route.rt_dst);
    destination->sin_family = AF_INET;
    destination->sin_addr.s_addr = htonl(0xE0000000u);
    auto* mask = reinterpret_cast<sockaddr_in*>(&route.rt_genmask);
    mask->sin_family = AF_INET;
    mask->sin_addr.s_addr = htonl(0xF0000000u);
    reinterpret_cast<sockaddr_in*>(&route.rt_gateway)->sin_family = AF_INET;
    char device[] = "lo";
    route.rt_dev = device;
    route.rt_flags = RTF_UP;
    ok = ioctl(fd, SIOCADDRT, &route) == 0 || errno == EEXIST;
    if (!ok)
        *why = std::string("adding the multicast route: ") + std::strerror(errno);
    close(fd);
    return ok;
}

} // namespace dlnatest
