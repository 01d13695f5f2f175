// The NUT commands answered from the cache: lists, variables, the exact
// error words, logins with roles, FSD, and stale data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "answers.h"
#include "bridge/nut_session.h"

using namespace bridge_test;
using bridge::NutReply;

namespace {

// Data older than this, counted on the test's own clock, is stale.
constexpr auto kStaleAfter = std::chrono::seconds(10);

class NutSessionTest : public ::testing::Test {
  protected:
    // The state reads time from now_, which the tests move by hand; now_ is declared before cache_
    // and state_, so it is set before the constructor body stores the rack entry with it.
    NutSessionTest() : cache_(TwoUnitCache(kStaleAfter)), state_(*cache_, TestUsers()) {
        state_.now = [this] { return now_; };
        TDevice korax = KoraxRecord();
        StoreFresh(*cache_, 0, 1, "Server Rack", kTypeKorax, korax, now_, "KX-1");
        // "office" never answered: stale from the start.
    }

    // One secondary and one primary user; the role decides PRIMARY and FSD.
    static bridge::Users TestUsers() {
        bridge::Users users;
        users["mon"] = {"secpw", bridge::Role::Secondary};
        users["admin"] = {"pripw", bridge::Role::Primary};
        return users;
    }

    // Each session gets its own id, and its peer address is what LIST CLIENT shows.
    bridge::NutSession NewSession(const char* peer = "192.0.2.1") {
        bridge::NutSession s;
        s.id = next_id_++;
        s.peer = peer;
        return s;
    }

    // Only the reply text is returned; tests that need the penalty or close flags call
    // HandleNutLine directly.
    std::string Say(bridge::NutSession& s, const std::string& line) {
        return bridge::HandleNutLine(state_, s, line).text;
    }

    bridge::Clock::time_point now_ = bridge::Clock::now();
    std::unique_ptr<bridge::Cache> cache_;
    bridge::NutState state_;
    std::uint64_t next_id_ = 1;
};

TEST_F(NutSessionTest, AnswersInTheProtocolsShapes) {
    struct Case {
        const char* line;
        const char* answer;
    };
    // Worth noting: ups.model is STRING:10 because "KORAX-9-10" has 10 characters; an unknown name
    // still gets the description "Unavailable" while a quoted one is refused; office is stale
    // because it was never stored; command words are matched only in upper case; and an empty line
    // gets an empty answer.
    const Case cases[] = {
        {"LIST UPS", "BEGIN LIST UPS\nUPS rack \"Server Rack\"\nUPS office \"Office \\\"B\\\"\"\n"
                     "END LIST UPS\n"},
        {"GET VAR rack ups.status", "VAR rack ups.status \"OL\"\n"},
        {"GET VAR rack ups.serial", "VAR rack ups.serial \"KX-1\"\n"},
        {"GET TYPE rack ups.load", "TYPE rack ups.load NUMBER\n"},
        {"GET TYPE rack ups.model", "TYPE rack ups.model STRING:10\n"},
        {"GET DESC rack ups.status", "DESC rack ups.status \"UPS status\"\n"},
        {"GET DESC rack no.such", "DESC rack no.such \"Unavailable\"\n"},
        {"GET DESC rack \"two words\"", "ERR INVALID-ARGUMENT\n"},
        {"GET UPSDESC office", "UPSDESC office \"Office \\\"B\\\"\"\n"},
        {"GET NUMLOGINS rack", "NUMLOGINS rack 0\n"},
        {"LIST CMD rack", "BEGIN LIST CMD rack\nEND LIST CMD rack\n"},
        {"LIST RW rack", "BEGIN LIST RW rack\nEND LIST RW rack\n"},
        {"LIST CLIENT rack", "BEGIN LIST CLIENT rack\nEND LIST CLIENT rack\n"},
        {"LIST ENUM rack ups.status", "BEGIN LIST ENUM rack ups.status\n"
                                      "END LIST ENUM rack ups.status\n"},
        {"LIST RANGE rack ups.load", "BEGIN LIST RANGE rack ups.load\n"
                                     "END LIST RANGE rack ups.load\n"},
        {"NETVER", "1.3\n"},
        {"PROTVER", "1.3\n"},
        {"STARTTLS", "ERR FEATURE-NOT-CONFIGURED\n"},
        {"", ""},
        // errors
        {"GET VAR nope ups.status", "ERR UNKNOWN-UPS\n"},
        {"LIST VAR nope", "ERR UNKNOWN-UPS\n"},
        {"GET NUMLOGINS nope", "ERR UNKNOWN-UPS\n"},
        {"GET VAR rack input.voltage", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET TYPE rack input.voltage", "ERR VAR-NOT-SUPPORTED\n"},
        {"LIST ENUM rack input.voltage", "ERR VAR-NOT-SUPPORTED\n"},
        {"GET VAR office ups.status", "ERR DATA-STALE\n"},
        {"LIST VAR office", "ERR DATA-STALE\n"},
        {"GET TYPE office ups.status", "ERR DATA-STALE\n"},
        {"GET VAR rack", "ERR INVALID-ARGUMENT\n"},
        {"GET VAR rack ups.status extra", "ERR INVALID-ARGUMENT\n"},
        {"GET", "ERR INVALID-ARGUMENT\n"},
        {"GET FOO rack", "ERR INVALID-ARGUMENT\n"},
        {"LIST", "ERR INVALID-ARGUMENT\n"},
        {"LIST UPS rack", "ERR INVALID-ARGUMENT\n"},
        {"LIST FOO", "ERR INVALID-ARGUMENT\n"},
        {"GET VAR rack \"ups.status", "ERR INVALID-ARGUMENT\n"},
        {"GET CMDDESC rack load.off", "ERR CMD-NOT-SUPPORTED\n"},
        {"INSTCMD rack load.off", "ERR CMD-NOT-SUPPORTED\n"},
        {"INSTCMD nope load.off", "ERR UNKNOWN-UPS\n"},
        {"SET VAR rack ups.status \"OB\"", "ERR READONLY\n"},
        {"SET VAR rack ups.delay 5", "ERR VAR-NOT-SUPPORTED\n"},
        {"SET VAR office ups.status OB", "ERR DATA-STALE\n"},
        {"FROB", "ERR UNKNOWN-COMMAND\n"},
        {"NETVER now", "ERR INVALID-ARGUMENT\n"},
        {"LOGOUT please", "ERR INVALID-ARGUMENT\n"},
        {"get var rack ups.status", "ERR UNKNOWN-COMMAND\n"},
        {"LOGIN rack", "ERR USERNAME-REQUIRED\n"},
        {"PRIMARY rack", "ERR USERNAME-REQUIRED\n"},
        {"FSD rack", "ERR USERNAME-REQUIRED\n"},
        {"LOGIN", "ERR INVALID-ARGUMENT\n"},
    };
    // A new session for each line, so no username, password or login carries from one case to the
    // next.
    for (const Case& c : cases) {
        auto s = NewSession();
        EXPECT_EQ(Say(s, c.line), c.answer) << c.line;
    }
}

// Each VAR line is "VAR rack ", which is 9 characters, then the name up to the next blank and then
// the value; GET VAR of that name must give the identical line.
TEST_F(NutSessionTest, ListVarHoldsEveryVariableAndGetVarAgrees) {
    auto s = NewSession();
    const std::string list = Say(s, "LIST VAR rack");
    ASSERT_EQ(list.rfind("BEGIN LIST VAR rack\n", 0), 0u);
    ASSERT_NE(list.find("\nEND LIST VAR rack\n"), std::string::npos);
    std::size_t lines = 0;
    // The loop stops at the first line that does not start with "VAR ", which is the END line.
    for (std::size_t at = list.find('\n') + 1; list.compare(at, 4, "VAR ") == 0;
         at = list.find('\n', at) + 1) {
        const std::string line = list.substr(at, list.find('\n', at) - at);
        const std::size_t name_end = line.find(' ', 9);
        EXPECT_EQ(Say(s, "GET VAR rack " + line.substr(9, name_end - 9)), line + "\n");
        ++lines;
    }
    // 15 is the variable count of the KORAX record with serial KX-1, the same set the variable
    // tests list in full.
    EXPECT_EQ(lines, 15u);
}

// USERNAME and PASSWORD may each be given only once; an empty password is refused without taking
// up that once; LOGIN to an unknown unit does not count; and after one LOGIN any further LOGIN is
// refused, even for another unit.
TEST_F(NutSessionTest, UsernameAndPasswordOncePerConnection) {
    auto s = NewSession();
    EXPECT_EQ(Say(s, "USERNAME mon"), "OK\n");
    EXPECT_EQ(Say(s, "USERNAME mon"), "ERR ALREADY-SET-USERNAME\n");
    EXPECT_EQ(Say(s, "LOGIN rack"), "ERR PASSWORD-REQUIRED\n");
    EXPECT_EQ(Say(s, "PASSWORD \"\""), "ERR INVALID-PASSWORD\n");
    EXPECT_EQ(Say(s, "PASSWORD secpw"), "OK\n");
    EXPECT_EQ(Say(s, "PASSWORD secpw"), "ERR ALREADY-SET-PASSWORD\n");
    EXPECT_EQ(Say(s, "LOGIN nope"), "ERR UNKNOWN-UPS\n");
    EXPECT_EQ(Say(s, "LOGIN rack"), "OK\n");
    EXPECT_EQ(Say(s, "LOGIN rack"), "ERR ALREADY-LOGGED-IN\n");
    EXPECT_EQ(Say(s, "LOGIN office"), "ERR ALREADY-LOGGED-IN\n");
}

// An unquoted password with a blank is read as the rest of the line, so "two words" matches the
// stored password.
TEST_F(NutSessionTest, UnquotedPasswordWithBlanksIsTheRestOfTheLine) {
    state_.users["blank"] = {"two words", bridge::Role::Secondary};
    auto s = NewSession();
    EXPECT_EQ(Say(s, "USERNAME blank"), "OK\n");
    EXPECT_EQ(Say(s, "PASSWORD two words"), "OK\n");
    EXPECT_EQ(Say(s, "LOGIN rack"), "OK\n");
}

TEST_F(NutSessionTest, RolesDecideLoginPrimaryAndFsd) {
    struct Case {
        const char* user;
        const char* password;
        const char* login;
        const char* primary;
        const char* fsd;
        bool penalty;
    };
    // A secondary user may LOGIN but is refused PRIMARY and FSD; penalty is set only when the user
    // and password do not match, whether the password is wrong or the user unknown.
    const Case cases[] = {
        {"mon", "secpw", "OK\n", "ERR ACCESS-DENIED\n", "ERR ACCESS-DENIED\n", false},
        {"admin", "pripw", "OK\n", "OK PRIMARY-GRANTED\n", "OK FSD-SET\n", false},
        {"admin", "secpw", "ERR ACCESS-DENIED\n", "ERR ACCESS-DENIED\n", "ERR ACCESS-DENIED\n",
         true},
        {"nobody", "pripw", "ERR ACCESS-DENIED\n", "ERR ACCESS-DENIED\n", "ERR ACCESS-DENIED\n",
         true},
    };
    for (const Case& c : cases) {
        // Clears the FSD mark so an earlier case's FSD cannot change this case's status.
        state_.fsd.clear();
        auto s = NewSession();
        Say(s, std::string("USERNAME ") + c.user);
        Say(s, std::string("PASSWORD ") + c.password);
        const NutReply login = bridge::HandleNutLine(state_, s, "LOGIN rack");
        EXPECT_EQ(login.text, c.login) << c.user << "/" << c.password;
        EXPECT_EQ(login.penalty, c.penalty) << c.user << "/" << c.password;
        EXPECT_EQ(Say(s, "PRIMARY rack"), c.primary) << c.user;
        EXPECT_EQ(Say(s, "FSD rack"), c.fsd) << c.user;
        const bool fsd_set = std::string(c.fsd) == "OK FSD-SET\n";
        EXPECT_EQ(Say(s, "GET VAR rack ups.status"),
                  fsd_set ? "VAR rack ups.status \"FSD OL\"\n" : "VAR rack ups.status \"OL\"\n");
        // Ends the session so its login does not stay counted into the next case.
        bridge::EndNutSession(state_, s);
    }
    // This session never logs in, yet the primary user gets MASTER-GRANTED for MASTER.
    auto old = NewSession();
    Say(old, "USERNAME admin");
    Say(old, "PASSWORD pripw");
    EXPECT_EQ(Say(old, "MASTER rack"), "OK MASTER-GRANTED\n");
}

// FSD marks the unit itself, so every session sees "FSD OL", and the mark stays after the session
// that set it has ended.
TEST_F(NutSessionTest, FsdLatchesForEveryClientOfTheUnit) {
    auto primary = NewSession();
    auto other = NewSession();
    Say(primary, "USERNAME admin");
    Say(primary, "PASSWORD pripw");
    EXPECT_EQ(Say(primary, "FSD rack"), "OK FSD-SET\n");
    EXPECT_EQ(Say(other, "GET VAR rack ups.status"), "VAR rack ups.status \"FSD OL\"\n");
    bridge::EndNutSession(state_, primary);
    EXPECT_EQ(Say(other, "GET VAR rack ups.status"), "VAR rack ups.status \"FSD OL\"\n");
    // Only the unit named.
    StoreFresh(*cache_, 1, 2, "Office", kTypeVelda, VeldaRecordBeforeFrames(), now_);
    // office only now gets fresh data, and its status carries no FSD because the mark was set on
    // rack alone.
    EXPECT_EQ(Say(other, "GET VAR office ups.status"), "VAR office ups.status \"OL\"\n");
}

// Logins are counted per unit and listed by peer address, here with a before b.
TEST_F(NutSessionTest, LoginsAreCountedAndListedUntilTheConnectionEnds) {
    auto a = NewSession("192.0.2.1");
    auto b = NewSession("192.0.2.2");
    for (auto* s : {&a, &b}) {
        Say(*s, "USERNAME mon");
        Say(*s, "PASSWORD secpw");
        ASSERT_EQ(Say(*s, "LOGIN rack"), "OK\n");
    }
    auto viewer = NewSession();
    EXPECT_EQ(Say(viewer, "GET NUMLOGINS rack"), "NUMLOGINS rack 2\n");
    EXPECT_EQ(Say(viewer, "LIST CLIENT rack"),
              "BEGIN LIST CLIENT rack\nCLIENT rack 192.0.2.1\nCLIENT rack 192.0.2.2\n"
              "END LIST CLIENT rack\n");
    EXPECT_EQ(Say(viewer, "GET NUMLOGINS office"), "NUMLOGINS office 0\n");
    // Ending a session takes its login out of the count.
    bridge::EndNutSession(state_, a);
    EXPECT_EQ(Say(viewer, "GET NUMLOGINS rack"), "NUMLOGINS rack 1\n");
    // LOGOUT says goodbye and sets close; the test then ends the session, after which the count is
    // 0.
    const NutReply bye = bridge::HandleNutLine(state_, b, "LOGOUT");
    EXPECT_EQ(bye.text, "OK Goodbye\n");
    EXPECT_TRUE(bye.close);
    bridge::EndNutSession(state_, b);
    EXPECT_EQ(Say(viewer, "GET NUMLOGINS rack"), "NUMLOGINS rack 0\n");
}

TEST_F(NutSessionTest, DataTurnStaleAndComeBack) {
    auto s = NewSession();
    EXPECT_EQ(Say(s, "GET VAR rack ups.status"), "VAR rack ups.status \"OL\"\n");
    // 1 ms past the 10 seconds is enough for the stored data to turn stale.
    now_ += kStaleAfter + std::chrono::milliseconds(1);
    EXPECT_EQ(Say(s, "GET VAR rack ups.status"), "ERR DATA-STALE\n");
    EXPECT_EQ(Say(s, "LIST VAR rack"), "ERR DATA-STALE\n");
    // The unit stays listed and its description readable.
    EXPECT_NE(Say(s, "LIST UPS").find("UPS rack "), std::string::npos);
    EXPECT_EQ(Say(s, "GET UPSDESC rack"), "UPSDESC rack \"Server Rack\"\n");
    TDevice korax = KoraxRecord();
    // Storing again with a new time makes the data fresh, and the new bits give "OB LB".
    korax.hdr_summary_bits = kKoraxStatusOnBattery | kKoraxStatusLowBattery;
    StoreFresh(*cache_, 0, 1, "Server Rack", kTypeKorax, korax, now_);
    EXPECT_EQ(Say(s, "GET VAR rack ups.status"), "VAR rack ups.status \"OB LB\"\n");
}

} // namespace
