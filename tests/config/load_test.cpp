// Loading the whole configuration from the data folder.
#include <fstream>
#include <string>

#include "config/folders.h"
#include "config_fixture.h"

namespace cfgtest {
namespace {

// Before each test, both folder buffers are pointed at the test's temporary folder, after the base
// fixture's own setup, so LoadINI reads the files that temp_ writes.
class LoadTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        UseFolder(temp_.folder());
    }
    // The data folder is one of the two by the OS code; both point here.
    static void UseFolder(const std::string& folder) {
        // The folder must be strictly shorter than kFolderSize so at least one NUL ends it; on
        // failure the fatal assertion returns from UseFolder alone, before either buffer is
        // touched.
        ASSERT_LT(folder.size(), kFolderSize);
        // Both buffers are cleared in full first, so a shorter folder never keeps the tail of a
        // longer one set earlier, and its text always ends in NUL.
        std::memset(AllUserDir, 0, kFolderSize);
        std::memset(ProgramDir, 0, kFolderSize);
        std::memcpy(AllUserDir, folder.data(), folder.size());
        std::memcpy(ProgramDir, folder.data(), folder.size());
    }
    // Writes every file but the main one, each with one value that tells its file apart: 11 in
    // jobs.ini, 12 in jobsSTS.ini, 13 in sensor.ini and 20 + g in group file g, so group_03.ini
    // holds UPS_00=23.
    void WriteAll() {
        temp_.Write("jobs.ini", "[Job_00]\nLogDelay=11\n");
        temp_.Write("jobsSTS.ini", "[Job_00]\nLogDelay=12\n");
        for (int g = 0; g < kGroupFiles; ++g) {
            temp_.Write("group_0" + std::to_string(g) + ".ini",
                        "[UPS]\nUPS_00=" + std::to_string(20 + g) + "\n");
        }
        temp_.Write("sensor.ini", "[Sensor_00]\nIndexUPS=13\n");
    }
};

// With the main file and all the others present, each file's value must arrive in its own part of
// the record.
TEST_F(LoadTest, ReadsEveryFile) {
    temp_.Write("balvix.ini", "[Network]\nPort=5002\n");
    WriteAll();
    EXPECT_EQ(LoadINI(), 0);
    EXPECT_EQ(INI.Network.Port, 5002);
    EXPECT_EQ(INI.Job[0].LogDelay, 11);
    EXPECT_EQ(INI.JobSTS[0].LogDelay, 12);
    for (int g = 0; g < kGroupFiles; ++g) {
        EXPECT_EQ(INI.Group[g].UPS[0], 20 + g) << g;
    }
    EXPECT_EQ(INI.Sensor[0].IndexUPS, 13);
    // LoadINI leaves the global g_index, which selects the group record being filled, at 9 when it
    // finishes.
    EXPECT_EQ(g_index, 9);
}

// Without the main file LoadINI returns 1 and reads none of the files WriteAll left; the Port of 5
// set beforehand is gone as well, so the record is cleared even when the load fails.
TEST_F(LoadTest, MissingMainFileReadsNothingElse) {
    WriteAll();
    INI.Network.Port = 5;
    EXPECT_EQ(LoadINI(), 1);
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

// An empty main file still counts as read, with result 0, and the Device preset in UPS entry 3 is
// gone, which shows the record is cleared before reading.
TEST_F(LoadTest, EmptyMainFileLeavesAllZero) {
    temp_.Write("balvix.ini", "");
    INI.UPS[3].Device = 9;
    EXPECT_EQ(LoadINI(), 0);
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

// Absent group files do not fail the load; after the two expected values are undone, no other byte
// may be set, so only group record 3 and the System section were written.
TEST_F(LoadTest, OnlyTheGroupFilesPresentAreRead) {
    temp_.Write("balvix.ini", "[System]\nEventLog=1\n");
    temp_.Write("group_03.ini", "[Common]\nName=Third\n[UPS]\nUPS_01=4\n");
    EXPECT_EQ(LoadINI(), 0);
    EXPECT_EQ(FieldBytes(INI.Group[3].Name, 32), Padded("Third", 32));
    EXPECT_EQ(INI.Group[3].UPS[1], 4);
    INI.Group[3] = TIniGroup{};
    INI.System.EventLog = 0;
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

// LoadGroupsINI reports only the last group file's outcome: with group_09.ini absent it returns 1
// although group_03.ini was read, and an empty group_09.ini turns the result to 0.
TEST_F(LoadTest, GroupsResultIsThatOfTheLastFile) {
    temp_.Write("group_03.ini", "[UPS]\nUPS_01=4\n");
    EXPECT_EQ(LoadGroupsINI(), 1);
    EXPECT_EQ(INI.Group[3].UPS[1], 4);
    temp_.Write("group_09.ini", "");
    EXPECT_EQ(LoadGroupsINI(), 0);
}

// A folder whose path is `length` characters, ending in a separator.
std::string LongFolder(const TempFolder& temp, std::size_t length) {
    std::string folder = temp.folder();
    std::filesystem::path dir = temp.path();
    // Names of up to 100 characters, each followed by a separator, are added until the text
    // reaches length; dir follows the same path as a filesystem path for create_directories.
    while (folder.size() < length) {
        // One character of the remaining room is kept for the separator that follows the name.
        std::size_t part = std::min<std::size_t>(100, length - folder.size() - 1);
        // A remainder of exactly 1 could only hold a separator with an empty name. Example: at 143
        // of 245, a part of 100 would leave 1, so the part becomes 99, reaching 243, and a next
        // name of 1 character ends at 245.
        if (length - folder.size() - 1 - part == 1) {
            --part; // never leave room for a one-character remainder
        }
        const std::string name(part, 'd');
        dir /= name;
        folder += name;
        folder += static_cast<char>(std::filesystem::path::preferred_separator);
    }
    // All nested directories are created in one call, once the path is complete.
    std::filesystem::create_directories(dir);
    return folder;
}

// All files share the one folder, so only names whose full path fits are read: Port, jobs.ini's
// LogDelay and the sensor value arrive, jobsSTS.ini and group_00.ini stay zero, and LoadINI still
// returns 0 because the main file opened.
TEST_F(LoadTest, PathsLongerThanTheBufferCannotBeOpened) {
    // 245 characters: "balvix.ini" and "sensor.ini" end at 255, "jobsSTS.ini"
    // and the group files would need 256 and 257.
    const std::string folder = LongFolder(temp_, 245);
    ASSERT_EQ(folder.size(), 245u);
    UseFolder(folder);
    const std::filesystem::path dir(folder);
    // Files are written into the long nested folder through their full path.
    auto write = [&](const char* name, const std::string& text) {
        std::ofstream out(dir / name, std::ios::binary);
        out << text;
    };
    write("balvix.ini", "[Network]\nPort=5002\n");
    write("jobs.ini", "[Job_00]\nLogDelay=11\n");
    write("jobsSTS.ini", "[Job_00]\nLogDelay=12\n");
    write("group_00.ini", "[UPS]\nUPS_00=1\n");
    write("sensor.ini", "[Sensor_00]\nIndexUPS=13\n");
    EXPECT_EQ(LoadINI(), 0);
    EXPECT_EQ(INI.Network.Port, 5002);
    EXPECT_EQ(INI.Job[0].LogDelay, 11);
    EXPECT_EQ(INI.JobSTS[0].LogDelay, 0);
    EXPECT_EQ(INI.Group[0].UPS[0], 0);
    EXPECT_EQ(INI.Sensor[0].IndexUPS, 13);
    // No group file can be opened at this length, and the last one's failure gives 1.
    EXPECT_EQ(LoadGroupsINI(), 1);

    // One character more and the main file no longer fits.
    const std::string longer = LongFolder(temp_, 246);
    // 246 + 10 = 256 characters for balvix.ini, so the main file fails, LoadINI returns 1, and the
    // values from the previous load are cleared too.
    UseFolder(longer);
    {
        std::ofstream out(std::filesystem::path(longer) / "balvix.ini", std::ios::binary);
        out << "[Network]\nPort=5002\n";
    }
    EXPECT_EQ(LoadINI(), 1);
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

// The sample data folder shipped with the agent.
TEST_F(ConfigTest, SampleMainFileConfiguresThreeGatewayUnits) {
    // The path leads to the sample under the source tree, and only the main file is encoded,
    // straight through EncodeINIFile.
    const std::string path = std::string(QUORVANT_SOURCE_DIR) + "/examples/Balvix/balvix.ini";
    ASSERT_EQ(EncodeINIFile(MainFile, path.c_str()), 0);
    EXPECT_EQ(INI.System.EventLog, 2);
    EXPECT_EQ(INI.System.DebugLog, 0);
    EXPECT_EQ(INI.System.DebugMode, 0);
    EXPECT_EQ(INI.System.PasswordProtection, 0);
    EXPECT_NE(INI.System.Name[0], '\0');
    EXPECT_EQ(INI.Network.Port, 5002);

    struct Unit {
        const char* family;
        std::uint16_t device;
    };
    // Expected family prefix and Device number for UPS entries 0 to 2, in file order.
    const Unit kUnits[] = {{"KORAX", 1}, {"VELDA", 2}, {"KORAX", 3}};
    for (int i = 0; i < 3; ++i) {
        const TIniUPS& ups = INI.UPS[i];
        SCOPED_TRACE(i);
        EXPECT_NE(ups.Name[0], '\0');
        // strnlen stops at the field size, since a Type that fills the whole field has no NUL.
        const std::string type(ups.Type, strnlen(ups.Type, sizeof ups.Type));
        EXPECT_GE(type.size(), 12u);
        EXPECT_EQ(type.substr(0, 5), kUnits[i].family);
        if (type.substr(0, 5) == "KORAX") {
            EXPECT_NE(std::string("1249").find(type[6]), std::string::npos);
        } else {
            EXPECT_NE(type[5], '3');
        }
        EXPECT_EQ(ups.Device, kUnits[i].device);
        EXPECT_EQ(ups.Connection, 4);
        // The address field is compared as 20 raw bytes: nine characters, then 11 NULs.
        EXPECT_EQ(FieldBytes(ups.IPAddress, 20), "127.0.0.1" + std::string(11, '\0'));
        EXPECT_EQ(ups.KLDConnTime, 0);
        EXPECT_EQ(ups.KLDTimeout, 30);
    }
    // Entries after the third must be unnamed, so the sample configures exactly three units.
    for (int i = 3; i < kIniUPS; ++i) {
        EXPECT_EQ(INI.UPS[i].Name[0], '\0') << i;
    }
}

} // namespace
} // namespace cfgtest
