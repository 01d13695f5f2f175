// The reader's observer: every line reported with its class, its line
// number and the section it leaves current, and nothing stored differently
// because an observer listens.
#include <string>
#include <vector>

#include "config_fixture.h"

namespace cfgtest {
namespace {

// One observed event; text is copied with its length, so it keeps any NUL bytes and stays valid
// after the callback returns.
struct Seen {
    IniLineClass line_class;
    unsigned line_number;
    unsigned piece;
    std::string text;
    std::uint8_t section;
    std::uint8_t key;
};

// Record is a plain function with no context argument, so events collect in this global, which is
// cleared on setup and on teardown.
std::vector<Seen> g_seen;

void Record(const IniLineEvent& event) {
    g_seen.push_back({event.line_class, event.line_number, event.piece,
                      std::string(event.text, event.length), event.section, event.key});
}

class ObserverTest : public ConfigTest {
  protected:
    void SetUp() override {
        ConfigTest::SetUp();
        g_seen.clear();
        // Installed after the base setup, so every Encode in these tests reports to Record.
        ini_reader_observer = Record;
    }
    void TearDown() override {
        ConfigTest::TearDown();
        EXPECT_EQ(ini_reader_observer, nullptr) << "ConfigReset clears the observer";
        g_seen.clear();
    }
};

using C = IniLineClass;
// Section indexes in the main file: Network is slot 9 and UPS_00 is slot 63, so UPS_05 is 68.
constexpr std::uint8_t kNetwork = 9;
constexpr std::uint8_t kUps05 = 63 + 5;
// Key indexes inside their key groups: Port is key 2 of the Network keys, Name is key 0 of the UPS
// keys.
constexpr std::uint8_t kPortKeyOfNetwork = 2;
constexpr std::uint8_t kNameKeyOfUps = 0;

TEST_F(ObserverTest, EveryLineIsClassifiedWithItsNumber) {
    struct Line {
        std::string text;
        IniLineClass expected;
        std::uint8_t section_after;
    };
    // Each line with the class it must get and the section current after it. Key names match
    // exactly: spaces around the name, another case or a leading tab make a key unknown, while a
    // leading space or the byte 0x07 skips the line; an unknown or unclosed header keeps the
    // section.
    const std::vector<Line> lines = {
        {"Name=early\n", C::BeforeSection, kNoSection},
        {"[Nowhere]\n", C::UnknownSection, kNoSection},
        {"[Network\n", C::NoClosingBracket, kNoSection},
        {"[Network]\n", C::Section, kNetwork},
        {"Port=5002\n", C::Key, kNetwork},
        {"Port = 7\n", C::UnknownKey, kNetwork},
        {"Name=x\n", C::UnknownKey, kNetwork}, // a key of another section
        {"port=7\n", C::UnknownKey, kNetwork},
        {"\tPort=7\n", C::UnknownKey, kNetwork},
        {"Port 7\n", C::NoEquals, kNetwork},
        {"=7\n", C::EmptyKey, kNetwork},
        {"; comment\n", C::Skipped, kNetwork},
        {" Port=7\n", C::Skipped, kNetwork},
        {"\n", C::Skipped, kNetwork},
        {"\x07Port=7\n", C::Skipped, kNetwork},
        {"[UPS_05]\r\n", C::Section, kUps05},
        {"[Bogus]\n", C::UnknownSection, kUps05},
        {"Name=last", C::Key, kUps05}, // no line end at the end of the file
    };
    std::string file;
    for (const auto& line : lines) {
        file += line.text;
    }
    ASSERT_EQ(Encode(MainFile, file), 0);

    // The first event reports the file itself, numbered 0, before the line events, which are
    // numbered from 1.
    ASSERT_EQ(g_seen.size(), lines.size() + 1);
    EXPECT_EQ(g_seen[0].line_class, C::FileRead);
    EXPECT_EQ(g_seen[0].line_number, 0u);
    for (size_t i = 0; i < lines.size(); ++i) {
        const Seen& seen = g_seen[i + 1];
        SCOPED_TRACE("line " + std::to_string(i + 1) + ": " + lines[i].text);
        EXPECT_EQ(seen.line_class, lines[i].expected);
        EXPECT_EQ(seen.line_number, i + 1);
        EXPECT_EQ(seen.piece, 0u);
        EXPECT_EQ(seen.section, lines[i].section_after);
    }
    // The recognised keys name their key index; the values were stored.
    EXPECT_EQ(g_seen[5].key, kPortKeyOfNetwork);
    EXPECT_EQ(g_seen.back().key, kNameKeyOfUps);
    // The spaced Port = 7 line is unknown and carries key 255.
    EXPECT_EQ(g_seen[6].key, 255);
    EXPECT_EQ(INI.Network.Port, 5002);
    EXPECT_EQ(FieldBytes(INI.UPS[5].Name, 20), Padded("last", 20));
    // CR LF is reported as the LF the reader saw.
    EXPECT_EQ(g_seen[16].text, "[UPS_05]\n");
}

TEST_F(ObserverTest, PiecesOfALongLineKeepItsNumber) {
    // 600 characters: pieces of 298, 298 and 4 plus the line end.
    const std::string long_line = "[System]\n" + std::string(600, 'x') + "\nName=a\n";
    ASSERT_EQ(Encode(MainFile, long_line), 0);
    ASSERT_EQ(g_seen.size(), 6u);
    const unsigned expected_pieces[] = {0, 1, 2};
    for (unsigned p = 0; p < 3; ++p) {
        EXPECT_EQ(g_seen[2 + p].line_number, 2u);
        EXPECT_EQ(g_seen[2 + p].piece, expected_pieces[p]);
        EXPECT_EQ(g_seen[2 + p].line_class, C::NoEquals);
    }
    // The first piece is 298 bytes, all of them x.
    EXPECT_EQ(g_seen[2].text.size(), 298u);
    EXPECT_EQ(g_seen[5].line_number, 3u);
    EXPECT_EQ(g_seen[5].line_class, C::Key);
}

TEST_F(ObserverTest, MissingFilesAreReported) {
    const std::string path = temp_.folder() + "absent.ini";
    EXPECT_EQ(EncodeINIFile(SensorFile, path.c_str()), 1);
    ASSERT_EQ(g_seen.size(), 1u);
    EXPECT_EQ(g_seen[0].line_class, C::FileMissing);
}

// The 17-byte length keeps the NUL; the remaining 8 bytes, from the NUL to the LF, are one skipped
// line, and Name is not stored because its text starts after the NUL.
TEST_F(ObserverTest, BytesAfterANulAreReportedAsRead) {
    const std::string file = std::string("[System]\n\0Name=x\n", 17);
    ASSERT_EQ(Encode(MainFile, file), 0);
    ASSERT_EQ(g_seen.size(), 3u);
    EXPECT_EQ(g_seen[2].line_class, C::Skipped);
    EXPECT_EQ(g_seen[2].text.size(), 8u);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), std::string(32, '\0'));
}

// The same files give the same record with and without an observer.
TEST_F(ObserverTest, ObserverChangesNothingStored) {
    // The text mixes an unclosed quote, a quote inside a value, a spaced key and a 400-character
    // line, so quoting and pieces are compared as well.
    const std::string file = "[System]\nName=\"Room 4\nEventLog=2\n[UPS_01]\nName=a\"b\n"
                             "Type=KORAX-9-10kVA\nPort = 3\n" +
                             std::string(400, 'y') + "\n[Network]\nPort=77\n";
    ASSERT_EQ(Encode(MainFile, file), 0);
    // The whole record is taken as raw bytes, padding included, for a byte-wise comparison.
    const std::string observed(reinterpret_cast<const char*>(&INI), sizeof INI);
    // ConfigReset clears the record and, as TearDown checks, the observer, so the second pass runs
    // with no observer.
    ConfigReset();
    ASSERT_EQ(Encode(MainFile, file), 0);
    const std::string plain(reinterpret_cast<const char*>(&INI), sizeof INI);
    EXPECT_TRUE(observed == plain);
    EXPECT_EQ(INI.Network.Port, 77);
}

} // namespace
} // namespace cfgtest
