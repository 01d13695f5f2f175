// The VORTA exchange: identification parsing, slot resolution with the
// gateway check, the reply schedule and the handling of data frames.
#include <fstream>
#include <random>
#include <string>

#include "config/folders.h"
#include "config/ini.h"
#include "gateway_fixture.h"
#include "support/temp_folder.h"

namespace {

using ExchangeTest = GatewayTest;

// One identification frame and the slot it must resolve to, or kNoSlot.
struct IdentCase {
    std::string frame;
    int slot; // expected m_nDeviceSlot
};

TEST_F(ExchangeTest, IdentificationNamesTheSlotOfItsNumber) {
    AddUnit({.slot = 3, .number = 12});
    // Slot 5 holds number 0, so frames whose text reads as 0 show up as slot 5.
    AddUnit({.slot = 5, .number = 0});
    // Slot 6 holds 65535, the low 16 bits of any saturated out-of-range value.
    AddUnit({.slot = 6, .number = 65535});
    // Slot 8 holds 1, which catches the case where only the first 29 characters are read.
    AddUnit({.slot = 8, .number = 1});
    // 27 zeros plus "12" is exactly 29 characters, all read, so the value is 12.
    const std::string digits29 = std::string(27, '0') + "12"; // 29 characters
    // Worked values for the cases below: -65524 + 65536 = 12, 65548 - 65536 = 12, and 2^32 + 12
    // keeps 12 in its low 16 bits. Twenty-eight zeros followed by "12" are cut after the 29th
    // character, leaving "0...01" = 1, which is slot 8.
    const IdentCase cases[] = {
        {"12(", 3},
        {"(", 5},           // the single 0x28: device number 0
        {"  +12(", 3},      // leading blanks and a sign
        {"12abc(", 3},      // reading stops at a non-digit
        {"12(34(", 3},      // the text before the first 0x28
        {"-65524(", 3},     // low 16 bits of -65524
        {"65548(", 3},      // low 16 bits of 65548
        {"4294967308(", 3}, // low 16 bits of 2^32 + 12, on every platform
        {std::string("12\0"
                     "9(",
                     5),
         3}, // the text ends at a NUL
        {digits29 + "(", 3},
        {std::string(28, '0') + "12(", 8}, // only 29 characters are read: "0...01"
        {"99999999999999999999(", 6},      // out of range reads as the largest value
        {"13(", kNoSlot},
        {"abc(", 5}, // no digits read as 0
    };
    for (const IdentCase& c : cases) {
        // A fresh connection for each case, so no slot carries over from the previous frame.
        auto connection = Connection();
        std::vector<unsigned char> frame(c.frame.begin(), c.frame.end());
        // Every case ends in 0x28, so each is classed as an identification, even one that matches
        // no unit.
        EXPECT_EQ(Receive(*connection, frame), kFrameIdent) << c.frame;
        EXPECT_EQ(connection->m_nDeviceSlot, c.slot) << c.frame;
    }
}

// The first identification stamps both timers; a later one inside the poll interval moves only the
// last-connection time.
TEST_F(ExchangeTest, IdentificationStampsTheSlotTimers) {
    AddUnit({.slot = 3, .number = 12, .poll_interval = 60});
    auto connection = Connection();
    ASSERT_EQ(Receive(*connection, Ident(12)), kFrameIdent);
    EXPECT_EQ(timer_lastconn[3], g_test_now);
    EXPECT_EQ(timer_firstconn[3], g_test_now);

    const std::int64_t opened = g_test_now;
    // 10 s later, still inside the 60 s interval that the first identification opened.
    g_test_now += 10;
    Receive(*connection, Ident(12));
    EXPECT_EQ(timer_lastconn[3], g_test_now);
    EXPECT_EQ(timer_firstconn[3], opened) << "a running interval is kept";
}

TEST_F(ExchangeTest, IdentificationTraceNamesTheSlot) {
    AddUnit({.slot = 3, .number = 12});
    // The trace is read back from the debug log in a folder of the test's own.
    const support::TempFolder folder("gateway");
    folder.UseAsDataFolder();
    bDebugLog = 1;

    auto connection = Connection();
    // The bytes are '1', '2' and '(', the same frame that Ident(12) builds.
    Receive(*connection, Bytes("\x31\x32\x28"));
    // Logging is switched off and the folders reset before the file is read back.
    bDebugLog = 0;
    FoldersReset();
    const std::string log = folder.Read(kDebugLogName);
    // The trace line follows a CR LF and names slot 3, not the device number 12.
    EXPECT_NE(log.find("\r\nVORTA_IDENT: recognized 0x28 for device: 3"), std::string::npos) << log;
}

// A gateway unit that no gateway may speak for is named in the event log at
// start, once, with the value that shuts it out; the others are not.
TEST_F(ExchangeTest, UnitThatAdmitsNoPeerIsRecordedOnceAtStart) {
    // An empty address admits any peer, so slot 0 must not be reported.
    AddUnit({.slot = 0, .number = 1, .ip_address = ""});
    AddUnit({.slot = 1, .number = 2, .ip_address = "10.1.2.3"});
    // A host name is not dotted IPv4, so this unit admits no gateway and must be reported.
    AddUnit({.slot = 2, .number = 3, .ip_address = "gw.example"});
    // Leading zeros in an octet make the address invalid, so this unit is reported too.
    AddUnit({.slot = 4, .number = 5, .ip_address = "192.168.001.010"});
    // The same host name on a unit that is not a gateway unit must not be reported.
    AddUnit({.slot = 5, .number = 6, .ip_address = "gw.example", .connection = 1});
    // The folder name includes the run's random seed, so runs at the same time do not share an
    // event.log.
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() /
        ("quorvant-gateway-events-" +
         std::to_string(testing::UnitTest::GetInstance()->random_seed()));
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::string prefix = folder.string() + "/";
    // Both folders point at the temporary folder with a trailing slash, so event.log is created
    // there.
    std::snprintf(AllUserDir, sizeof(AllUserDir), "%s", prefix.c_str());
    std::snprintf(ProgramDir, sizeof(ProgramDir), "%s", prefix.c_str());
    const std::uint8_t saved = INI.System.EventLog;
    // The event log is switched on only for the report, then restored before anything else runs.
    INI.System.EventLog = 2;

    ReportGatewayAddressRules();
    INI.System.EventLog = saved;
    FoldersReset();
    std::ifstream file(folder / "event.log", std::ios::binary);
    const std::string log((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    file.close();
    std::filesystem::remove_all(folder);

    const std::string expected[] = {
        "KLD347 unit UPS2 (device 3): IPAddress \"gw.example\" is not an IPv4 address, no "
        "gateway may speak for it\r\n",
        "KLD347 unit UPS4 (device 5): IPAddress \"192.168.001.010\" is not an IPv4 address, no "
        "gateway may speak for it\r\n",
    };
    // Counting CR LF pairs shows that exactly the two expected lines were written, one each for
    // slots 2 and 4.
    std::size_t lines = 0;
    for (std::size_t at = log.find("\r\n"); at != std::string::npos; at = log.find("\r\n", at + 1))
        lines++;
    EXPECT_EQ(lines, std::size(expected)) << log;
    for (const std::string& line : expected)
        EXPECT_NE(log.find(line), std::string::npos) << line << "in:\n" << log;
}

// Slots 9 and 4 share number 12, and the lower slot wins whatever order they were added in. Slot 2
// is lower still but is not a gateway unit, so it is passed over.
TEST_F(ExchangeTest, DuplicateNumberResolvesToTheLowerSlot) {
    AddUnit({.slot = 9, .number = 12});
    AddUnit({.slot = 4, .number = 12});
    AddUnit({.slot = 2, .number = 12, .connection = 1}); // not a gateway unit
    auto connection = Connection();
    Receive(*connection, Ident(12));
    EXPECT_EQ(connection->m_nDeviceSlot, 4);
}

// Identifications every 10 s; with poll 60 the data is asked for once a
// minute, and the identification after a request opens the next interval.
TEST_F(ExchangeTest, ReplyScheduleFollowsThePollInterval) {
    AddUnit({.slot = 3, .number = 12, .poll_interval = 60});
    auto connection = Connection();
    const std::int64_t start = g_test_now;
    std::string replies;
    // Fifteen identifications at T, T+10, ..., T+140, each followed by a look at the reply.
    for (int step = 0; step <= 14; step++) {
        g_test_now = start + 10 * step;
        ASSERT_EQ(Receive(*connection, Ident(12)), kFrameIdent);
        // 'D' marks a reply that asks for data (kVortaMark); '-' marks a declined one.
        replies += vorta_reply(connection.get()) == kVortaMark ? 'D' : '-';
    }
    // T..T+50 declined, T+60 asked, T+70 opens a new interval ... T+130 asked.
    EXPECT_EQ(replies, "------D------D-");
    // The identification at T+140 follows the request at T+130, so it opens the current interval.
    EXPECT_EQ(timer_firstconn[3], start + 140);
}

TEST_F(ExchangeTest, PollIntervalZeroAsksEveryTime) {
    AddUnit({.slot = 3, .number = 12, .poll_interval = 0});
    auto connection = Connection();
    for (int step = 0; step < 5; step++) {
        // Step 0 adds nothing, so two identifications fall in the same second and both must still
        // be asked.
        g_test_now += step; // also twice in the same second
        Receive(*connection, Ident(12));
        EXPECT_EQ(vorta_reply(connection.get()), kVortaMark) << step;
    }
}

TEST_F(ExchangeTest, DataFramesOfUpTo29BytesClearReadiness) {
    AddUnit({.slot = 3, .number = 12});
    auto connection = Connection();
    Receive(*connection, Ident(12));

    // Data(30) is 30 'A' bytes that do not end in 0x28: long enough to be decoded, so readiness is
    // set.
    EXPECT_EQ(Receive(*connection, Data(30)), kFrameData);
    EXPECT_EQ(ready_status[3], 1) << "30 bytes are decoded";
    // One byte shorter: the frame is still classed as data, but it clears readiness instead of
    // being decoded.
    EXPECT_EQ(Receive(*connection, Data(29)), kFrameData);
    EXPECT_EQ(ready_status[3], 0) << "29 bytes are not";
    Receive(*connection, Data(256));
    EXPECT_EQ(ready_status[3], 1);
    // Even a 1-byte frame counts as data and clears readiness.
    Receive(*connection, Data(1));
    EXPECT_EQ(ready_status[3], 0);
}

TEST_F(ExchangeTest, DataFrameEndingIn0x28IsAnIdentification) {
    AddUnit({.slot = 3, .number = 12});
    auto connection = Connection();
    Receive(*connection, Ident(12));
    std::vector<unsigned char> frame = Data(40);
    // Ending in 0x28 makes the frame an identification whatever its length, so it is not decoded
    // and readiness stays 0.
    frame.back() = kVortaMark;
    EXPECT_EQ(Receive(*connection, frame), kFrameIdent);
    EXPECT_EQ(ready_status[3], 0);
}

// ---------------------------------------------------------------------------
// The gateway named for a unit

struct AddressCase {
    const char* text;
    bool valid;
    std::uint32_t address;
};

TEST_F(ExchangeTest, GatewayAddressIsReadAsDottedIpv4) {
    const AddressCase cases[] = {
        {"1.2.3.4", true, 0x01020304}, {"10.0.0.5   ", true, 0x0A000005},
        {"0.0.0.0", true, 0},          {"255.255.255.255", true, 0xFFFFFFFF},
        {"01.2.3.4", false, 0},        {"256.1.1.1", false, 0},
        {"1.2.3", false, 0},           {"1.2.3.4.5", false, 0},
        {"1..2.3", false, 0},          {" 1.2.3.4", false, 0},
        {"1.2.3.4x", false, 0},        {"1.2.3.", false, 0},
        {"gateway-1", false, 0},       {"1.2.3.4 5", false, 0},
    };
    for (const AddressCase& c : cases) {
        std::uint32_t address = 0;
        EXPECT_EQ(ParseGatewayIpv4(c.text, std::strlen(c.text), &address), c.valid) << c.text;
        if (c.valid) {
            EXPECT_EQ(address, c.address) << c.text;
        }
    }
    std::uint32_t unused = 0;
    // An empty or all-blank field admits any peer; text that is not an address admits none.
    EXPECT_EQ(GatewayRuleOf("    ", 4, &unused), GatewayRule::AnyPeer);
    EXPECT_EQ(GatewayRuleOf("", 20, &unused), GatewayRule::AnyPeer);
    EXPECT_EQ(GatewayRuleOf("host.example", 20, &unused), GatewayRule::NoPeer);
}

TEST_F(ExchangeTest, GatewayAddressFillingItsFieldIsReadWithinIt) {
    // 20 bytes without a terminator, in a block of exactly that size.
    auto field = std::make_unique<char[]>(20);
    // 0xC0A864C8 packs 192, 168, 100 and 200, and the trailing blanks end the address inside the
    // 20 bytes.
    std::memcpy(field.get(), "192.168.100.200     ", 20);
    std::uint32_t address = 0;
    EXPECT_EQ(GatewayRuleOf(field.get(), 20, &address), GatewayRule::OnePeer);
    EXPECT_EQ(address, 0xC0A864C8u);
    // Here the address runs into digits and an 'x' within the field, so the unit admits no
    // gateway.
    std::memcpy(field.get(), "192.168.100.2001111x", 20);
    EXPECT_EQ(GatewayRuleOf(field.get(), 20, &address), GatewayRule::NoPeer);
}

TEST_F(ExchangeTest, IpAddressAdmitsOnlyItsGateway) {
    AddUnit({.slot = 2, .number = 12, .ip_address = "10.0.0.5"});
    auto from_gateway = Connection("10.0.0.5");
    Receive(*from_gateway, Ident(12));
    EXPECT_EQ(from_gateway->m_nDeviceSlot, 2);

    auto stranger = Connection("10.0.0.6");
    Receive(*stranger, Ident(12));
    // A peer that differs from the unit's gateway gets no slot and is declined.
    EXPECT_EQ(stranger->m_nDeviceSlot, kNoSlot);
    EXPECT_EQ(vorta_reply(stranger.get()), kVortaNoData);
    // Only the gateway's identification stamped the timer; the stranger's did not.
    EXPECT_EQ(timer_lastconn[2], g_test_now) << "stamped by the gateway only";
    g_test_now += 5;
    Receive(*stranger, Ident(12));
    // Five seconds later, another identification from the stranger still leaves the gateway's time
    // in place.
    EXPECT_EQ(timer_lastconn[2], g_test_now - 5);

    // The whole record is copied so a byte-wise compare can show that the stranger's 120-byte
    // frame changed nothing.
    const TDevice before = *SM_DEV[2];
    EXPECT_EQ(Receive(*stranger, Data(120, 0x55)), kFrameData);
    EXPECT_EQ(ready_status[2], 0);
    EXPECT_EQ(std::memcmp(&before, SM_DEV[2], sizeof(TDevice)), 0);
}

TEST_F(ExchangeTest, SameNumberBehindTwoGatewaysResolvesByPeer) {
    AddUnit({.slot = 1, .number = 12, .ip_address = "10.0.0.5"});
    AddUnit({.slot = 4, .number = 12, .ip_address = "10.0.0.9  "});
    AddUnit({.slot = 6, .number = 12, .ip_address = "not-an-address"});
    const struct {
        const char* peer;
        int slot;
    } cases[] = {{"10.0.0.5", 1}, {"10.0.0.9", 4}, {"10.0.0.7", kNoSlot}};
    for (const auto& c : cases) {
        auto connection = Connection(c.peer);
        Receive(*connection, Ident(12));
        EXPECT_EQ(connection->m_nDeviceSlot, c.slot) << c.peer;
    }
}

TEST_F(ExchangeTest, EmptyIpAddressAdmitsAnyPeerAfterTheNamedOnes) {
    AddUnit({.slot = 1, .number = 12, .ip_address = "10.0.0.5"});
    // This unit has no address, so any peer that is not slot 1's gateway resolves here.
    AddUnit({.slot = 4, .number = 12});
    auto named = Connection("10.0.0.5");
    Receive(*named, Ident(12));
    EXPECT_EQ(named->m_nDeviceSlot, 1);
    auto other = Connection("192.168.1.1");
    Receive(*other, Ident(12));
    EXPECT_EQ(other->m_nDeviceSlot, 4);
}

TEST_F(ExchangeTest, ConnectionWithoutSlotDeclinesAndDropsData) {
    AddUnit({.slot = 0, .number = 12});
    auto connection = Connection();
    // No identification yet: a data frame reaches no slot, not even slot 0.
    ready_status[0] = 1;
    EXPECT_EQ(Receive(*connection, Data(10)), kFrameData);
    EXPECT_EQ(ready_status[0], 1);

    Receive(*connection, Ident(77));
    EXPECT_EQ(vorta_reply(connection.get()), kVortaNoData);
    // An unknown number is declined and stamps no timer.
    EXPECT_EQ(timer_firstconn[0], 0);
}

TEST_F(ExchangeTest, UnmatchedIdentificationDropsTheSlot) {
    AddUnit({.slot = 3, .number = 12});
    auto connection = Connection();
    Receive(*connection, Ident(12));
    ASSERT_EQ(connection->m_nDeviceSlot, 3);
    Receive(*connection, Data(40));
    ASSERT_EQ(ready_status[3], 1);

    // An identification that matches nothing drops the slot named by the earlier one.
    Receive(*connection, Ident(99));
    EXPECT_EQ(connection->m_nDeviceSlot, kNoSlot);
    EXPECT_EQ(vorta_reply(connection.get()), kVortaNoData);
    Receive(*connection, Data(5));
    // A 5-byte frame that reached slot 3 would clear its readiness, so the 1 shows the frame went
    // nowhere.
    EXPECT_EQ(ready_status[3], 1) << "the short frame belongs to no unit";
}

// Random frames on one connection change only the record of the slot that
// the connection's identification named.
TEST_F(ExchangeTest, RandomFramesNeverTouchAnotherSlot) {
    AddUnit({.slot = 1, .number = 11, .device_type = kTypeKorax});
    AddUnit({.slot = 2, .number = 22, .device_type = kTypeVelda});
    AddUnit({.slot = 3, .number = 33, .device_type = kTypeVelda3});
    AddUnit({.slot = 4, .number = 44, .ip_address = "10.9.9.9", .device_type = kTypeKorax});
    std::vector<TDevice> snapshot(kMaxDevices);
    std::vector<int> ready(kMaxDevices);
    for (int slot = 1; slot <= 4; slot++)
        snapshot[slot] = *SM_DEV[slot];

    // A fixed seed makes any failing frame reproducible.
    std::mt19937 random(12345);
    auto connection = Connection();
    const unsigned numbers[] = {11, 22, 33, 44, 55};
    for (int i = 0; i < 3000; i++) {
        std::vector<unsigned char> frame;
        // About a quarter of the frames are identifications. Number 55 matches no unit, and 44
        // matches only slot 4, which is closed to this peer.
        if (random() % 4 == 0) {
            frame = Ident(numbers[random() % 5]);
        } else {
            // Random bytes of 1 to kClientBufferSize in length. Any that end in 0x28 count as
            // identifications.
            frame.resize(1 + random() % kClientBufferSize);
            for (unsigned char& byte : frame)
                byte = static_cast<unsigned char>(random());
            // A third of the frames of at least 8 bytes get STX first, a two-letter kind at bytes
            // 3 and 4, and ETX last, so they take the decoder's paths.
            if (frame.size() >= 8 && random() % 3 == 0) {
                // VELDA-looking frames reach the frame decoder.
                const char* kinds[] = {"GI", "GN", "RS", "RE", "RC"};
                frame[0] = 0x02;
                std::memcpy(&frame[3], kinds[random() % 5], 2);
                frame.back() = 0x03;
            }
        }
        const int slot_before = connection->m_nDeviceSlot;
        const int result = Receive(*connection, frame);
        // Only a data frame may change a record, and only that of the slot named before the frame;
        // identifications change no record.
        const int owner = result == kFrameData ? slot_before : kNoSlot;
        for (int slot = 1; slot <= 4; slot++) {
            if (slot == owner) {
                // The owner's record may change legitimately, so its snapshot and readiness are
                // taken again.
                snapshot[slot] = *SM_DEV[slot];
                ready[slot] = ready_status[slot];
                continue;
            }
            ASSERT_EQ(std::memcmp(&snapshot[slot], SM_DEV[slot], sizeof(TDevice)), 0)
                << "frame " << i << " touched slot " << slot;
            ASSERT_EQ(ready_status[slot], ready[slot]) << "frame " << i << " slot " << slot;
        }
        ASSERT_NE(connection->m_nDeviceSlot, 4) << "slot 4 belongs to another gateway";
        // Slots 5 and above were never added, so no frame may create a record there.
        for (int slot = 5; slot < kMaxDevices; slot++)
            ASSERT_EQ(SM_DEV[slot], nullptr);
    }
}

} // namespace
