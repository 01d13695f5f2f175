// How a gateway unit's IPAddress limits the gateways that may speak for it.
// Kept free of the socket headers: -check reads the rule too.
#pragma once

#include <cstddef>
#include <cstdint>

// How a gateway unit's IPAddress limits the peers that may speak for it.
enum class GatewayRule { AnyPeer, OnePeer, NoPeer };
// Reads a dotted IPv4 address as inet_pton does (four decimal numbers 0 to
// 255, no leading zeros), trailing spaces ignored, within `width` bytes.
// The address in host byte order.
bool ParseGatewayIpv4(const char* text, std::size_t width, std::uint32_t* address);
GatewayRule GatewayRuleOf(const char* ip_address, std::size_t width, std::uint32_t* address);
