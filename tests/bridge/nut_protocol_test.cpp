// The request line syntax of the NUT front-end: words, quotes, escapes, the
// lines it refuses, and the quoting of answer values.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bridge/nut_protocol.h"

using bridge::NutError;
using bridge::ParseNutLine;

namespace {

struct ParseCase {
    const char* line;
    std::vector<std::string> words;
};

// Blanks and tabs split words, a trailing carriage return is dropped, quotes group words and are
// removed, a backslash takes the next character literally even outside quotes, "" gives an empty
// word, and an empty or blank line gives no words and no error.
TEST(NutParse, SplitsWordsQuotesAndEscapes) {
    const ParseCase cases[] = {
        {"LIST UPS", {"LIST", "UPS"}},
        {"  GET\tVAR  rack   ups.status  ", {"GET", "VAR", "rack", "ups.status"}},
        {"GET VAR rack ups.status\r", {"GET", "VAR", "rack", "ups.status"}},
        {"PASSWORD \"two words\"", {"PASSWORD", "two words"}},
        {"PASSWORD \"say \\\"hi\\\"\"", {"PASSWORD", "say \"hi\""}},
        {"PASSWORD \"back\\\\slash\"", {"PASSWORD", "back\\slash"}},
        {"PASSWORD a\\ b", {"PASSWORD", "a b"}},
        {"SET VAR rack x \"\"", {"SET", "VAR", "rack", "x", ""}},
        {"USERNAME ab\"c d\"e", {"USERNAME", "abc de"}},
        {"", {}},
        {"   \t ", {}},
    };
    for (const ParseCase& c : cases) {
        const auto request = ParseNutLine(c.line);
        EXPECT_EQ(request.error, NutError::None) << c.line;
        EXPECT_EQ(request.words, c.words) << c.line;
    }
}

// Unterminated quotes, a trailing backslash and control characters (NUL, 0x01, DEL, a line feed)
// refuse the whole line: the words must come back empty, not half parsed.
TEST(NutParse, RefusesMalformedLinesWithInvalidArgument) {
    const std::string cases[] = {
        "PASSWORD \"unterminated",
        "GET VAR rack \"ups.status",
        "PASSWORD ends\\",
        std::string("GET VAR rack\0x", 14),
        "GET VAR\x01 rack",
        "LIST UPS\x7F",
        "LIST\nUPS",
    };
    for (const std::string& line : cases) {
        const auto request = ParseNutLine(line);
        EXPECT_EQ(request.error, NutError::InvalidArgument) << line;
        EXPECT_TRUE(request.words.empty()) << line;
    }
}

// Each value, quoted by NutQuote and put into a line, must come back unchanged as the fourth word,
// whether it is empty or holds quotes, backslashes or blanks at either end.
TEST(NutParse, QuotedValuesRoundTrip) {
    const std::string values[] = {"OL", "", "KORAX \"A\"", "C:\\ups\\", "a\\\"b", "  spaced  "};
    for (const std::string& value : values) {
        const std::string quoted = bridge::NutQuote(value);
        const auto request = ParseNutLine("VAR rack x " + quoted);
        ASSERT_EQ(request.error, NutError::None) << quoted;
        ASSERT_EQ(request.words.size(), 4u) << quoted;
        EXPECT_EQ(request.words[3], value) << quoted;
    }
    // Quotes and backslashes each get a backslash, and the whole value is wrapped in quotes.
    EXPECT_EQ(bridge::NutQuote("say \"hi\" \\o/"), "\"say \\\"hi\\\" \\\\o/\"");
    // A line break inside a value cannot end the answer line.
    EXPECT_EQ(bridge::NutQuote("two\nlines\r"), "\"two lines \"");
}

// Each NutError must map to "ERR ", its protocol word and a line feed.
TEST(NutErrors, WordsAreTheProtocols) {
    const std::pair<NutError, const char*> words[] = {
        {NutError::AccessDenied, "ACCESS-DENIED"},
        {NutError::UnknownUps, "UNKNOWN-UPS"},
        {NutError::VarNotSupported, "VAR-NOT-SUPPORTED"},
        {NutError::CmdNotSupported, "CMD-NOT-SUPPORTED"},
        {NutError::InvalidArgument, "INVALID-ARGUMENT"},
        {NutError::InstcmdFailed, "INSTCMD-FAILED"},
        {NutError::SetFailed, "SET-FAILED"},
        {NutError::Readonly, "READONLY"},
        {NutError::TooLong, "TOO-LONG"},
        {NutError::FeatureNotSupported, "FEATURE-NOT-SUPPORTED"},
        {NutError::FeatureNotConfigured, "FEATURE-NOT-CONFIGURED"},
        {NutError::AlreadySslMode, "ALREADY-SSL-MODE"},
        {NutError::DriverNotConnected, "DRIVER-NOT-CONNECTED"},
        {NutError::DataStale, "DATA-STALE"},
        {NutError::AlreadyLoggedIn, "ALREADY-LOGGED-IN"},
        {NutError::InvalidPassword, "INVALID-PASSWORD"},
        {NutError::AlreadySetPassword, "ALREADY-SET-PASSWORD"},
        {NutError::InvalidUsername, "INVALID-USERNAME"},
        {NutError::AlreadySetUsername, "ALREADY-SET-USERNAME"},
        {NutError::UsernameRequired, "USERNAME-REQUIRED"},
        {NutError::PasswordRequired, "PASSWORD-REQUIRED"},
        {NutError::UnknownCommand, "UNKNOWN-COMMAND"},
        {NutError::InvalidValue, "INVALID-VALUE"},
    };
    for (const auto& [error, word] : words) {
        EXPECT_EQ(bridge::NutErrLine(error), std::string("ERR ") + word + "\n");
    }
}

} // namespace
