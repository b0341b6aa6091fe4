#!/usr/bin/python3
"""Where `make test` runs CTest (scripts/private-net): in a network namespace of its own, loopback
its only interface and up, so that no test can send a packet beyond this machine. Nothing is
sent to check it: the interfaces are listed, and a datagram socket is only connected, which
needs a route and transmits nothing. Where the kernel refused the namespace (ZJX_NETNS=refused)
or CTest was started by hand, the test says so plainly and passes: it cannot check what it was
not given."""
import errno
import fcntl
import os
import socket
import struct
import sys
import unittest

SIOCGIFFLAGS = 0x8913
IFF_UP = 0x1


def interface_up(name):
    with socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as s:
        request = struct.pack("16sH14x", name.encode(), 0)
        flags = struct.unpack("16sH14x", fcntl.ioctl(s.fileno(), SIOCGIFFLAGS, request))[1]
    return bool(flags & IFF_UP)


def connect_error(address):
    """The error of connecting a datagram socket to address (0 when a route exists)."""
    family = socket.AF_INET6 if ":" in address[0] else socket.AF_INET
    with socket.socket(family, socket.SOCK_DGRAM) as s:
        try:
            s.connect(address)
        except OSError as e:
            return e.errno
    return 0


class NetworkNamespaceTest(unittest.TestCase):
    def test_loopback_is_the_only_interface(self):
        names = sorted(name for _, name in socket.if_nameindex())
        mode = os.environ.get("ZJX_NETNS")
        if mode != "private":
            reason = ("the kernel refused a network namespace for this run" if mode == "refused"
                      else "CTest was not started by make test (scripts/private-net)")
            print(f"NOT CHECKED: {reason}; the tests see this machine's interfaces: {', '.join(names)}")
            return
        self.assertEqual(names, ["lo"], "interfaces other than loopback in the tests' namespace")
        self.assertTrue(interface_up("lo"), "loopback is down in the tests' namespace")
        # A route to loopback, none beyond it: a private address and the three ranges kept for
        # documentation, which no host answers for.
        self.assertEqual(connect_error(("127.0.0.1", 9)), 0)
        for address in [("10.0.0.1", 9), ("192.0.2.1", 9), ("198.51.100.1", 9), ("203.0.113.1", 9)]:
            self.assertIn(connect_error(address), (errno.ENETUNREACH, errno.EHOSTUNREACH),
                          f"a route leaves the namespace towards {address[0]}")


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1], verbosity=2)
