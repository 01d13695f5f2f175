// The reader's line rules: headers, line classification, pieces of long
// lines, line ends, and files that are not well-formed.
#include <random>
#include <string>

#include "config_fixture.h"

namespace cfgtest {
namespace {

using namespace std::string_literals;

// [Bogus] and the lower-case [serial_03] are both unknown, so UPS_05 stays current and both keys
// land in UPS entry 5; header names match case-sensitively.
TEST_F(ConfigTest, UnknownHeaderKeepsTheCurrentSection) {
    ASSERT_EQ(Encode(MainFile, "[UPS_05]\n[Bogus]\nPort=COM2\n[serial_03]\nName=x\n"), 0);
    EXPECT_EQ(FieldBytes(INI.UPS[5].Port, 24), Padded("COM2", 24));
    EXPECT_EQ(FieldBytes(INI.UPS[5].Name, 20), Padded("x", 20));
}

// The name ends at the first ], so [Network]]x still selects Network and a comment after [System]
// is ignored.
TEST_F(ConfigTest, HeaderIsTheTextUpToTheFirstBracket) {
    ASSERT_EQ(Encode(MainFile, "[Network]]x\nPort=1\n[System] ; comment\nEventLog=3\n"), 0);
    EXPECT_EQ(INI.Network.Port, 1);
    EXPECT_EQ(INI.System.EventLog, 3);
}

// [System without its ] selects nothing, so Port=7 still goes to Network.
TEST_F(ConfigTest, HeaderWithoutBracketIsIgnored) {
    ASSERT_EQ(Encode(MainFile, "[Network]\n[System\nPort=7\n"), 0);
    EXPECT_EQ(INI.Network.Port, 7);
}

// Name=x comes before any header of two.ini, so it is not stored in the System section the first
// file left current, and Name keeps a.
TEST_F(ConfigTest, EachFileStartsWithoutSection) {
    ASSERT_EQ(Encode(MainFile, "[System]\nName=a\n", "one.ini"), 0);
    ASSERT_EQ(Encode(MainFile, "Name=x\n[Network]\nPort=9\n", "two.ini"), 0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), Padded("a", 32));
    EXPECT_EQ(INI.Network.Port, 9);
}

// The Event_40 header switches to the event keys even right after Common, so Name=x is an unknown
// key there and group 0's Name stays empty; g_index 0 selects group record 0.
TEST_F(ConfigTest, EventSectionUsesEventKeysWhateverCameBefore) {
    g_index = 0;
    ASSERT_EQ(Encode(GroupFile, "[Common]\n[Event_40]\nName=x\nType1=5\nMessage=m\n"), 0);
    EXPECT_EQ(FieldBytes(INI.Group[0].Name, 32), std::string(32, '\0'));
    EXPECT_EQ(INI.Group[0].Event[40].Type1, 5);
    EXPECT_EQ(FieldBytes(INI.Group[0].Event[40].Job.Message, 120), Padded("m", 120));
}

// A CR right before LF belongs to the line end and never reaches a value; quotes around a value
// are dropped, as Location shows.
TEST_F(ConfigTest, CrLfIsOneLineEnd) {
    ASSERT_EQ(Encode(MainFile,
                     "[System]\r\nName=abc\r\nLocation=\"q\"\r\n[Network]\r\nPort=5002\r\n"
                     "[UPS_01]\r\nIPAddress=10.0.0.1\r\n"),
              0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), Padded("abc", 32));
    EXPECT_EQ(FieldBytes(INI.System.Location, 32), Padded("q", 32));
    EXPECT_EQ(INI.Network.Port, 5002);
    EXPECT_EQ(FieldBytes(INI.UPS[1].IPAddress, 20), Padded("10.0.0.1", 20));
}

// Only CR followed by LF is a line end: a CR inside a line, or last in a file without LF, stays in
// the value.
TEST_F(ConfigTest, LoneCrStaysInTheValue) {
    ASSERT_EQ(Encode(MainFile, "[System]\nName=ab\rcd\nLocation=x\r"), 0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), Padded("ab\rcd", 32));
    EXPECT_EQ(FieldBytes(INI.System.Location, 32), Padded("x\r", 32));
}

// Piece one is Name= and 293 A, piece two Location= and 289 B, each 298 bytes; piece three, Lang
// and the LF, has no = and is ignored, so Language=3 is read. Both values are cut to their 32-byte
// fields, which then hold no NUL.
TEST_F(ConfigTest, LongLineIsReadInPiecesOf298) {
    // 600 characters and LF: pieces of 298, 298 and 5 bytes, each a line.
    std::string line = "Name=" + std::string(293, 'A');
    line += "Location=" + std::string(289, 'B');
    line += "Lang";
    ASSERT_EQ(line.size(), 600u);
    ASSERT_EQ(Encode(MainFile, "[System]\n" + line + "\nLanguage=3\n"), 0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), std::string(32, 'A'));
    EXPECT_EQ(FieldBytes(INI.System.Location, 32), std::string(32, 'B'));
    EXPECT_EQ(INI.System.Language, 3);
}

TEST_F(ConfigTest, PieceBoundaryCutsTheValue) {
    // The first piece ends after 293 value characters; the second starts
    // with a blank, so it is ignored although it looks like a key line.
    std::string line = "Name=" + std::string(293, 'C') + " Contact=zz";
    ASSERT_EQ(Encode(MainFile, "[System]\n" + line + "\n"), 0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), std::string(32, 'C'));
    EXPECT_EQ(FieldBytes(INI.System.Contact, 32), std::string(32, '\0'));
}

// Contact= and 290 characters fill the first 298-byte piece, so [Network] arrives as a piece of
// its own and is read as a header.
TEST_F(ConfigTest, PieceThatIsAHeaderSwitchesSection) {
    std::string line = "Contact=" + std::string(290, 'x') + "[Network]";
    ASSERT_EQ(Encode(MainFile, "[System]\n" + line + "\nPort=8\n"), 0);
    EXPECT_EQ(INI.Network.Port, 8);
}

// A 402-character header splits into pieces, none of them a whole header, so Network stays
// current; a 60-character unknown header selects nothing, so Port=4 is stored nowhere.
TEST_F(ConfigTest, LongHeaderNeverMatches) {
    ASSERT_EQ(Encode(MainFile, "[Network]\n[" + std::string(400, 'S') + "]\nPort=4\n"), 0);
    EXPECT_EQ(INI.Network.Port, 4);
    ConfigReset();
    ASSERT_EQ(Encode(MainFile, "[" + std::string(60, 'S') + "]\nPort=4\n"), 0);
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

TEST_F(ConfigTest, NulBytesEndTheLineText) {
    // The s suffix keeps the embedded NULs. A NUL ends a line's text: Name keeps ab, Loc has no =
    // and is dropped, a line starting with NUL is empty, and the next line reads normally.
    const std::string text = "[System]\nName=ab\0cd\nLoc\0ation=x\n\0Contact=y\nLanguage=5\n"s;
    ASSERT_EQ(Encode(MainFile, text), 0);
    EXPECT_EQ(FieldBytes(INI.System.Name, 32), Padded("ab", 32));
    EXPECT_EQ(FieldBytes(INI.System.Location, 32), std::string(32, '\0'));
    EXPECT_EQ(FieldBytes(INI.System.Contact, 32), std::string(32, '\0'));
    EXPECT_EQ(INI.System.Language, 5);
}

TEST_F(ConfigTest, BinaryFilesLoadWithoutHarm) {
    // A fixed seed repeats the same 50 files on every run.
    std::mt19937 random(12345);
    for (int round = 0; round < 50; ++round) {
        std::string text;
        const int size = static_cast<int>(random() % 5000);
        for (int i = 0; i < size; ++i) {
            // Mostly structure characters, so headers and keys do occur.
            static const char kPieces[] = "[]=\"\r\n;_ UPS_05SystemNamePort01";
            text += random() % 3 == 0 ? kPieces[random() % (sizeof kPieces - 1)]
                                      : static_cast<char>(random() % 256);
        }
        for (std::uint8_t kind = 0; kind < kIniKinds; ++kind) {
            // g_index cycles through the group records, so group files land in different entries.
            g_index = static_cast<std::uint8_t>(round % kGroupFiles);
            // Each file kind must return 0, whatever the bytes.
            EXPECT_EQ(Encode(kind, text), 0);
        }
    }
    // Still a working reader afterwards.
    ConfigReset();
    ASSERT_EQ(Encode(MainFile, "[Network]\nPort=3\n"), 0);
    EXPECT_EQ(INI.Network.Port, 3);
}

// A file that fails to open returns 1 and leaves both the record and the current section as they
// were.
TEST_F(ConfigTest, FileThatCannotBeOpenedChangesNothing) {
    INI.Network.Port = 77;
    actual_section = 9;
    EXPECT_EQ(EncodeINIFile(MainFile, (temp_.folder() + "missing.ini").c_str()), 1);
    EXPECT_EQ(INI.Network.Port, 77);
    EXPECT_EQ(actual_section, 9);
}

// Empty files and files of line ends alone read successfully and store nothing.
TEST_F(ConfigTest, EmptyFileReadsAsNothing) {
    EXPECT_EQ(Encode(MainFile, ""), 0);
    EXPECT_EQ(Encode(MainFile, "\n\n\r\n"), 0);
    EXPECT_EQ(FirstOtherNonZero(&INI, 0), -1);
}

} // namespace
} // namespace cfgtest
