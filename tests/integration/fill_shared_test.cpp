// PrepareLink in process: the device table from a small configuration, the
// start-up trace, and the failure marking when the agent's port cannot be
// opened. Opens the real gateway port, hence an integration test.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "agent/server.h"
#include "config/folders.h"
#include "config/ini.h"
#include "device/device.h"
#include "diag/trace.h"
#include "gateway/link.h"
#include "platform/platform.h"
#include "service/service.h"
#include "support/record.h"
#include "support/reset.h"
#include "support/temp_folder.h"

namespace {

// INI.Network.Port minus 2 is the agent's port: 2 asks for any free port.
constexpr std::uint16_t kAnyAgentPort = 2;

// Fixture for the table tests. Each test starts from a reset process state, with a temporary data
// folder and three units in slots 0, 3 and 5, so every other slot stays unconfigured. TearDown
// resets the state again, so the next test in the process inherits nothing.
class FillSharedTest : public ::testing::Test {
  protected:
    void SetUp() override {
        support::ResetProcessState();
        dir_.UseAsDataFolder();
        // The start-up trace is read back from the debug log file in dir_, so the debug log must
        // be switched on before PrepareLink runs.
        bDebugLog = 1;
        INI.Network.Port = kAnyAgentPort;
        // Slot 0 is a KORAX unit with an address, and slot 3 a VELDA unit whose 23-character name
        // is longer than the record's name field. Slot 5 has an unknown type on connection 1, so
        // it is not a gateway unit.
        Unit(0, "UPS A", "KORAX01ABCDE", 4, 12, "10.1.2.3");
        Unit(3, "ABCDEFGHIJKLMNOPQRSTUVW", "VELDA02XXXXX", 4, 13, "");
        Unit(5, "Serial one", "BAD", 1, 14, "");
    }
    void TearDown() override { support::ResetProcessState(); }
    // A text cut to its field, as the INI reader stores it.
    static void SetText(char* field, size_t width, const char* text) {
        // Zeroing first and then copying at most width bytes means a text as long as the field, or
        // longer, fills it with no NUL. With width 4, "ABCDEF" stores "ABCD".
        memset(field, 0, width);
        memcpy(field, text, std::min(strlen(text), width));
    }
    static void Unit(int i, const char* name, const char* type, std::uint16_t connection,
                     std::uint16_t device, const char* ip) {
        TIniUPS& e = INI.UPS[i];
        SetText(e.Name, sizeof e.Name, name);
        SetText(e.Type, sizeof e.Type, type);
        SetText(e.Serial, sizeof e.Serial, "SN");
        SetText(e.IPAddress, sizeof e.IPAddress, ip);
        e.Connection = connection;
        e.Device = device;
        // The address is the slot plus one: slot 3 gets 4, the value the record comparison below
        // expects.
        e.Address = static_cast<std::uint8_t>(i + 1);
        // These two values show up in the record as poll_interval 10 and link_timeout 60.
        e.KLDConnTime = 10;
        e.KLDTimeout = 60;
    }
    std::string Log() const { return dir_.Read(kDebugLogName); }
    support::TempFolder dir_{"fillshared"};
};

TEST_F(FillSharedTest, BuildsTheTableAndTracesEachUnit) {
    // kAnyAgentPort lets the agent's port be any free one, so the open cannot collide and
    // tcpip_error stays 0.
    PrepareLink();

    // Every slot gets a record, even an unconfigured one, so dereferencing SM_DEV[slot] below
    // needs no null check.
    for (int slot = 0; slot < kMaxDevices; ++slot) {
        ASSERT_NE(SM_DEV[slot], nullptr) << slot;
        EXPECT_EQ(DeviceConfigured(slot), slot == 0 || slot == 3 || slot == 5) << slot;
    }
    EXPECT_EQ(tcpip_error, 0);
    EXPECT_EQ(vorta_error, 0);

    const TDevice& korax = *SM_DEV[0];
    EXPECT_EQ(korax.device_type, kTypeKorax);
    EXPECT_EQ(korax.configured_flag, 1);
    EXPECT_EQ(korax.connection, 4);
    // Unary plus promotes a char-sized field, so a failure prints a number and not a character.
    EXPECT_EQ(+korax.device_number, 12);
    EXPECT_EQ(+korax.link_timeout, 60);
    EXPECT_EQ(+korax.poll_interval, 10);
    // The first state byte differs by family: 0 for KORAX, 8 for VELDA.
    EXPECT_EQ(korax.state_bytes[0], 0);
    EXPECT_EQ(std::string(korax.ip_address), "10.1.2.3");

    const TDevice& velda = *SM_DEV[3];
    EXPECT_EQ(velda.device_type, kTypeVelda);
    EXPECT_EQ(velda.state_bytes[0], 8);
    // The name fills its field: 20 characters, no NUL.
    EXPECT_EQ(std::string(velda.name, sizeof velda.name), "ABCDEFGHIJKLMNOPQRST");

    // A type that is not recognised still yields a configured record, typed kTypeInvalid.
    const TDevice& bad = *SM_DEV[5];
    EXPECT_EQ(bad.device_type, kTypeInvalid);
    EXPECT_EQ(bad.configured_flag, 1);

    EXPECT_EQ(SM_DEV[1]->configured_flag, 0);
    EXPECT_EQ(ready_status[0], 0);

    const std::string log = Log();
    // Each expected line ends in CR LF and then CR, which pins the end of the line: nothing
    // follows the model code before the break.
    EXPECT_NE(log.find("Detected system: "), std::string::npos) << log;
    // The log stores each LF as CR LF.
    EXPECT_NE(log.find("Device type: 14   Connection: KLD347   (10.1.2.3)  "
                       "Name: UPS A  PRTK: KORAX01ABCDE\r\n\r"),
              std::string::npos)
        << log;
    // A gateway unit with no address shows empty parentheses, and its name is cut to the record's
    // 20 characters.
    EXPECT_NE(log.find("Device type: 21   Connection: KLD347   ()  "
                       "Name: ABCDEFGHIJKLMNOPQRST  PRTK: VELDA02XXXXX\r\n\r"),
              std::string::npos)
        << log;
    // The unit on connection 1 shows "?" as its connection and has no address part.
    EXPECT_NE(log.find("Device type: 255   Connection: ?        Name: Serial one  PRTK: BAD\r\n\r"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("TCP/IP error"), std::string::npos) << log;
}

// The records the unit tests build for themselves must be the ones start-up
// leaves, or the fixtures test a state the agent never has.
TEST_F(FillSharedTest, RecordsEqualTheTestSupportBuilders) {
    // The errors are asserted first: after a failed port open, gateway records carry failure text
    // in their headers and would not match the builders' records.
    FillShared();
    ASSERT_EQ(tcpip_error, 0);
    ASSERT_EQ(vorta_error, 0);

    // Settings not named keep the builder's defaults. Slot 3 passes the full 23-character name, so
    // the builder must cut it the way the INI reader does.
    const struct {
        int slot;
        support::RecordSettings settings;
    } units[] = {
        {0,
         {.name = "UPS A",
          .device_number = 12,
          .device_type = kTypeKorax,
          .ip_address = "10.1.2.3",
          .model_code = "KORAX01ABCDE",
          .serial = "SN",
          .link_timeout = 60,
          .poll_interval = 10,
          .address = 1}},
        {3,
         {.name = "ABCDEFGHIJKLMNOPQRSTUVW",
          .device_number = 13,
          .device_type = kTypeVelda,
          .model_code = "VELDA02XXXXX",
          .serial = "SN",
          .link_timeout = 60,
          .poll_interval = 10,
          .address = 4}},
        {5,
         {.name = "Serial one",
          .device_number = 14,
          .device_type = kTypeInvalid,
          .connection = 1,
          .model_code = "BAD",
          .serial = "SN",
          .link_timeout = 60,
          .poll_interval = 10,
          .address = 6}},
    };
    for (const auto& unit : units) {
        SCOPED_TRACE(unit.slot);
        const TDevice want = support::StartupRecord(unit.settings);
        const auto* got = reinterpret_cast<const unsigned char*>(SM_DEV[unit.slot]);
        const auto* expected = reinterpret_cast<const unsigned char*>(&want);
        // Comparing every byte of TDevice, padding included, requires start-up and the builder to
        // leave unused bytes alike; the offset tells which byte differs.
        for (size_t off = 0; off < sizeof(TDevice); ++off)
            ASSERT_EQ(got[off], expected[off]) << "offset " << off;
        EXPECT_EQ(ready_status[unit.slot], 0);
    }
}

// The agent's port is Network.Port minus 2, so setting it to the busy port plus 2 makes the agent
// try a port already taken.
TEST_F(FillSharedTest, AgentPortFailureMarksTheGatewayUnits) {
    // Take a UDP port first, then ask the agent for the same one.
    plat::SocketLibInfo info;
    ASSERT_TRUE(plat::SocketLibStart(info));
    plat::Socket busy = plat::UdpCreate();
    ASSERT_NE(busy, 0);
    std::uint16_t port = 0;
    // Scans 47000 to 47099 and keeps the first port that binds; if none binds, port stays 0 and
    // the assertion stops the test.
    for (std::uint16_t candidate = 47000; candidate < 47100 && port == 0; ++candidate)
        if (plat::UdpBind(busy, candidate) == 0)
            port = candidate;
    ASSERT_NE(port, 0);
    INI.Network.Port = static_cast<std::uint16_t>(port + 2);

    PrepareLink();
    // The busy socket is closed only after PrepareLink has tried and failed to take its port.
    plat::SocketClose(busy);
    plat::SocketLibStop();

    EXPECT_NE(tcpip_error, 0);
    EXPECT_EQ(vorta_error, 0);
    // Slots 0 and 3 are on connection 4, the gateway link, and get the failure header.
    for (int slot : {0, 3}) {
        const TDevice& dev = *SM_DEV[slot];
        EXPECT_EQ(dev.hdr_status_code, 255) << slot;
        EXPECT_EQ(std::string(dev.hdr_condition_text), "! General error !");
        EXPECT_EQ(std::string(dev.hdr_status_text), "Communication is lost !");
    }
    EXPECT_EQ(SM_DEV[5]->hdr_status_code, 0); // not a gateway unit
    EXPECT_NE(Log().find("\r\n\rTCP/IP error: Maybe different Dolmarex running on machine! "),
              std::string::npos);
}

} // namespace
