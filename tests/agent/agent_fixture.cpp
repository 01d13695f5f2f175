/*
 * Runs the agent's UDP handling inside the test process. SetUp resets all process state, starts
 * the socket library, allocates a device record for every slot, opens the agent's socket on a free
 * high port, publishes it as pasive_udp_socket, and binds a client socket. A test adds devices,
 * sends requests from the client, lets the agent handle one datagram through Exchange, and reads
 * replies with Receive. TearDown closes the client and resets the state again.
 */
#include "agent_fixture.h"

#include <chrono>
#include <random>

#include "config/ini.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"
#include "support/record.h"
#include "support/reset.h"

namespace agent_test {

namespace {
constexpr unsigned short kPortBase = 42000;
constexpr unsigned kPortSpread = 20000;
constexpr int kBindAttempts = 50;
constexpr unsigned kArrivalMs = 1000;
constexpr unsigned kSilenceMs = 60;
} // namespace

// Polls every millisecond until the socket is readable or the deadline passes. With 0 ms it checks
// exactly once.
bool WaitReadable(plat::Socket s, unsigned ms) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!plat::UdpReadable(s)) {
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        plat::SleepMs(1);
    }
    return true;
}

// A zero-filled header of kHeaderSize bytes with ident at offset 0, the device at 2 and rr at 14,
// each little-endian.
Bytes Request(std::uint16_t ident, std::uint16_t dev, std::uint16_t rr) {
    Bytes b(kHeaderSize, 0);
    put_le16(&b[0], ident);
    put_le16(&b[2], dev);
    put_le16(&b[14], rr);
    return b;
}

void AgentTest::SetUp() {
    support::ResetProcessState();
    plat::SocketLibInfo info;
    ASSERT_TRUE(plat::SocketLibStart(info));
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        SM_DEV[slot] =
            static_cast<TDevice*>(SHmalloc(sizeof(TDevice), 1, static_cast<unsigned short>(slot)));
        ASSERT_NE(SM_DEV[slot], nullptr);
    }

    // Several test programs may run at once: start at a random high port.
    std::random_device seed;
    const unsigned start = seed() % kPortSpread;
    for (int i = 0; i < kBindAttempts && agent == 0; ++i) {
        // Ports step by 7 within 42000–61999. For example, start 19995 with i 1 gives 42000 +
        // 20002 % 20000 = 42002.
        agent_port = static_cast<unsigned short>(kPortBase + (start + i * 7) % kPortSpread);
        agent = udp_open(0, agent_port);
    }
    ASSERT_NE(agent, 0) << "no free loopback port";
    pasive_udp_socket.store(agent);

    client = plat::UdpCreate();
    ASSERT_NE(client, 0);
    ASSERT_EQ(plat::UdpBind(client, 0), 0);
}

void AgentTest::TearDown() {
    if (client != 0) {
        plat::SocketClose(client);
    }
    support::ResetProcessState();
}

TDevice& AgentTest::AddDevice(const DeviceSettings& wanted) {
    TDevice& dev = support::AddStartupRecord(wanted.slot, {.name = wanted.name,
                                                           .device_number = wanted.device_number,
                                                           .connection = wanted.connection});
    // The device counts as ready only when the settings ask for it.
    ready_status[wanted.slot].store(wanted.ready ? 1 : 0);
    return dev;
}

void AgentTest::Send(const Bytes& datagram) {
    ASSERT_EQ(plat::UdpSend(client, datagram.data(), datagram.size(), Loopback(agent_port)),
              static_cast<long>(datagram.size()));
    // Waits until the datagram has reached the agent's socket, so that a following udp_receive
    // finds it.
    ASSERT_TRUE(WaitReadable(agent, kArrivalMs));
}

Bytes AgentTest::Receive(unsigned ms) {
    if (!WaitReadable(client, ms)) {
        return {};
    }
    Bytes b(kPacketBufferSize);
    plat::Ipv4Peer from;
    const long got = plat::UdpReceive(client, b.data(), b.size(), from);
    // A failed receive yields an empty reply, the same as no reply.
    b.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    return b;
}

bool AgentTest::NothingReceived() {
    // "Nothing" means nothing arrived within kSilenceMs (60 ms).
    return !WaitReadable(client, kSilenceMs);
}

int AgentTest::Exchange(const Bytes& datagram) {
    Send(datagram);
    // The agent handles exactly one datagram, and Exchange returns udp_receive's result.
    return udp_receive(agent, 0);
}

} // namespace agent_test
