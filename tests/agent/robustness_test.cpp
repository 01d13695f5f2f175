// Random datagrams through the request path, and answers built while the
// record is being rewritten.
#include <atomic>
#include <random>
#include <thread>

#include "agent_fixture.h"
#include "config/ini.h"

namespace agent_test {
namespace {

// The device numbers of the three gateway devices configured in SetUp.
constexpr std::uint16_t kNumbers[] = {7, 300, 0xFFFE};

class Robustness : public AgentTest {
  protected:
    // Slots 0, 6 and 31 hold gateway devices. Slot 12 has connection 1, so the oracle below
    // expects requests naming 12 to be refused.
    void SetUp() override {
        AgentTest::SetUp();
        AddDevice({0, "Seven", 7});
        AddDevice({6, "Three hundred", 300});
        AddDevice({31, "Last slot", 0xFFFE});
        AddDevice({12, "Serial", 12, 1});
        INI.System.PasswordProtection = 0x77;
    }

    // A random datagram; most name a configured device so that the
    // dispatcher sees them.
    Bytes RandomDatagram(std::mt19937& rng) {
        // Lengths run from 0 to 64. A datagram of at least 4 bytes names a configured device three
        // times in four, one of at least 16 bytes gets the request RR two times in three, and half
        // get a known code. The rest stay random, so unknown codes, short headers and foreign
        // devices all occur.
        std::uniform_int_distribution<int> byte(0, 255);
        std::uniform_int_distribution<int> length(0, 64);
        Bytes b(static_cast<std::size_t>(length(rng)));
        for (auto& v : b) {
            v = static_cast<unsigned char>(byte(rng));
        }
        if (b.size() >= 4 && rng() % 4 != 0) {
            put_le16(&b[2], kNumbers[rng() % 3]);
        }
        if (b.size() >= 16 && rng() % 3 != 0) {
            put_le16(&b[14], kRrRequest);
        }
        if (b.size() >= 2 && rng() % 2 == 0) {
            static const std::uint16_t codes[] = {kGetIdentif, kGetStatus, kGetDevData};
            put_le16(&b[0], codes[rng() % 3]);
        }
        return b;
    }
};

bool KnownAnswerLength(int length) {
    return length == kIdentAnswerLength || length == kStatusAnswerLength ||
           length == kDevDataAnswerLength || length == kErrorAnswerLength;
}

TEST_F(Robustness, RandomRequestsThroughTheDispatcher) {
    // A fixed seed makes the sequence, and any failing datagram index, repeatable.
    std::mt19937 rng(20240611);
    for (int i = 0; i < 3000; ++i) {
        const Bytes d = RandomDatagram(rng);
        // Zeroing the whole buffer first makes a short datagram's missing header bytes read as
        // zero. The fields read below then belong only to this datagram.
        std::memset(in_packet, 0, kPacketBufferSize);
        std::copy(d.begin(), d.end(), in_packet);
        const std::uint16_t code = in_packet_header->Ident;
        const std::uint16_t dev = in_packet_header->Dev;
        const std::uint16_t rr = in_packet_header->RR;
        if (code == kGetBrowseData) {
            continue; // sends on its own; covered through the socket below
        }
        const int built = udp_agent_parse(in_packet, static_cast<int>(d.size()), out_packet,
                                          &out_length, 0, agent);
        // The oracle ignores the code. A datagram is answered when RR is a request, Dev is not
        // kDevNone and FindGatewaySlot finds the number. Unknown codes get the error answer, not
        // silence.
        const bool answerable = rr == kRrRequest && dev != kDevNone && FindGatewaySlot(dev) >= 0;
        ASSERT_EQ(built, answerable ? 1 : 0) << "datagram " << i;
        if (built == 0) {
            continue;
        }
        ASSERT_TRUE(KnownAnswerLength(out_length)) << out_length;
        EXPECT_EQ(out_packet_header->Size, static_cast<std::uint32_t>(out_length - 16));
        EXPECT_EQ(out_packet_header->RR, kRrAnswer);
        EXPECT_EQ(out_packet_header->Dev, dev);
        // An error answer replaces Ident with kErrorAnswer; every other answer echoes the
        // request's code.
        EXPECT_EQ(out_packet_header->Ident, out_length == kErrorAnswerLength ? kErrorAnswer : code);
    }
}

TEST_F(Robustness, RandomDatagramsThroughTheSocketThenAValidRequest) {
    std::mt19937 rng(7);
    for (int i = 0; i < 400; ++i) {
        const Bytes d = RandomDatagram(rng);
        ASSERT_EQ(plat::UdpSend(client, d.data(), d.size(), Loopback(agent_port)),
                  static_cast<long>(d.size()));
        ASSERT_TRUE(WaitReadable(agent, 1000));
        const int r = udp_receive(agent, 0);
        // Each datagram must give result 0, or 2 for an empty one, and must leave TCPIP_in_receive
        // cleared.
        ASSERT_TRUE(r == 0 || (r == 2 && d.empty())) << "datagram " << i << " result " << r;
        ASSERT_FALSE(TCPIP_in_receive.load());
        // Drain whatever was answered; every answer is a well-formed header.
        while (WaitReadable(client, 0)) {
            const Bytes a = Receive(0);
            // The error answer is the shortest, at 19 bytes, so every answer has at least the
            // header plus 3 bytes.
            ASSERT_GE(a.size(), kHeaderSize + 3);
            EXPECT_EQ(get_le32(&a[8]), a.size() - kHeaderSize);
            EXPECT_EQ(get_le16(&a[14]), kRrAnswer);
        }
    }
    // Late answers are drained first so that the Receive below gets the answer to the final
    // request.
    while (WaitReadable(client, 50)) {
        Receive(0);
    }
    // After 400 random datagrams the same socket still answers device 300, with password 0x77 at
    // bytes 12..13.
    EXPECT_EQ(Exchange(Request(kGetStatus, 300)), 0);
    const Bytes answer = Receive();
    ASSERT_EQ(answer.size(), 97u);
    EXPECT_EQ(get_le16(&answer[2]), 300);
    EXPECT_EQ(get_le16(&answer[12]), 0x77);
}

// An answer is a snapshot of its record: a writer that rewrites the whole
// block under the record's lock never shows through half-way.
TEST_F(Robustness, DeviceDataAnswerIsAConsistentSnapshot) {
    // Zeroing the block first makes every byte equal from the start. An answer whose bytes 17..691
    // differ from byte 16 mixes two writer passes and counts as torn. The writer takes
    // SM_DEV_LOCK[0] for each full pass and bumps the value, which wraps at 256.
    std::memset(SM_DEV[0], 0, kDeviceBlockSize);
    std::atomic<bool> stop{false};
    std::thread writer([&stop] {
        unsigned char value = 0;
        while (!stop.load()) {
            std::lock_guard<std::mutex> lock(SM_DEV_LOCK[0]);
            // Byte by byte, as slowly as a decoder fills the record.
            volatile unsigned char* block = reinterpret_cast<unsigned char*>(SM_DEV[0]);
            ++value;
            for (std::size_t i = 0; i < kDeviceBlockSize; ++i) {
                block[i] = value;
            }
        }
    });
    int torn = 0;
    for (int i = 0; i < 20000; ++i) {
        const Bytes req = Request(kGetDevData, 7);
        std::memset(in_packet, 0, kPacketBufferSize);
        std::copy(req.begin(), req.end(), in_packet);
        ASSERT_EQ(udp_agent_parse(in_packet, 16, out_packet, &out_length, 0, agent), 1);
        ASSERT_EQ(out_length, kDevDataAnswerLength);
        for (int b = 17; b < kDevDataAnswerLength; ++b) {
            if (out_packet[b] != out_packet[16]) {
                ++torn;
                break;
            }
        }
    }
    stop.store(true);
    writer.join();
    EXPECT_EQ(torn, 0);
}

TEST_F(Robustness, ParseResolvesTheSlotInTheRequestOnly) {
    const Bytes req = Request(kGetStatus, 300);
    std::memset(in_packet, 0, kPacketBufferSize);
    std::copy(req.begin(), req.end(), in_packet);
    // Parse rewrites Dev in the request to slot + 1, so slot 6 gives 7, while the answer keeps the
    // requested 300. The answer's password stays 0 at this stage.
    ASSERT_EQ(udp_agent_parse(in_packet, 16, out_packet, &out_length, 0, agent), 1);
    EXPECT_EQ(in_packet_header->Dev, 7) << "slot 6 + 1";
    EXPECT_EQ(out_packet_header->Dev, 300);
    EXPECT_EQ(out_packet_header->Password, 0) << "the server adds the password";
}

} // namespace
} // namespace agent_test
