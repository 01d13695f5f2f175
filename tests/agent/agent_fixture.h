// Shared set-up of the agent tests: a device table filled by the test, the
// agent's socket bound on a loopback port and a client socket to talk to it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "agent/packet.h"
#include "agent/server.h"
#include "device/device.h"
#include "platform/platform.h"
#include "support/loopback.h"

namespace agent_test {

using Bytes = std::vector<unsigned char>;

using support::Loopback;

// Waits until the socket has a datagram, at most `ms` milliseconds.
bool WaitReadable(plat::Socket s, unsigned ms);

// A request header, little-endian, with an optional payload.
Bytes Request(std::uint16_t ident, std::uint16_t dev, std::uint16_t rr = kRrRequest);

// A configured device as FillShared would leave it.
struct DeviceSettings {
    int slot;
    const char* name;
    std::uint16_t device_number;
    std::uint8_t connection = kConnectionGateway;
    bool ready = true;
};

class AgentTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Fills the slot's record; the record's other fields can be set after.
    TDevice& AddDevice(const DeviceSettings& wanted);

    // Sends a datagram from the client to the agent and waits until the
    // agent's socket has it.
    void Send(const Bytes& datagram);
    // The next datagram the client receives, or an empty vector after the
    // time-out.
    Bytes Receive(unsigned ms = 1000);
    // True when no datagram reaches the client within a short while.
    bool NothingReceived();
    // Sends a request, lets the agent handle one datagram and returns
    // udp_receive's result.
    int Exchange(const Bytes& datagram);

    plat::Socket agent = 0;
    plat::Socket client = 0;
    unsigned short agent_port = 0;
};

} // namespace agent_test
