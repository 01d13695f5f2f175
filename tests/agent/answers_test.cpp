// Byte-exact answers to each request code.
#include <cstring>
#include <string>

#include "agent_fixture.h"
#include "config/ini.h"

namespace agent_test {
namespace {

constexpr std::uint16_t kNumber = 7;
constexpr int kSlot = 2;

// Builds the 16-byte header an answer should carry: Ident at 0, Dev at 2, TotalPackets 1 at 6 with
// ActualPacket left zero, the low two bytes of Size at 8 and 9 with 10 and 11 zero, the password
// at 12 and the answer RR at 14. For example, a status answer has size 81, which gives byte 8 =
// 0x51 and byte 9 = 0.
Bytes Header(std::uint16_t ident, std::uint16_t dev, std::uint32_t size, std::uint16_t password) {
    Bytes h(kHeaderSize, 0);
    put_le16(&h[0], ident);
    put_le16(&h[2], dev);
    put_le16(&h[6], 1);
    h[8] = static_cast<unsigned char>(size & 0xFF);
    h[9] = static_cast<unsigned char>((size >> 8) & 0xFF);
    put_le16(&h[12], password);
    put_le16(&h[14], kRrAnswer);
    return h;
}

// Copies at most `width` bytes and stops at the text's first NUL. It writes no terminator, so the
// bytes after the text keep what `b` already held, which is zero for vectors grown with resize.
void Put(Bytes& b, std::size_t at, const char* text, std::size_t width) {
    std::memcpy(&b[at], text, strnlen(text, width));
}

// Clears the whole field first, so a shorter text leaves none of SetUp's pattern bytes behind. A
// text of `width` bytes or more fills the field with no terminator.
void SetText(char* field, std::size_t width, const char* text) {
    std::memset(field, 0, width);
    std::memcpy(field, text, strnlen(text, width));
}

class Answers : public AgentTest {
  protected:
    // The order matters. AddDevice runs first, then the pattern (i * 7 + 3, wrapping at 256)
    // covers the first kDeviceBlockSize bytes of the record, and only then are chosen fields set.
    // Fields not set afterwards carry pattern bytes, which is why Expected reads them from the
    // record instead of using constants.
    void SetUp() override {
        AgentTest::SetUp();
        TDevice& dev = AddDevice({kSlot, "UPS Server Room", kNumber});
        // A recognisable device data block, reserved bytes included.
        auto* block = reinterpret_cast<unsigned char*>(&dev);
        for (std::size_t i = 0; i < kDeviceBlockSize; ++i) {
            block[i] = static_cast<unsigned char>(i * 7 + 3);
        }
        SetText(dev.ip_address, sizeof dev.ip_address, "192.168.1.50");
        dev.address = 3;
        dev.device_type = kTypeKorax;
        SetText(dev.serial, sizeof dev.serial, "SN-0042");
        dev.status_code = 2;
        dev.summary_bits = 0x41;
        SetText(dev.condition_text, sizeof dev.condition_text, "Alarm");
        SetText(dev.status_text, sizeof dev.status_text, "AC Fail ! Remaining 12 min");
        SetText(dev.model_code, sizeof dev.model_code, "KORAX1234567");
    }

    // Builds the exact answer from the slot's record. The sizes in the headers are each answer
    // length minus 16: 127 for 143, 81 for 97 and 676 for 692. Any other code gives a 19-byte
    // error answer: the low byte of the code, then 99, then 0. For code 257 that payload is 0x01,
    // 99, 0.
    Bytes Expected(std::uint16_t code, std::uint16_t password) const {
        const TDevice& dev = *SM_DEV[kSlot];
        Bytes b;
        switch (code) {
        case kGetIdentif: {
            b = Header(code, kNumber, 127, password);
            b.resize(kIdentAnswerLength, 0);
            Put(b, 16, dev.name, 20);
            Put(b, 36, dev.ip_address, 20);
            put_le16(&b[56], kNumber);
            b[58] = dev.address;
            b[89] = dev.device_type;
            b[90] = dev.connection;
            // Fourteen raw record bytes from offset 202 go to answer bytes 93..106. The bytes
            // after them, up to 122, stay zero.
            std::memcpy(&b[93], reinterpret_cast<const unsigned char*>(&dev) + 202, 14);
            Put(b, 123, dev.model_code, 20);
            break;
        }
        case kGetStatus:
            b = Header(code, kNumber, 81, password);
            b.resize(kStatusAnswerLength, 0);
            b[17] = dev.summary_bits;
            Put(b, 18, dev.status_text, 30);
            b[48] = dev.status_code;
            Put(b, 49, dev.condition_text, 30);
            break;
        case kGetDevData: {
            b = Header(code, kNumber, 676, password);
            const auto* block = reinterpret_cast<const unsigned char*>(&dev);
            b.insert(b.end(), block, block + kDeviceBlockSize);
            break;
        }
        default:
            b = Header(kErrorAnswer, kNumber, 3, password);
            b.push_back(static_cast<unsigned char>(code & 0xFF));
            b.push_back(99);
            b.push_back(0);
            break;
        }
        return b;
    }
};

// A request code paired with the answer length the agent must send for it.
struct CodeCase {
    std::uint16_t code;
    std::size_t length;
};

class AnswerTable : public Answers, public ::testing::WithParamInterface<CodeCase> {};

// Each code is checked twice, with password 0 and with 0xB00C, because the password appears at
// bytes 12..13. NothingReceived confirms that one request gives exactly one datagram.
TEST_P(AnswerTable, ByteExactWithAndWithoutPassword) {
    const CodeCase c = GetParam();
    for (std::uint16_t password : {std::uint16_t{0}, std::uint16_t{0xB00C}}) {
        SCOPED_TRACE(password);
        INI.System.PasswordProtection = password;
        ASSERT_EQ(Exchange(Request(c.code, kNumber)), 0);
        const Bytes answer = Receive();
        ASSERT_EQ(answer.size(), c.length);
        EXPECT_EQ(answer, Expected(c.code, password));
        EXPECT_TRUE(NothingReceived());
    }
}

// Every code other than the three known ones gets the 19-byte error answer, including 0, 257 and
// 0xFFFF. Test names carry the code in decimal, for example code_65535.
INSTANTIATE_TEST_SUITE_P(Codes, AnswerTable,
                         ::testing::Values(CodeCase{kGetIdentif, 143}, CodeCase{kGetStatus, 97},
                                           CodeCase{kGetDevData, 692}, CodeCase{0, 19},
                                           CodeCase{2, 19}, CodeCase{5, 19}, CodeCase{15, 19},
                                           CodeCase{17, 19}, CodeCase{250, 19}, CodeCase{257, 19},
                                           CodeCase{0xFFFF, 19}),
                         [](const auto& info) {
                             return "code_" + std::to_string(info.param.code);
                         });

// The literal header reads Ident 3, Dev 7, TotalPackets 1, Size 0x51 (81 = 97 - 16), zero password
// bytes and RR 1.
TEST_F(Answers, StatusAnswerHeaderForDeviceSeven) {
    ASSERT_EQ(Exchange(Request(kGetStatus, 7)), 0);
    const Bytes answer = Receive();
    ASSERT_EQ(answer.size(), 97u);
    const Bytes head(answer.begin(), answer.begin() + 16);
    EXPECT_EQ(head, (Bytes{0x03, 0x00, 0x07, 0x00, 0x00, 0x00, 0x01, 0x00, 0x51, 0x00, 0x00, 0x00,
                           0x00, 0x00, 0x01, 0x00}));
}

// A 692-byte answer fills the shared output buffer first. The shorter answer that follows must
// still be zero in the bytes it does not write: 109..122 for identification and 81..96 for status.
TEST_F(Answers, UnwrittenBytesAreZeroAfterALargerAnswer) {
    // A device data answer fills the buffer far beyond the smaller answers.
    ASSERT_EQ(Exchange(Request(kGetDevData, kNumber)), 0);
    ASSERT_EQ(Receive().size(), 692u);
    ASSERT_EQ(Exchange(Request(kGetIdentif, kNumber)), 0);
    const Bytes ident = Receive();
    ASSERT_EQ(ident.size(), 143u);
    for (std::size_t i = 109; i <= 122; ++i) {
        EXPECT_EQ(ident[i], 0) << "byte " << i;
    }
    ASSERT_EQ(Exchange(Request(kGetDevData, kNumber)), 0);
    ASSERT_EQ(Receive().size(), 692u);
    ASSERT_EQ(Exchange(Request(kGetStatus, kNumber)), 0);
    const Bytes status = Receive();
    ASSERT_EQ(status.size(), 97u);
    for (std::size_t i = 81; i <= 96; ++i) {
        EXPECT_EQ(status[i], 0) << "byte " << i;
    }
}

// SetText keeps only 20 of the 26 letters and no terminator. The answer must carry exactly those
// 20, with the 12-character address starting right after them at byte 36.
TEST_F(Answers, FullWidthNameIsSentWithoutTerminator) {
    SetText(SM_DEV[kSlot]->name, 20, "ABCDEFGHIJKLMNOPQRSTUVWXYZ");
    ASSERT_EQ(Exchange(Request(kGetIdentif, kNumber)), 0);
    const Bytes answer = Receive();
    ASSERT_EQ(answer.size(), 143u);
    EXPECT_EQ(std::string(answer.begin() + 16, answer.begin() + 36), "ABCDEFGHIJKLMNOPQRST");
    EXPECT_EQ(std::string(answer.begin() + 36, answer.begin() + 48), "192.168.1.50");
}

// Number 7 is configured in slot 20 first and then in slot 2. The name in the answer comes from
// slot 2, the lowest matching slot. Reading byte 16 as a C string stops at the zero after the
// 11-character name.
TEST_F(Answers, AnswerEchoesDeviceNumberOfTheLowestMatchingSlot) {
    TDevice& later = AddDevice({20, "Later slot", kNumber});
    later.status_code = 9;
    AddDevice({kSlot, "Lowest slot", kNumber});
    ASSERT_EQ(Exchange(Request(kGetIdentif, kNumber)), 0);
    const Bytes answer = Receive();
    ASSERT_EQ(answer.size(), 143u);
    EXPECT_EQ(get_le16(&answer[2]), kNumber) << "the device number, never the slot";
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(&answer[16])), "Lowest slot");
}

// Browse: one datagram per configured device of any connection, then the
// last again, the only one with the password in its header.
TEST_F(Answers, BrowseListsEveryConfiguredDeviceThenRepeatsTheLast) {
    // Clearing every name and ready flag leaves only the three devices added below in the browse.
    // They are listed whatever their connection or readiness.
    INI.System.PasswordProtection = 0x0A0B;
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        std::memset(SM_DEV[slot]->name, 0, sizeof SM_DEV[slot]->name);
        ready_status[slot].store(0);
    }
    AddDevice({0, "First", 7});
    // A serial-connection device (connection 1) that is not ready; the browse still lists it.
    TDevice& serial_unit = AddDevice({4, "Serial line unit", 9, 1, false});
    SetText(serial_unit.serial, sizeof serial_unit.serial, "0123456789ABCDEF");
    SetText(serial_unit.model_code, sizeof serial_unit.model_code, "VELDA3912345");
    serial_unit.device_type = kTypeVelda3;
    SetText(serial_unit.status_text, sizeof serial_unit.status_text,
            "This status text fills 30 bytes");
    AddDevice({9, "Tenth", 12, kConnectionGateway, false});
    // The nine bytes include the terminator; the text appears at record offset 104.
    std::memcpy(local_ipaddr, "10.1.2.3", 9);

    ASSERT_EQ(Exchange(Request(kGetBrowseData, 7)), 0);
    std::vector<Bytes> got;
    // Waits up to 1000 ms for the first datagram and 200 ms for each further one. The loop ends at
    // the first time-out.
    for (Bytes b = Receive(); !b.empty(); b = Receive(200)) {
        got.push_back(b);
    }
    ASSERT_EQ(got.size(), 4u);
    // Offset 162 of the record holds the slot index plus one, not the device number: slots 0, 4
    // and 9 give 1, 5 and 10, and the last is repeated.
    const std::uint16_t slots[4] = {1, 5, 10, 10};
    for (std::size_t i = 0; i < got.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(got[i].size(), 264u);
        // Every header carries Size 248 (264 - 16) and the requested Dev 7 rather than each
        // device's own number. Only the repeated last datagram carries the password.
        const bool last = i == got.size() - 1;
        EXPECT_EQ(Bytes(got[i].begin(), got[i].begin() + 16),
                  Header(kGetBrowseData, 7, 248, last ? 0x0A0B : 0));
        EXPECT_EQ(get_le16(&got[i][16 + 162]), slots[i]);
        // Byte 246 of every record holds the password's low byte, here 0x0B from 0x0A0B.
        EXPECT_EQ(got[i][16 + 246], 0x0B) << "password low byte in every record";
    }
    EXPECT_EQ(Bytes(got[2].begin() + 16, got[2].end()), Bytes(got[3].begin() + 16, got[3].end()));

    // The expected serial-unit record: bytes 0..103 are zero, then the local address at 104, name
    // at 124, type at 144, connection at 145, the 16-byte serial with no terminator at 146, slot +
    // 1 at 162, model code at 164, condition text at 184 and status text at 214. The status text
    // is 31 characters, so SetText and Put both keep only the first 30.
    Bytes record(248, 0);
    Put(record, 104, "10.1.2.3", 20);
    Put(record, 124, "Serial line unit", 20);
    record[144] = kTypeVelda3;
    record[145] = 1;
    Put(record, 146, "0123456789ABCDEF", 16);
    put_le16(&record[162], 5);
    Put(record, 164, "VELDA3912345", 20);
    Put(record, 184, serial_unit.condition_text, 30);
    Put(record, 214, "This status text fills 30 bytes", 30);
    record[246] = 0x0B;
    EXPECT_EQ(Bytes(got[1].begin() + 16, got[1].end()), record);
}

} // namespace
} // namespace agent_test
