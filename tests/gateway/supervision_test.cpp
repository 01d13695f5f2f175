// Link supervision: which units lose their readiness at a check.
#include "gateway_fixture.h"

namespace {

using SupervisionTest = GatewayTest;

// One row of the table below: `link_timeout` is the unit's time-out in seconds, `vorta_result` is
// placed in `vorta_error` before the check, and `ready_after` is the readiness expected in slot 7
// afterwards.
struct TimeoutCase {
    const char* what;
    std::uint16_t link_timeout;
    std::int64_t age; // seconds since the last identification; -1: never identified
    // Compared with `kConnectionGateway`; the case with connection 1 shows that a unit outside the
    // gateway keeps its readiness however long it has been silent.
    std::uint8_t connection;
    int vorta_result;
    int ready_after;
};

// Readiness drops only when the silence is strictly longer than the time-out: with a 30 s
// time-out, 30 s of silence keeps the unit ready and 31 s clears it.
TEST_F(SupervisionTest, CheckClearsReadinessOfSilentUnitsOnly) {
    const TimeoutCase cases[] = {
        {"silent exactly the time-out", 30, 30, kConnectionGateway, 0, 1},
        {"silent one second longer", 30, 31, kConnectionGateway, 0, 0},
        {"recently identified", 30, 5, kConnectionGateway, 0, 1},
        {"time-out 0 never expires", 0, 100000, kConnectionGateway, 0, 1},
        {"never identified", 30, -1, kConnectionGateway, 0, 1},
        {"not behind the gateway", 30, 1000, 1, 0, 1},
        {"gateway port failed", 30, 1000, kConnectionGateway, 2, 1},
    };
    for (const TimeoutCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty table, so the unit and state of the previous case do not
        // leak into it.
        DeviceTableReset();
        AddUnit(
            {.slot = 7, .number = 70, .link_timeout = c.link_timeout, .connection = c.connection});
        ready_status[7] = 1;
        // An age of -1 stores 0, which the check treats as never identified; otherwise the stamp
        // lies `age` seconds before the test clock, e.g. 1000 s back for the non-gateway case.
        timer_lastconn[7] = c.age < 0 ? 0 : g_test_now - c.age;
        // A nonzero result here (2, the failed port) stops the check from clearing any readiness,
        // even for a unit 1000 s past its 30 s time-out.
        vorta_error = c.vorta_result;
        CheckLinkTimeouts();
        EXPECT_EQ(ready_status[7], c.ready_after);
    }
}

// The record's empty name marks the slot as unconfigured, so the check skips it although it is 100
// s past its 10 s time-out.
TEST_F(SupervisionTest, UnconfiguredSlotIsNotExamined) {
    TDevice& record = AddUnit({.slot = 2, .number = 5, .link_timeout = 10});
    record.name[0] = '\0';
    ready_status[2] = 1;
    timer_lastconn[2] = g_test_now - 100;
    CheckLinkTimeouts();
    EXPECT_EQ(ready_status[2], 1);
}

TEST_F(SupervisionTest, CheckReadsTheClockIntoRealTime) {
    AddUnit({.slot = 0, .number = 1});
    g_test_now = 123456;
    CheckLinkTimeouts();
    EXPECT_EQ(real_time, 123456);
}

// After a time-out, an identification alone does not make the unit ready again; only a decoded
// data message does.
TEST_F(SupervisionTest, OnlyDecodedDataRestoresReadinessAfterATimeout) {
    AddUnit({.slot = 7, .number = 70, .link_timeout = 30});
    auto connection = Connection();
    Receive(*connection, Ident(70));
    Receive(*connection, Data(60));
    ASSERT_EQ(ready_status[7], 1);

    // One second more than the 30 s time-out, so this check must clear readiness.
    g_test_now += 31;
    CheckLinkTimeouts();
    ASSERT_EQ(ready_status[7], 0);

    Receive(*connection, Ident(70));
    CheckLinkTimeouts();
    EXPECT_EQ(ready_status[7], 0) << "an identification alone";
    Receive(*connection, Data(60));
    CheckLinkTimeouts();
    EXPECT_EQ(ready_status[7], 1);
}

} // namespace

// A machine whose calendar clock an operator steps while its monotonic count
// runs on.
struct SteppedMachine {
    // Static, so that the plain function pointers in `TLinkTimeSources` can read the clocks
    // without any object.
    static inline std::int64_t wall_seconds = 0;
    static inline std::int64_t monotonic_ms = 0;
    static std::int64_t Wall() { return wall_seconds; }
    static std::int64_t Monotonic() { return monotonic_ms; }
    // Advances both clocks by the same span, the monotonic one in milliseconds: `Pass(10)` adds 10
    // to the wall clock and 10000 to the monotonic count.
    static void Pass(std::int64_t seconds) {
        wall_seconds += seconds;
        monotonic_ms += seconds * 1000;
    }
};

// The polling interval and the link time-out run on as if the calendar
// clock had not moved, whichever way it is stepped.
TEST_F(SupervisionTest, WallClockStepsMoveNeitherPollingNorTimeout) {
    // The fixture runs the link on `TestClock`; `GatewayReset` puts back the monotonic default,
    // which this test then drives through the stepped machine.
    EXPECT_EQ(link_clock.load(), TestClock);
    GatewayReset();
    EXPECT_EQ(link_clock.load(), LinkMonotonicClock) << "the link's default clock";

    TLinkTimeSources stepped{SteppedMachine::Wall, SteppedMachine::Monotonic};
    // The same scenario is run once with the calendar clock stepped forward and once with it
    // stepped back.
    for (const std::int64_t step : {3600, -3600}) {
        SCOPED_TRACE(step > 0 ? "stepped an hour forward" : "stepped an hour back");
        DeviceTableReset();
        AddUnit({.slot = 4, .number = 40, .poll_interval = 60, .link_timeout = 30});
        link_time_sources = &stepped;
        link_clock = LinkMonotonicClock;
        // Both clocks are set afresh in each round, so the second round does not inherit the first
        // round's readings.
        SteppedMachine::wall_seconds = 1'700'000'000;
        SteppedMachine::monotonic_ms = 86'400'000;
        auto connection = Connection();
        // Sends an identification of unit 40 and returns the link's reply on this connection.
        auto identify = [&] {
            Receive(*connection, Ident(40));
            return vorta_reply(connection.get());
        };

        EXPECT_EQ(identify(), kVortaNoData) << "the interval opens";
        SteppedMachine::Pass(10);
        // The step touches only the calendar clock. The replies that follow keep counting
        // monotonic time: 10 + 49 = 59 s gives no data yet, and one more second gives the data
        // request.
        SteppedMachine::wall_seconds += step;
        EXPECT_EQ(identify(), kVortaNoData) << "10 s into the interval";
        SteppedMachine::Pass(49);
        EXPECT_EQ(identify(), kVortaNoData) << "59 s into the interval";
        SteppedMachine::Pass(1);
        EXPECT_EQ(identify(), kVortaMark) << "60 s: the data request";

        ready_status[4] = 1;
        // The step is undone and 30 monotonic seconds pass after the last identification.
        // Whichever way the wall clock moved, 30 s keeps the unit ready and 31 s clears it.
        SteppedMachine::wall_seconds -= step;
        SteppedMachine::Pass(30);
        CheckLinkTimeouts();
        EXPECT_EQ(ready_status[4], 1) << "silent exactly the time-out";
        SteppedMachine::Pass(1);
        CheckLinkTimeouts();
        EXPECT_EQ(ready_status[4], 0) << "silent one second longer";
    }
    // Leaves `link_clock` at its default of `LinkMonotonicClock` for the tests that follow.
    GatewayReset();
}
