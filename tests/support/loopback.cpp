/*
 * Builds the loopback peer the platform layer takes, writing address and port byte by byte with
 * the high byte first, so the result is in network order on any host.
 */
#include "support/loopback.h"

#include <cstring>

namespace support {

plat::Ipv4Peer Loopback(unsigned short port) {
    const unsigned char addr[4] = {127, 0, 0, 1};
    const unsigned char port_bytes[2] = {static_cast<unsigned char>(port >> 8),
                                         static_cast<unsigned char>(port & 0xFF)};
    plat::Ipv4Peer peer;
    std::memcpy(&peer.addr, addr, sizeof addr);
    std::memcpy(&peer.port, port_bytes, sizeof port_bytes);
    return peer;
}

} // namespace support
