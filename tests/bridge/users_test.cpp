// The users file: what it accepts, and a clear message naming the file and
// line for what it does not, never with the password in it.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "bridge/users.h"

using bridge::Role;

namespace {

// Indentation, blanks round '=', a missing '=', CRLF line ends and quoted passwords with a
// backslash-escaped quote are all accepted; "master" maps to Primary, "secondary" and "slave" to
// Secondary.
TEST(UsersFile, ReadsUsersRolesAndQuotedPasswords) {
    const char* text = "# NUT users\n"
                       "[monitor]\n"
                       "    password = \"two words\"\n"
                       "    upsmon secondary\n"
                       "\n"
                       "[admin]\r\n"
                       "\tpassword=s3cret\r\n"
                       "\tupsmon master\r\n"
                       "[old]\n"
                       "  upsmon = slave\n"
                       "  password = \"q\\\"uote\"\n";
    bridge::Users users;
    std::string error;
    ASSERT_TRUE(bridge::ParseUsers(text, "users", users, error)) << error;
    ASSERT_EQ(users.size(), 3u);
    EXPECT_EQ(users["monitor"].password, "two words");
    EXPECT_EQ(users["monitor"].role, Role::Secondary);
    EXPECT_EQ(users["admin"].password, "s3cret");
    EXPECT_EQ(users["admin"].role, Role::Primary);
    EXPECT_EQ(users["old"].password, "q\"uote");
    EXPECT_EQ(users["old"].role, Role::Secondary);
}

// Each input must fail with an error that begins "file:line:", never contains the password text
// and leaves users empty, so no partial result is kept.
TEST(UsersFile, BadLineNamesFileAndLineWithoutThePassword) {
    struct Case {
        const char* text;
        const char* message;
    };
    const Case cases[] = {
        {"password = hunter2\n", "users.conf:1: a setting before the first [NAME] line"},
        {"[a]\npassword = hunter2\nupsmon boss\n", "users.conf:3: expected upsmon primary"},
        {"[a]\npassword = hunter2\nactions = SET\nupsmon primary\n",
         "users.conf:3: not understood"},
        {"[a]\npassword = \"hunter2\nupsmon primary\n", "users.conf:2: expected password"},
        {"[a]\npassword = hun ter2\nupsmon primary\n", "users.conf:2: expected password"},
        {"[a]\npassword = x\npassword = hunter2\nupsmon primary\n",
         "users.conf:3: a second password"},
        {"[a]\nupsmon primary\n", "users.conf:1: user a has no password"},
        {"[a]\npassword = hunter2\n[b]\n", "users.conf:1: user a has no role"},
        {"[a]\npassword = hunter2\nupsmon primary\n[a]\n", "users.conf:4: user a is defined twice"},
        {"[a b]\n", "users.conf:1: expected [NAME]"},
        {"[]\n", "users.conf:1: expected [NAME]"},
        {"\n\n[a\n", "users.conf:3: expected [NAME]"},
    };
    for (const Case& c : cases) {
        bridge::Users users;
        std::string error;
        EXPECT_FALSE(bridge::ParseUsers(c.text, "users.conf", users, error)) << c.text;
        EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
        EXPECT_EQ(error.find("hunter2"), std::string::npos) << error;
        EXPECT_TRUE(users.empty());
    }
}

TEST(UsersFile, LoadNamesAMissingFile) {
    bridge::Users users;
    std::string error;
    EXPECT_FALSE(bridge::LoadUsers("/nonexistent/users.conf", users, error));
    EXPECT_NE(error.find("/nonexistent/users.conf"), std::string::npos);

    const std::string path = ::testing::TempDir() + "bridge_users_test.conf";
    std::ofstream(path) << "[a]\npassword = p\nupsmon primary\n[b]\npassword = q\n";
    EXPECT_FALSE(bridge::LoadUsers(path, users, error));
    EXPECT_EQ(error, path + ":4: user b has no role (upsmon primary or upsmon secondary)");
    std::remove(path.c_str());
}

// Only exactly the same text matches: case, extra characters at either end and an empty side all
// fail.
TEST(UsersFile, PasswordMatchesOnlyTheSameText) {
    EXPECT_TRUE(bridge::PasswordMatches("secret", "secret"));
    EXPECT_FALSE(bridge::PasswordMatches("secreT", "secret"));
    EXPECT_FALSE(bridge::PasswordMatches("secret", "secret2"));
    EXPECT_FALSE(bridge::PasswordMatches("secret2", "secret"));
    EXPECT_FALSE(bridge::PasswordMatches("", "secret"));
    EXPECT_FALSE(bridge::PasswordMatches("secret", ""));
}

} // namespace
