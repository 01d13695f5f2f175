// The request path after the receive, driven without a datagram on the
// socket: what the server would answer, and which datagrams it refuses.
#include "agent_fixture.h"
#include "config/ini.h"

namespace agent_test {
namespace {

// One ready gateway device, number 7 in slot 2, and password 0x1234, which every built answer must
// carry.
class HandleRequest : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        AddDevice({2, "Gateway unit", 7});
        INI.System.PasswordProtection = 0x1234;
    }
    // Calls udp_handle_request on the bytes directly, with no socket. The tests expect 1 when an
    // answer was built and 0 when the datagram is refused.
    static int Handle(const Bytes& datagram) {
        return udp_handle_request(datagram.data(), static_cast<int>(datagram.size()), 0);
    }
};

// One case: a label, the datagram, and the answer length expected.
struct Answered {
    const char* what;
    Bytes datagram;
    int length; // of the answer, 0 for none
};

TEST_F(HandleRequest, AnswersWhatTheServerWouldSend) {
    Bytes with_payload = Request(kGetIdentif, 7);
    // A datagram as long as the whole buffer, padded with 0xEE after the header, still gets the
    // identification answer.
    with_payload.resize(kPacketBufferSize, 0xEE);
    const Answered cases[] = {
        {"identification", Request(kGetIdentif, 7), kIdentAnswerLength},
        {"status", Request(kGetStatus, 7), kStatusAnswerLength},
        {"device data", Request(kGetDevData, 7), kDevDataAnswerLength},
        {"unknown code", Request(257, 7), kErrorAnswerLength},
        {"largest datagram", with_payload, kIdentAnswerLength},
        {"short datagram, the rest of the header zero", Bytes{kGetStatus, 0, 7},
         kStatusAnswerLength},
        {"an answer", Request(kGetStatus, 7, kRrAnswer), 0},
        {"no such device", Request(kGetStatus, 8), 0},
    };
    for (const Answered& c : cases) {
        SCOPED_TRACE(c.what);
        // Left-overs of a longer datagram before it must not count.
        ASSERT_EQ(Handle(Request(kGetStatus, 0xFFFF, kRrAnswer)), 0);
        // Zeroed before each case so the length checked below is the one this case built.
        out_length = 0;
        ASSERT_EQ(Handle(c.datagram), c.length != 0 ? 1 : 0);
        if (c.length == 0) {
            continue;
        }
        EXPECT_EQ(out_length, c.length);
        // in_length records the received size, including the 3-byte short datagram.
        EXPECT_EQ(in_length, static_cast<int>(c.datagram.size()));
        // The answer is finished in wire order, password included.
        EXPECT_EQ(get_le16(out_packet + 2), 7);
        // Size counts the payload only: the answer length minus the 16-byte header.
        EXPECT_EQ(get_le32(out_packet + 8), static_cast<std::uint32_t>(c.length) - kHeaderSize);
        EXPECT_EQ(get_le16(out_packet + 12), 0x1234);
        EXPECT_EQ(get_le16(out_packet + 14), kRrAnswer);
    }
}

// A zero length is refused even though bytes are present, and so is a datagram one byte over the
// buffer. Neither writes an answer length.
TEST_F(HandleRequest, RefusesEmptyAndOversizedDatagrams) {
    Bytes too_long = Request(kGetStatus, 7);
    too_long.resize(kPacketBufferSize + 1, 0);
    out_length = 0;
    EXPECT_EQ(udp_handle_request(too_long.data(), 0, 0), 0);
    EXPECT_EQ(Handle(too_long), 0);
    EXPECT_EQ(out_length, 0);
}

// The bytes built by udp_handle_request are the same bytes the socket path sends for the same
// request.
TEST_F(HandleRequest, ReceiveSendsWhatItBuilds) {
    const Bytes request = Request(kGetStatus, 7);
    ASSERT_EQ(Handle(request), 1);
    const Bytes built(out_packet, out_packet + out_length);
    ASSERT_EQ(Exchange(request), 0);
    EXPECT_EQ(Receive(), built);
}

} // namespace
} // namespace agent_test
