// The address of a socket on this machine, as the platform layer takes it.
#pragma once

#include "platform/platform.h"

namespace support {

// 127.0.0.1 and a port, both in network byte order.
plat::Ipv4Peer Loopback(unsigned short port);

} // namespace support
