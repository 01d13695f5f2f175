// The service manager's watchdog hears from the agent only while every loop
// that has started keeps turning: the heartbeat's reports reach a notify
// socket of the test's own, as systemd's would receive them.
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "diag/heartbeat.h"
#include "process.h"

namespace {

using namespace std::chrono_literals;

// One tick of `loop`, stamped `at_ms` milliseconds after the case's start time instead of waiting
// in real time.
struct Turn {
    HeartbeatLoop loop;
    int at_ms;
};

// `reports` is the exact number of datagrams the socket must hold once all of the case's turns
// have run.
struct Case {
    const char* name;
    const char* watchdog_usec; // null: no watchdog
    bool other_pid;            // the watchdog watches another process
    std::vector<Turn> turns;
    int reports;
};

// A nonblocking Unix datagram socket bound at `path`, standing in the test's place for the
// manager's notify socket; the destructor closes it and unlinks the path.
class NotifySocket {
  public:
    explicit NotifySocket(const std::string& path) : path_(path) {
        // Nonblocking, so recv fails once the queue is empty and Drain's loop ends instead of
        // blocking.
        fd_ = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // At most sizeof sun_path - 1 bytes are copied into the zeroed address, so the path keeps
        // its terminating NUL; a longer path is cut.
        path.copy(address.sun_path, sizeof address.sun_path - 1);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    }
    ~NotifySocket() {
        if (fd_ >= 0) {
            close(fd_);
        }
        unlink(path_.c_str());
    }
    bool bound() const { return bound_; }
    // Waits until a datagram with the text has come, keeping every one.
    bool WaitFor(const std::string& text, std::chrono::milliseconds limit) {
        // The do-while checks at least once even with a zero limit, polling every 20 ms. It
        // searches all stored messages, so one taken earlier by Count still matches.
        const auto end = std::chrono::steady_clock::now() + limit;
        do {
            for (const std::string& m : Drain()) {
                received_.push_back(m);
            }
            for (const std::string& m : received_) {
                if (m.find(text) != std::string::npos) {
                    return true;
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        } while (std::chrono::steady_clock::now() < end);
        return false;
    }
    // Unlike WaitFor's substring search this needs an exact match, and it counts every message
    // stored so far, so callers subtract an earlier count.
    int Count(const std::string& text) {
        for (const std::string& m : Drain()) {
            received_.push_back(m);
        }
        int n = 0;
        for (const std::string& m : received_) {
            n += m == text ? 1 : 0;
        }
        return n;
    }
    // Every datagram received so far.
    std::vector<std::string> Drain() const {
        std::vector<std::string> messages;
        char buffer[256];
        // The loop stops at the first failing recv, including the one on an empty queue; a
        // datagram longer than 256 bytes is cut.
        for (ssize_t n; (n = recv(fd_, buffer, sizeof buffer, 0)) >= 0;) {
            messages.emplace_back(buffer, static_cast<size_t>(n));
        }
        return messages;
    }

  private:
    // Filled only by WaitFor and Count; messages returned straight from Drain never enter it.
    std::vector<std::string> received_;
    std::string path_;
    int fd_ = -1;
    bool bound_ = false;
};

constexpr HeartbeatLoop A = kHeartbeatAccept;
constexpr HeartbeatLoop N = kHeartbeatNetwork;

// A one-second watchdog: at most one report per quarter second.
const Case kCases[] = {
    {"both loops turning",
     "1000000",
     false,
     {{A, 0}, {N, 0}, {A, 300}, {N, 300}, {A, 600}, {N, 600}},
     3},
    {"accept loop stalled",
     "1000000",
     false,
     {{A, 0}, {N, 0}, {N, 300}, {N, 600}, {N, 900}, {N, 1200}},
     1},
    {"network pass stalled", "1000000", false, {{N, 0}, {A, 0}, {A, 300}, {A, 600}, {A, 900}}, 1},
    {"gateway link never started", "1000000", false, {{N, 0}, {N, 300}, {N, 600}}, 3},
    {"turns faster than reports",
     "1000000",
     false,
     {{A, 0}, {N, 0}, {A, 100}, {N, 100}, {A, 200}, {N, 200}},
     1},
    {"no watchdog", nullptr, false, {{A, 0}, {N, 0}, {A, 300}, {N, 300}}, 0},
    {"watchdog of another process", "1000000", true, {{A, 0}, {N, 0}, {A, 300}, {N, 300}}, 0},
};

TEST(Watchdog, ReportsOnlyWhileEveryStartedLoopTurns) {
    support::TempFolder dir("watchdog");
    NotifySocket notify(dir.path() + "/notify");
    ASSERT_TRUE(notify.bound());
    for (const Case& c : kCases) {
        // Clears the loops started by the previous case before this one begins.
        HeartbeatReset();
        setenv("NOTIFY_SOCKET", (dir.path() + "/notify").c_str(), 1);
        if (c.watchdog_usec != nullptr) {
            setenv("WATCHDOG_USEC", c.watchdog_usec, 1);
        } else {
            unsetenv("WATCHDOG_USEC");
        }
        // With other_pid the PID is getpid() + 1, which differs from this process's own.
        setenv("WATCHDOG_PID", std::to_string(c.other_pid ? getpid() + 1 : getpid()).c_str(), 1);
        const auto start = std::chrono::steady_clock::now();
        for (const Turn& t : c.turns) {
            HeartbeatTickAt(t.loop, start + std::chrono::milliseconds(t.at_ms));
        }
        // Only datagrams already queued when the ticks return are counted. In "turns faster than
        // reports", the ticks at 0, 100 and 200 ms all fall within one quarter second, so one
        // report is expected.
        const std::vector<std::string> messages = notify.Drain();
        EXPECT_EQ(static_cast<int>(messages.size()), c.reports) << c.name;
        for (const std::string& m : messages) {
            EXPECT_EQ(m, "WATCHDOG=1") << c.name;
        }
    }
    // Leaves no heartbeat state or notify variables behind for later tests.
    HeartbeatReset();
    unsetenv("NOTIFY_SOCKET");
    unsetenv("WATCHDOG_USEC");
    unsetenv("WATCHDOG_PID");
}

// The agent as systemd runs it: readiness, the heartbeat of its two loops,
// a hang-up that is traced and ignored, and the stop by SIGTERM.
TEST(UnderServiceManager, FeedsTheWatchdogIgnoresHangUpAndStopsOnTerm) {
    if (itest::Wrapped()) {
        GTEST_SKIP() << "the service manager's notify socket is the Linux build's";
    }
    itest::DataFolder data;
    data.WriteIni("balvix.ini", "[System]\r\nName=Test\r\nEventLog=2\r\nDebugLog=1\r\n"
                                "[Network]\r\nPort=15002\r\n");
    support::TempFolder dir("watchdog");
    const std::string socket_path = dir.path() + "/notify";
    NotifySocket notify(socket_path);
    ASSERT_TRUE(notify.bound());
    // A watchdog of 400 ms: a report is due at least every 100 ms.
    itest::Process agent({itest::AgentBin()},
                         {"ALLUSERSPROFILE=" + data.root.path(), "NOTIFY_SOCKET=" + socket_path,
                          "WATCHDOG_USEC=400000"});
    // Readiness comes first; the agent's stderr is shown if it never arrives.
    ASSERT_TRUE(notify.WaitFor("READY=1", 10s)) << agent.Stderr();
    ASSERT_TRUE(itest::WaitForTcpPort(799, 10s));
    // Count is cumulative, so reports sent before this point are subtracted.
    const int before = notify.Count("WATCHDOG=1");
    // Over 2 s, a report every 100 ms would give about 20; requiring 3 leaves room for a slow
    // machine.
    std::this_thread::sleep_for(2s);
    // Both loops turn several times a second.
    EXPECT_GE(notify.Count("WATCHDOG=1") - before, 3);

    agent.Signal(SIGHUP);
    // The pause lets the hang-up be handled and traced before the process and its logs are
    // checked.
    std::this_thread::sleep_for(1500ms);
    EXPECT_TRUE(agent.Running());
    EXPECT_NE(agent.Stderr().find("SIGHUP ignored"), std::string::npos) << agent.Stderr();
    EXPECT_NE(data.Read("debugkld.log").find("ControlHandler - unknow control"), std::string::npos)
        << data.Read("debugkld.log");
    // The debug log must show no stop sequence, so the hang-up did not begin a shutdown.
    EXPECT_EQ(data.Read("debugkld.log").find("StopService-start"), std::string::npos);

    agent.Signal(SIGTERM);
    EXPECT_EQ(agent.Wait(15s), 0);
    // WaitFor also searches stored messages, so a STOPPING=1 already taken earlier still counts.
    EXPECT_TRUE(notify.WaitFor("STOPPING=1", 1s));
}

// In the foreground a hang-up still closes the console and stops the agent.
TEST(UnderServiceManager, ForegroundHangUpStillStops) {
    if (itest::Wrapped()) {
        GTEST_SKIP() << "a hang-up signal is the Linux build's console close";
    }
    itest::DataFolder data;
    data.WriteIni("balvix.ini", "[System]\r\nName=Test\r\n[Network]\r\nPort=15002\r\n");
    // "-debug" runs the agent in the foreground, without notify or watchdog variables.
    itest::Process agent({itest::AgentBin(), "-debug"}, {"ALLUSERSPROFILE=" + data.root.path()});
    ASSERT_TRUE(agent.WaitForOutput("\n Start communication and control ... \n", 10s))
        << agent.Stdout();
    agent.Signal(SIGHUP);
    EXPECT_EQ(agent.Wait(15s), 0);
    EXPECT_NE(agent.Stdout().find("ControlHandler - CTRL_CLOSE_EVENT"), std::string::npos)
        << agent.Stdout();
    // In the foreground the hang-up is handled as a console close, not traced as ignored.
    EXPECT_EQ(agent.Stderr().find("SIGHUP ignored"), std::string::npos);
}

} // namespace
