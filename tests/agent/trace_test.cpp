// What the agent writes to its trace: the header dump and the packet dumps,
// never the password number.
#include <string>

#include "agent_fixture.h"
#include "config/ini.h"
#include "diag/trace.h"
#include "service/folders.h"
#include "support/temp_folder.h"

namespace agent_test {
namespace {

// Bytes that appear nowhere else in the answers of this fixture.
constexpr std::uint16_t kPassword = 0xE9D7;

// The fixture gives the agent a data folder of its own and two devices, identifiers 7 and 8, with
// password protection set to kPassword, so each test can look for those two bytes in the trace.
class AgentTrace : public AgentTest {
  protected:
    void SetUp() override {
        AgentTest::SetUp();
        // The temporary path must be shorter than kFolderSize before it becomes the data folder;
        // if it is not, the test stops here instead of running against a cut path.
        ASSERT_LT(folder_.folder().size(), kFolderSize);
        folder_.UseAsDataFolder();
        INI.System.PasswordProtection = kPassword;
        AddDevice({0, "Traced", 7});
        AddDevice({3, "Second", 8});
    }
    // Turns on the debug log and sets the two monitor levels; comm_level picks how much is dumped,
    // and the tests below show that 4 adds the header and OutPacket dumps while 3 logs only the
    // byte counts.
    void TraceAt(unsigned comm_level) {
        bDebugLog.store(1);
        k_monitor.store(3);
        k_monitor1.store(static_cast<std::uint8_t>(comm_level));
    }
    std::string Log() const { return folder_.Read(kDebugLogName); }

    support::TempFolder folder_{"agent-trace"};
};

TEST_F(AgentTrace, DumpsNeverShowThePasswordNumber) {
    TraceAt(4);
    ASSERT_EQ(Exchange(Request(kGetBrowseData, 7)), 0);
    int datagrams = 0;
    // Receive(200) comes back empty once no datagram arrives within its wait, so the loop counts
    // every datagram of the browse answer, which must be exactly three.
    while (!Receive(200).empty()) {
        ++datagrams;
    }
    ASSERT_EQ(datagrams, 3);
    ASSERT_EQ(Exchange(Request(kGetStatus, 7)), 0);
    const Bytes status = Receive();
    ASSERT_EQ(status.size(), 97u);
    // The password sits at byte 12 of the status answer, so the value was on the wire and its
    // absence from the log below is not a coincidence.
    ASSERT_EQ(get_le16(&status[12]), kPassword) << "the answer itself carries it";

    const std::string log = Log();
    EXPECT_NE(log.find("sent 264 bytes to 127.0.0.1"), std::string::npos);
    EXPECT_NE(log.find("OutPacket2:"), std::string::npos);
    EXPECT_NE(log.find("received 16 bytes from 127.0.0.1"), std::string::npos);
    EXPECT_NE(log.find("->54->72->61->63"), std::string::npos) << "the name \"Trac\" is dumped";
    // The packet dump writes each byte as "->" and two hex digits, the same form checked above for
    // the name, so these strings would catch either password byte in any dump.
    for (const char* shown : {"->E9", "->D7", "Password"}) {
        EXPECT_EQ(log.find(shown), std::string::npos) << shown;
    }
}

TEST_F(AgentTrace, HeaderDumpAtLevelFour) {
    TraceAt(4);
    ASSERT_EQ(Exchange(Request(kGetStatus, 8)), 0);
    ASSERT_EQ(Receive().size(), 97u);
    const std::string log = Log();
    EXPECT_NE(log.find("UDP header:  "), std::string::npos);
    EXPECT_NE(log.find("  Ident: 3 [3]"), std::string::npos);
    EXPECT_NE(log.find("  Dev: 8 [8]"), std::string::npos);
    // Each header field is shown in decimal and then in hex in brackets: 81 is 0x51, and the other
    // fields are below 10, so both forms match.
    EXPECT_NE(log.find("  Size: 81 [51]"), std::string::npos);
    EXPECT_NE(log.find("  RR: 1 [1]"), std::string::npos);
    EXPECT_NE(log.find("Receive RQ UDP GET_STATUS packet ... "), std::string::npos);
}

// At level 3 only the "received ... bytes" line is written, with neither the header dump nor any
// OutPacket dump.
TEST_F(AgentTrace, NoHeaderDumpBelowLevelFour) {
    TraceAt(3);
    ASSERT_EQ(Exchange(Request(kGetStatus, 8)), 0);
    ASSERT_EQ(Receive().size(), 97u);
    const std::string log = Log();
    EXPECT_NE(log.find("received 16 bytes from"), std::string::npos);
    EXPECT_EQ(log.find("UDP header:"), std::string::npos);
    EXPECT_EQ(log.find("OutPacket"), std::string::npos);
}

} // namespace
} // namespace agent_test
