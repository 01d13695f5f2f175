// What a key line stores: the field it reaches, the conversion, the width,
// and the substitutions. Each case starts from a zero record and checks that
// no other byte of the record changes.
#include <string>

#include "config_fixture.h"

namespace cfgtest {
namespace {

#define FIELD(f) &INI.f, sizeof INI.f

struct NumberCase {
    const char* text;
    std::uint8_t kind;
    std::uint8_t group_file; // g_index for group files
    const void* field;
    std::size_t width;
    std::uint32_t expected;
};

const NumberCase kNumberCases[] = {
    // The fields the rest of the agent reads.
    {"[System]\nEventLog=2\n", MainFile, 0, FIELD(System.EventLog), 2},
    {"[System]\nDebugLog=1\n", MainFile, 0, FIELD(System.DebugLog), 1},
    {"[System]\nDebugMode=3\n", MainFile, 0, FIELD(System.DebugMode), 3},
    {"[System]\nPasswordProtection=1234\n", MainFile, 0, FIELD(System.PasswordProtection), 1234},
    {"[Network]\nPort=5002\n", MainFile, 0, FIELD(Network.Port), 5002},
    {"[UPS_07]\nConnection=4\n", MainFile, 0, FIELD(UPS[7].Connection), 4},
    {"[UPS_07]\nAddress=9\n", MainFile, 0, FIELD(UPS[7].Address), 9},
    {"[UPS_07]\nDevice=12\n", MainFile, 0, FIELD(UPS[7].Device), 12},
    {"[UPS_07]\nSystemShutdownDelay=5\n", MainFile, 0, FIELD(UPS[7].SystemShutdownDelay), 5},
    {"[UPS_07]\nSystemShutdownLead=6\n", MainFile, 0, FIELD(UPS[7].SystemShutdownLead), 6},
    {"[UPS_07]\nUPSShutdown=1\n", MainFile, 0, FIELD(UPS[7].UPSShutdown), 1},
    {"[UPS_07]\nUPSReboot=1\n", MainFile, 0, FIELD(UPS[7].UPSReboot), 1},
    {"[UPS_07]\nUPSShutdownDelay=300\n", MainFile, 0, FIELD(UPS[7].UPSShutdownDelay), 300},
    {"[UPS_07]\nPassword=4321\n", MainFile, 0, FIELD(UPS[7].Password), 4321},
    {"[UPS_07]\nKLDConnTime=10\n", MainFile, 0, FIELD(UPS[7].KLDConnTime), 10},
    {"[UPS_31]\nKLDTimeout=30\n", MainFile, 0, FIELD(UPS[31].KLDTimeout), 30},
    // Widths: the low 8 or 16 bits, two's complement.
    {"[Network]\nPort=70000\n", MainFile, 0, FIELD(Network.Port), 4464},
    {"[Network]\nPort=-1\n", MainFile, 0, FIELD(Network.Port), 65535},
    {"[System]\nEventLog=258\n", MainFile, 0, FIELD(System.EventLog), 2},
    {"[System]\nEventLog=-1\n", MainFile, 0, FIELD(System.EventLog), 255},
    // Number syntax: leading blanks, sign, digits up to the first non-digit.
    {"[Network]\nPort=  \t+42xyz\n", MainFile, 0, FIELD(Network.Port), 42},
    {"[Network]\nPort=12 34\n", MainFile, 0, FIELD(Network.Port), 12},
    {"[Network]\nPort=\"77\"\n", MainFile, 0, FIELD(Network.Port), 77},
    {"[Network]\nRemoteDevice=-2\n", MainFile, 0, FIELD(Network.RemoteDevice), 65534},
    // Beyond 32 bits the number saturates before it is cut.
    {"[Network]\nPort=99999999999\n", MainFile, 0, FIELD(Network.Port), 0xFFFF},
    {"[Network]\nPort=-99999999999\n", MainFile, 0, FIELD(Network.Port), 0},
    {"[Network]\nPort=2147483648\n", MainFile, 0, FIELD(Network.Port), 0xFFFF},
    {"[Network]\nPort=-2147483648\n", MainFile, 0, FIELD(Network.Port), 0},
    // "Port" is a number under Network, EmailConfig and WapConfig.
    {"[EmailConfig]\nPort=25\n", MainFile, 0, FIELD(EmailConfig.Port), 25},
    {"[WapConfig]\nPort=8080\n", MainFile, 0, FIELD(WapConfig.Port), 8080},
    // WapConfig Port: a 16-bit 0 becomes 9200.
    {"[WapConfig]\nPort=0\n", MainFile, 0, FIELD(WapConfig.Port), 9200},
    {"[WapConfig]\nPort=abc\n", MainFile, 0, FIELD(WapConfig.Port), 9200},
    {"[WapConfig]\nPort=65536\n", MainFile, 0, FIELD(WapConfig.Port), 9200},
    {"[WapConfig]\nPort=\n", MainFile, 0, FIELD(WapConfig.Port), 9200},
    {"[WapConfig]\nAllowed=1\n", MainFile, 0, FIELD(WapConfig.Allowed), 1},
    // The Serial_00 entry and the last schedule entry.
    {"[Serial_00]\nBaudrate=9600\n", MainFile, 0, FIELD(Serial.Baudrate), 9600},
    {"[Serial_00]\nCheckRate=5\n", MainFile, 0, FIELD(Serial.CheckRate), 5},
    // Jobs: switches keep the low byte, delays all 16 bits.
    {"[Job_00]\nLog=257\n", JobsFile, 0, FIELD(Job[0].Log), 1},
    {"[Job_00]\nLogDelay=257\n", JobsFile, 0, FIELD(Job[0].LogDelay), 257},
    {"[Job_29]\nVoice=-1\n", JobsFile, 0, FIELD(Job[29].Voice), 255},
    {"[Job_29]\nVoiceDelay=-1\n", JobsFile, 0, FIELD(Job[29].VoiceDelay), 65535},
    {"[Job_03]\nExecuteInterval=600\n", JobsFile, 0, FIELD(Job[3].ExecuteInterval), 600},
    {"[Job_05]\nLog=3\n", JobsStsFile, 0, FIELD(JobSTS[5].Log), 3},
    // Shutdown is kept only in jobs 0, 6, 8, ... 28 of the jobs file.
    {"[Job_00]\nShutdown=1\n", JobsFile, 0, FIELD(Job[0].Shutdown), 1},
    {"[Job_06]\nShutdown=1\n", JobsFile, 0, FIELD(Job[6].Shutdown), 1},
    {"[Job_28]\nShutdown=513\n", JobsFile, 0, FIELD(Job[28].Shutdown), 1},
    {"[Job_01]\nShutdown=1\n", JobsFile, 0, FIELD(Job[1].Shutdown), 0},
    {"[Job_02]\nShutdown=1\n", JobsFile, 0, FIELD(Job[2].Shutdown), 0},
    {"[Job_04]\nShutdown=1\n", JobsFile, 0, FIELD(Job[4].Shutdown), 0},
    {"[Job_29]\nShutdown=1\n", JobsFile, 0, FIELD(Job[29].Shutdown), 0},
    {"[Job_00]\nShutdown=1\n", JobsStsFile, 0, FIELD(JobSTS[0].Shutdown), 0},
    {"[Job_06]\nShutdown=1\n", JobsStsFile, 0, FIELD(JobSTS[6].Shutdown), 0},
    {"[Job_02]\nShutdownDelay=9\n", JobsFile, 0, FIELD(Job[2].ShutdownDelay), 9},
    // Group files: the group number picks the record.
    {"[UPS]\nUPS_03=12\n", GroupFile, 7, FIELD(Group[7].UPS[3]), 12},
    {"[UPS]\nUPS_07=300\n", GroupFile, 0, FIELD(Group[0].UPS[7]), 300},
    {"[Common]\nRedundancyLevel=2\n", GroupFile, 9, FIELD(Group[9].RedundancyLevel), 2},
    {"[Common]\nBatteryRuntimeShutdown=700\n", GroupFile, 1, FIELD(Group[1].BatteryRuntimeShutdown),
     700},
    {"[Event_00]\nType1=300\n", GroupFile, 2, FIELD(Group[2].Event[0].Type1), 44},
    {"[Event_63]\nPriority6=5\n", GroupFile, 2, FIELD(Group[2].Event[63].Priority6), 5},
    {"[Event_40]\nLog=257\n", GroupFile, 3, FIELD(Group[3].Event[40].Job.Log), 1},
    {"[Event_40]\nVoiceDelay=1000\n", GroupFile, 3, FIELD(Group[3].Event[40].Job.VoiceDelay), 1000},
    // Group events keep Shutdown whatever their number.
    {"[Event_01]\nShutdown=1\n", GroupFile, 4, FIELD(Group[4].Event[1].Job.Shutdown), 1},
    {"[Event_02]\nShutdown=1\n", GroupFile, 4, FIELD(Group[4].Event[2].Job.Shutdown), 1},
    // Sensors.
    {"[Sensor_00]\nTempThrDown=-5\n", SensorFile, 0, FIELD(Sensor[0].TempThrDown), 0xFFFB},
    {"[Sensor_31]\nDgOutputSensor=1\n", SensorFile, 0, FIELD(Sensor[31].DgOutputSensor), 1},
    {"[Sensor_10]\nIndexUPS=31\n", SensorFile, 0, FIELD(Sensor[10].IndexUPS), 31},
};

class NumberFieldTest : public ConfigTest, public ::testing::WithParamInterface<NumberCase> {};

TEST_P(NumberFieldTest, StoresTheNumberInItsFieldOnly) {
    const NumberCase& c = GetParam();
    g_index = c.group_file;
    ASSERT_EQ(Encode(c.kind, c.text), 0);
    EXPECT_EQ(FieldNumber(c.field, c.width), c.expected) << c.text;
    EXPECT_EQ(FirstOtherNonZero(c.field, c.width), -1) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Lines, NumberFieldTest, ::testing::ValuesIn(kNumberCases));

TEST_F(ConfigTest, NegativeNumberReadsBackSigned) {
    ASSERT_EQ(Encode(SensorFile, "[Sensor_00]\nTempThrDown=-5\n"), 0);
    EXPECT_EQ(static_cast<std::int16_t>(INI.Sensor[0].TempThrDown), -5);
}

struct TextCase {
    std::string text;
    std::uint8_t kind;
    const char* field;
    std::size_t width;
    std::string expected; // all `width` bytes
};

#define TEXT(f) INI.f, sizeof INI.f

const std::string k26 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

const TextCase kTextCases[] = {
    {"[System]\nName=Plant A\n", MainFile, TEXT(System.Name), Padded("Plant A", 32)},
    {"[UPS_00]\nName=Room 4\n", MainFile, TEXT(UPS[0].Name), Padded("Room 4", 20)},
    // 20 or more characters fill the field with no terminator.
    {"[UPS_00]\nName=ABCDEFGHIJKLMNOPQRSTUVWXYZ\n", MainFile, TEXT(UPS[0].Name), k26.substr(0, 20)},
    {"[UPS_00]\nName=ABCDEFGHIJKLMNOPQRST\n", MainFile, TEXT(UPS[0].Name), k26.substr(0, 20)},
    {"[UPS_00]\nName=ABCDEFGHIJKLMNOPQRS\n", MainFile, TEXT(UPS[0].Name),
     Padded(k26.substr(0, 19), 20)},
    {"[UPS_12]\nType=KORAX-9-10kVA\n", MainFile, TEXT(UPS[12].Type), Padded("KORAX-9-10kVA", 20)},
    {"[UPS_12]\nSerial=SN0001\n", MainFile, TEXT(UPS[12].Serial), Padded("SN0001", 16)},
    {"[UPS_12]\nIPAddress=192.168.1.20\n", MainFile, TEXT(UPS[12].IPAddress),
     Padded("192.168.1.20", 20)},
    {"[UPS_12]\nSNMPSetComm=private\n", MainFile, TEXT(UPS[12].SNMPSetComm), Padded("private", 32)},
    // "Port" is a text under SMSConfig, ModemConfig, OmbreltModemConfig and UPS_xx.
    {"[UPS_05]\nPort=COM2\n", MainFile, TEXT(UPS[5].Port), Padded("COM2", 24)},
    {"[SMSConfig]\nPort=COM3\n", MainFile, TEXT(SMSConfig.Port), Padded("COM3", 24)},
    {"[ModemConfig]\nPort=COM4\n", MainFile, TEXT(ModemConfig.Port), Padded("COM4", 24)},
    {"[OmbreltModemConfig]\nPort=COM5\n", MainFile, TEXT(OmbreltModemConfig.Port),
     Padded("COM5", 24)},
    // Text fields keep digits and signs as written.
    {"[System]\nContact=-12\n", MainFile, TEXT(System.Contact), Padded("-12", 32)},
    {"[Serial_00]\nDevice=/dev/ttyS0\n", MainFile, TEXT(Serial.Device), Padded("/dev/ttyS0", 24)},
    {"[Schedule_15]\nData=Mon 08:00\n", MainFile, TEXT(Schedule[15].Data), Padded("Mon 08:00", 20)},
    {"[Mess_09]\nName=" + std::string(60, 'm') + "\n", MainFile, TEXT(Mess[9].Name),
     std::string(50, 'm')},
    {"[Email_03]\nEmailAddress=ops@example.org\n", MainFile, TEXT(Email[3].EmailAddress),
     Padded("ops@example.org", 80)},
    {"[SMS_09]\nTelNumber=+4912345\n", MainFile, TEXT(SMS[9].TelNumber), Padded("+4912345", 32)},
    {"[Network]\nHTTPPath=" + std::string(200, 'h') + "\n", MainFile, TEXT(Network.HTTPPath),
     Padded(std::string(200, 'h'), 256)},
    {"[FaxConfig]\nCompany=Balvix\n", MainFile, TEXT(FaxConfig.Company), Padded("Balvix", 32)},
    {"[VoiceConfig]\nNumber=555\n", MainFile, TEXT(VoiceConfig.Number), Padded("555", 26)},
    {"[Job_11]\nFile=C:\\run.bat\n", JobsFile, TEXT(Job[11].File), Padded("C:\\run.bat", 260)},
    {"[Job_11]\nMessage=Power lost\n", JobsStsFile, TEXT(JobSTS[11].Message),
     Padded("Power lost", 120)},
    {"[Sensor_04]\nName=Rack\n", SensorFile, TEXT(Sensor[4].Name), Padded("Rack", 32)},
    // Quotes: optional, not escaped, the value runs to the first quote.
    {"[System]\nName=\"Room 4\"\n", MainFile, TEXT(System.Name), Padded("Room 4", 32)},
    {"[System]\nName=Room\"4\n", MainFile, TEXT(System.Name), Padded("Room", 32)},
    {"[System]\nName=\"Room 4\n", MainFile, TEXT(System.Name), Padded("Room 4", 32)},
    {"[System]\nName=\"\"\n", MainFile, TEXT(System.Name), Padded("", 32)},
    {"[System]\nName=\"Room\" 4\"\n", MainFile, TEXT(System.Name), Padded("Room", 32)},
    // The value keeps trailing blanks, further '=' and the line's last bytes.
    {"[System]\nName=Room 4  \n", MainFile, TEXT(System.Name), Padded("Room 4  ", 32)},
    {"[System]\nName=a=b=c\n", MainFile, TEXT(System.Name), Padded("a=b=c", 32)},
    {"[System]\nName=no line end", MainFile, TEXT(System.Name), Padded("no line end", 32)},
    {"[System]\nName=\xC4\xD6\xDC\n", MainFile, TEXT(System.Name), Padded("\xC4\xD6\xDC", 32)},
    {"[System]\nName=\t x\n", MainFile, TEXT(System.Name), Padded("\t x", 32)},
};

class TextFieldTest : public ConfigTest, public ::testing::WithParamInterface<TextCase> {};

TEST_P(TextFieldTest, StoresTheTextInItsFieldOnly) {
    const TextCase& c = GetParam();
    ASSERT_EQ(Encode(c.kind, c.text), 0);
    EXPECT_EQ(FieldBytes(c.field, c.width), c.expected) << c.text;
    EXPECT_EQ(FirstOtherNonZero(c.field, c.width), -1) << c.text;
}

INSTANTIATE_TEST_SUITE_P(Lines, TextFieldTest, ::testing::ValuesIn(kTextCases));

// Sections and keys that the record has no field for, or that are not keys
// of their section, store nothing at all.
const char* const kNothingStored[] = {
    "[Serial_03]\nDevice=COM9\nBaudrate=9600\n",
    "[Serial_07]\nCheckRate=1\n",
    "[Schedule_16]\nData=x\n",
    "[Schedule_19]\nData=y\n",
    "[System]\nPort=10\n",    // a key of another group
    "[Network]\nPort = 10\n", // the key is "Port "
    "[Network]\n Port=10\n",  // a blank first: ignored line
    "[Network]\n\tPort=10\n", // a tab first: key "\tPort"
    "[Network]\n#Port=10\n",  // a key line whose key is "#Port"
    "[Network]\n;Port=10\n",  // comment
    "[Network]\n=10\n",       // empty key
    "[Network]\nport=10\n",   // names are case-sensitive
    "[Network]\nPort\n",      // no '='
    "[network]\nPort=10\n",   // no such section
    "[Network ]\nPort=10\n",  // header names are not trimmed
    "[ Network]\nPort=10\n",
    "[Network\nPort=10\n",      // no ']': not a header
    "Port=10\n[Network]\n",     // before any header
    "[Network]\n\x07Port=10\n", // BEL first
    "[Network]\n\xFFPort=10\n", // a high byte first: key line, unknown key
    "[Job_00]\nLog=1\n",        // a jobs section is not one of the main file
    "[Event_00]\nType1=1\n",
    "[Sensor_00]\nName=x\n",
    "[Common]\nName=x\n",
    "[UPS]\nUPS_00=1\n",
    "[UPS_32]\nName=x\n",
    "[UPS_5]\nName=x\n", // numbers always have two digits
    "[MessConfig]\nName=x\n",
};

TEST_F(ConfigTest, LinesThatStoreNothing) {
    for (const char* text : kNothingStored) {
        ConfigReset();
        ASSERT_EQ(Encode(MainFile, text), 0) << text;
        EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1) << text;
    }
}

TEST_F(ConfigTest, GroupFileSectionsStoreNothingInOtherKinds) {
    for (std::uint8_t kind : {JobsFile, SensorFile, JobsStsFile}) {
        ConfigReset();
        ASSERT_EQ(Encode(kind, "[Common]\nName=x\n[UPS_00]\nName=y\n[System]\nName=z\n"), 0);
        EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1) << int(kind);
    }
}

TEST_F(ConfigTest, WapPortStaysZeroWithoutItsKey) {
    ASSERT_EQ(Encode(MainFile, "[WapConfig]\nAllowed=1\nPort\n"), 0);
    EXPECT_EQ(INI.WapConfig.Allowed, 1);
    EXPECT_EQ(INI.WapConfig.Port, 0);
}

TEST_F(ConfigTest, EmptyUpsNameLeavesTheSlotFree) {
    ASSERT_EQ(Encode(MainFile, "[UPS_02]\nName=\nType=KORAX-9-10kVA\nDevice=3\n"), 0);
    EXPECT_EQ(FieldBytes(INI.UPS[2].Name, 20), std::string(20, '\0'));
    EXPECT_EQ(INI.UPS[2].Device, 3);
}

TEST_F(ConfigTest, LaterLinesWinAndAShorterTextClearsTheRest) {
    ASSERT_EQ(Encode(MainFile, "[System]\nName=abcdefgh\n[Network]\nPort=1\n"
                               "[System]\nName=xy\n[Network]\nPort=2\n"),
              0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), Padded("xy", 32));
    EXPECT_EQ(INI.Network.Port, 2);
}

TEST_F(ConfigTest, GroupRecordFollowsTheGroupNumber) {
    g_index = 7;
    ASSERT_EQ(Encode(GroupFile, "[Common]\nName=Seven\n[UPS]\nUPS_03=12\n"), 0);
    g_index = 2;
    ASSERT_EQ(Encode(GroupFile, "[Common]\nName=Two\n"), 0);
    EXPECT_EQ(FieldBytes(INI.Group[7].Name, 32), Padded("Seven", 32));
    EXPECT_EQ(INI.Group[7].UPS[3], 12);
    EXPECT_EQ(FieldBytes(INI.Group[2].Name, 32), Padded("Two", 32));
    EXPECT_EQ(INI.Group[2].UPS[3], 0);
}

TEST_F(ConfigTest, FillVarStoresNothingForCombinationsWithoutField) {
    p_s = "1";
    FillVar(MainFile, 2, 0);   // Serial_01
    FillVar(MainFile, 49, 0);  // Schedule_16
    FillVar(MainFile, 100, 0); // past the last section
    FillVar(MainFile, 0, 26);  // past the last System key
    FillVar(5, 0, 0);          // no such kind
    g_index = 10;              // no such group file
    FillVar(GroupFile, 0, 0);
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

} // namespace
} // namespace cfgtest
