// The server's acceptance rules, its polling pass and the datagram limits.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <thread>

#include "agent_fixture.h"
#include "config/ini.h"
#include "service/service.h"

namespace agent_test {
namespace {

// The devices cover the refusal cases: 7 is ready behind the gateway, 8 is not ready, 9 is on a
// serial connection and 300 is ready behind the gateway.
class Server : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        AddDevice({0, "Gateway unit", 7});
        AddDevice({1, "Waiting unit", 8, kConnectionGateway, false});
        AddDevice({3, "Serial unit", 9, 1});
        AddDevice({5, "Unit 300", 300});
    }
};

// The agent port is the product port minus 2, wrapped modulo 65536: 5002 gives 5000, 1 gives 65535
// and 0 gives 65534.
TEST(AgentPort, IsTheProductPortMinusTwoModulo65536) {
    EXPECT_EQ(AgentPortFor(5002), 5000);
    EXPECT_EQ(AgentPortFor(2), 0);
    EXPECT_EQ(AgentPortFor(1), 65535);
    EXPECT_EQ(AgentPortFor(0), 65534);
}

// A host name that is an address already is not looked up; an empty name is
// not an address.
TEST(LocalAddress, DigitsAndDotsOnlyMarksAnAddressAlready) {
    // Only non-empty strings made of digits and dots count, so "1" and "..." pass. Letters, spaces
    // and dashes fail wherever they appear.
    const struct {
        const char* text;
        bool address;
    } cases[] = {
        {"", false},          {"10.0.0.1", true},  {"127.0.0.1", true},  {"1", true},
        {"...", true},        {"host", false},     {"10.0.0.1a", false}, {"a10.0.0.1", false},
        {" 10.0.0.1", false}, {"10-0-0-1", false}, {"10.0.0.1 ", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DigitsAndDotsOnly(c.text), c.address) << '"' << c.text << '"';
}

struct Refused {
    const char* what;
    Bytes datagram;
};

// 300 is 0x012C, so 0x2C01 is 300 with its bytes swapped. Read little-endian it is 11265, which
// matches no device. With an unknown code and an unknown device, the device check alone refuses
// the request.
TEST_F(Server, RequestsThatGetNoAnswer) {
    const Refused cases[] = {
        {"an answer (RR 1)", Request(kGetStatus, 7, kRrAnswer)},
        {"RR 2", Request(kGetStatus, 7, 2)},
        {"Dev 0xFFFF", Request(kGetStatus, 0xFFFF)},
        {"unknown device number", Request(kGetStatus, 99)},
        {"device not ready", Request(kGetStatus, 8)},
        {"not behind the gateway", Request(kGetStatus, 9)},
        {"browse naming a serial unit", Request(kGetBrowseData, 9)},
        {"unknown code for an unknown device", Request(77, 99)},
        {"device number in the wrong byte order", Request(kGetStatus, 0x2C01)},
    };
    for (const Refused& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Exchange(c.datagram), 0);
        EXPECT_TRUE(NothingReceived());
    }
    // The same socket still answers.
    EXPECT_EQ(Exchange(Request(kGetStatus, 300)), 0);
    EXPECT_EQ(Receive().size(), 97u);
}

// ready_status[1] belongs to slot 1, device 8. Requests for it are answered only while the flag is
// 1.
TEST_F(Server, DeviceIsAnsweredOnceReady) {
    EXPECT_EQ(Exchange(Request(kGetStatus, 8)), 0);
    EXPECT_TRUE(NothingReceived());
    ready_status[1].store(1);
    EXPECT_EQ(Exchange(Request(kGetStatus, 8)), 0);
    EXPECT_EQ(Receive().size(), 97u);
    ready_status[1].store(0);
    EXPECT_EQ(Exchange(Request(kGetStatus, 8)), 0);
    EXPECT_TRUE(NothingReceived());
}

// 03 00 07 00 is Ident 3 and Dev 7. Later, 01 00 2C 01 is Ident 1 and Dev 300; it gets the
// 143-byte identification answer only if RR reads as a request rather than as the 0xEE left by the
// 200-byte datagram before it.
TEST_F(Server, ShortDatagramReadsMissingHeaderBytesAsZero) {
    // Ident and Dev only: RR, Size and the rest read as zero.
    EXPECT_EQ(Exchange(Bytes{0x03, 0x00, 0x07, 0x00}), 0);
    const Bytes answer = Receive();
    ASSERT_EQ(answer.size(), 97u);
    EXPECT_EQ(get_le16(&answer[0]), kGetStatus);
    EXPECT_EQ(get_le16(&answer[2]), 7);

    // A long request first, then a short one: nothing of the first remains.
    Bytes long_one = Request(kGetStatus, 7, kRrAnswer);
    long_one.resize(200, 0xEE);
    EXPECT_EQ(Exchange(long_one), 0);
    EXPECT_TRUE(NothingReceived());
    EXPECT_EQ(Exchange(Bytes{0x01, 0x00, 0x2C, 0x01}), 0);
    EXPECT_EQ(Receive().size(), 143u);
}

// An empty datagram gives result 2 and is taken off the queue, so the next request is answered.
// Once nothing is waiting, the result is 1.
TEST_F(Server, EmptyDatagramDoesNotJamTheQueue) {
    ASSERT_EQ(plat::UdpSend(client, nullptr, 0, Loopback(agent_port)), 0);
    ASSERT_TRUE(WaitReadable(agent, 1000));
    EXPECT_EQ(udp_receive(agent, 0), 2);
    EXPECT_EQ(Exchange(Request(kGetStatus, 7)), 0);
    EXPECT_EQ(Receive().size(), 97u);
    EXPECT_EQ(udp_receive(agent, 0), 1) << "queue is empty";
}

// One byte over the buffer gives result 2 and no answer. Exactly the buffer's size is accepted,
// and in_length records it.
TEST_F(Server, DatagramLongerThanTheBufferIsDropped) {
    Bytes too_long = Request(kGetStatus, 7);
    too_long.resize(kPacketBufferSize + 1, 0x5A);
    EXPECT_EQ(Exchange(too_long), 2);
    EXPECT_TRUE(NothingReceived());

    Bytes largest = Request(kGetStatus, 7);
    largest.resize(kPacketBufferSize, 0x5A);
    EXPECT_EQ(Exchange(largest), 0);
    EXPECT_EQ(in_length, static_cast<int>(kPacketBufferSize));
    EXPECT_EQ(Receive().size(), 97u);
}

// The results seen here: 9 for socket 0, 1 with nothing waiting, and 200 while TCPIP_in_receive is
// set, which leaves the datagram queued. After the flag is cleared, the same datagram is handled
// with result 0, and the flag stays clear.
TEST_F(Server, ReceiveResults) {
    EXPECT_EQ(udp_receive(0, 0), 9);
    EXPECT_EQ(udp_receive(agent, 0), 1);
    TCPIP_in_receive.store(true);
    Send(Request(kGetStatus, 7));
    EXPECT_EQ(udp_receive(agent, 0), 200);
    EXPECT_TRUE(NothingReceived());
    TCPIP_in_receive.store(false);
    EXPECT_EQ(udp_receive(agent, 0), 0);
    EXPECT_FALSE(TCPIP_in_receive.load());
    EXPECT_EQ(Receive().size(), 97u);
}

TEST_F(Server, SendResults) {
    // Socket 0 gives 9. With out_length at the bare header size the result is 1 and nothing
    // reaches the client.
    EXPECT_EQ(udp_rs_send(0), 9);
    out_length = static_cast<int>(kHeaderSize);
    EXPECT_EQ(udp_rs_send(agent), 1);
    EXPECT_TRUE(NothingReceived());
}

// The other socket binds port 0 and sends the request, and the answer reaches that socket, not the
// fixture's client. last_snmp_peer_name holds the sender's address as text.
TEST_F(Server, AnswerGoesToTheRequestersPort) {
    const plat::Socket other = plat::UdpCreate();
    ASSERT_NE(other, 0);
    ASSERT_EQ(plat::UdpBind(other, 0), 0);
    const Bytes req = Request(kGetIdentif, 7);
    ASSERT_EQ(plat::UdpSend(other, req.data(), req.size(), Loopback(agent_port)), 16);
    ASSERT_TRUE(WaitReadable(agent, 1000));
    EXPECT_EQ(udp_receive(agent, 0), 0);
    EXPECT_TRUE(WaitReadable(other, 1000));
    EXPECT_TRUE(NothingReceived()) << "not to the other client";
    EXPECT_STREQ(last_snmp_peer_name, "127.0.0.1");
    plat::SocketClose(other);
}

// Each NetworkComm pass handles at most six datagrams and returns how many it handled. With seven
// queued the passes return 6, then 1, then 0, three calls in all.
TEST_F(Server, SixDatagramsPerPass) {
    for (int i = 0; i < 7; ++i) {
        Send(Request(kGetStatus, 7));
    }
    // Gives all seven datagrams time to reach the agent's socket before the first pass.
    plat::SleepMs(50);
    EXPECT_EQ(NetworkComm(), 6);
    EXPECT_EQ(network_pass_datagrams.load(), 6);
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(Receive().size(), 97u) << "answer " << i;
    }
    EXPECT_TRUE(NothingReceived()) << "the seventh waits for the next pass";
    EXPECT_EQ(NetworkComm(), 1);
    EXPECT_EQ(Receive().size(), 97u);
    EXPECT_EQ(NetworkComm(), 0);
    EXPECT_EQ(network_pass_count.load(), 3u);
}

TEST_F(Server, PassWithoutSocketDoesNothing) {
    Send(Request(kGetStatus, 7));
    // With pasive_udp_socket at 0 the pass handles nothing and the request stays queued. The next
    // pass answers it once the socket is restored.
    pasive_udp_socket.store(0);
    EXPECT_EQ(NetworkComm(), 0);
    EXPECT_TRUE(NothingReceived());
    pasive_udp_socket.store(agent);
    EXPECT_EQ(NetworkComm(), 1);
    EXPECT_EQ(Receive().size(), 97u);
}

// Sources an answer must not go to: it would reach a whole subnet, a group
// or no one.
TEST(PlausibleRequester, RefusesBroadcastMulticastUnspecifiedAndPortZero) {
    struct Case {
        const char* address;
        std::uint16_t port;
        bool plausible;
    };
    const Case cases[] = {
        {"127.0.0.1", 5000, true},       {"192.168.1.20", 1, true},
        {"223.255.255.255", 5000, true}, {"240.0.0.1", 5000, true},
        {"0.0.0.0", 5000, false},        {"255.255.255.255", 5000, false},
        {"224.0.0.1", 5000, false},      {"239.255.255.255", 5000, false},
        {"127.0.0.1", 0, false},
    };
    for (const Case& c : cases) {
        unsigned octets[4] = {};
        ASSERT_EQ(
            std::sscanf(c.address, "%u.%u.%u.%u", &octets[0], &octets[1], &octets[2], &octets[3]),
            4);
        plat::Ipv4Peer peer;
        const unsigned char address[4] = {
            static_cast<unsigned char>(octets[0]), static_cast<unsigned char>(octets[1]),
            static_cast<unsigned char>(octets[2]), static_cast<unsigned char>(octets[3])};
        const unsigned char port[2] = {static_cast<unsigned char>(c.port >> 8),
                                       static_cast<unsigned char>(c.port & 0xFF)};
        std::memcpy(&peer.addr, address, sizeof address);
        std::memcpy(&peer.port, port, sizeof port);
        EXPECT_EQ(PlausibleRequester(peer), c.plausible) << c.address << " port " << c.port;
    }
}

TEST_F(Server, NetworkThreadAnswersUntilItsExitFlag) {
    // NetworkTimerProcess keeps answering until ExitthreadhNetworkProcess is 1. The flag is reset
    // to 0 after the join so that later tests start from the same state.
    ExitthreadhNetworkProcess.store(0);
    std::thread network([] { NetworkTimerProcess(nullptr); });
    const Bytes req = Request(kGetStatus, 7);
    ASSERT_EQ(plat::UdpSend(client, req.data(), req.size(), Loopback(agent_port)), 16);
    const Bytes answer = Receive(2000);
    ExitthreadhNetworkProcess.store(1);
    network.join();
    EXPECT_EQ(answer.size(), 97u);
    ExitthreadhNetworkProcess.store(0);
}

} // namespace
} // namespace agent_test
