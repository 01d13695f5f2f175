// quorvant-query metrics and serve-metrics against the real agent fed by the
// gateway simulator, against a silent port and against a peer that answers
// junk.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <map>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <regex>
#include <set>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "integration/agent_fixture.h"

using namespace std::chrono_literals;
using itest::DataFolder;
using itest::Process;

namespace {

constexpr const char* kClientPort = "15200"; // Network Port 15202 minus 2
// The client's --timeout in milliseconds. kScrapeLimit gives 1500 ms more than this for process
// start and slack.
constexpr const char* kTimeoutMs = "1000";
// A scrape ends within its time-out; the rest is process start and slack.
constexpr auto kScrapeLimit = 2500ms;

// Unit 1 KORAX (a backslash in its name, escaped in the labels), unit 2
// VELDA, unit 3 configured but never reported by the gateway.
const char kIni[] =
    "[System]\r\nName=Metrics\r\nEventLog=0\r\nPasswordProtection=0\r\n"
    "[Network]\r\nPort=15202\r\n"
    "[UPS_00]\r\nName=Hall\\East\r\nType=KORAX-9-10kVA\r\nDevice=1\r\nConnection=4\r\n"
    "KLDConnTime=0\r\nKLDTimeout=60\r\n"
    "[UPS_01]\r\nName=Servers\r\nType=VELDA-9-3kVA-x\r\nDevice=2\r\nConnection=4\r\n"
    "KLDConnTime=0\r\nKLDTimeout=60\r\n"
    "[UPS_02]\r\nName=Spare\r\nType=KORAX-9-10kVA\r\nDevice=3\r\nConnection=4\r\n"
    "KLDConnTime=0\r\nKLDTimeout=60\r\n";

// ---- the exposition format ----

struct Exposition {
    std::map<std::string, double> samples; // "name{labels}" -> value
    std::vector<std::string> families;     // in the order of their TYPE lines
    std::string error;                     // empty when the text is well formed
};

// Checks the text line by line: HELP and TYPE once per family and before its
// samples, a family's samples together, every sample `name{labels} value`.
Exposition Parse(const std::string& text) {
    // Group 1 is the metric name and group 2 the optional braces with name="value" pairs; values
    // allow only the escapes \\, \" and \n. Group 3 is an integer or decimal value, possibly
    // negative, with no exponent, so `x{a="b\\c"} 2.5` matches.
    static const std::regex kSample(
        R"(([a-zA-Z_:][a-zA-Z0-9_:]*)(\{[a-zA-Z_][a-zA-Z0-9_]*="(?:\\[\\"n]|[^"\\\n])*")"
        R"((?:,[a-zA-Z_][a-zA-Z0-9_]*="(?:\\[\\"n]|[^"\\\n])*")*\})? (-?[0-9]+(?:\.[0-9]+)?))");
    // HELP needs a name and some text after it. TYPE accepts only gauge or counter.
    static const std::regex kHelp(R"(# HELP ([a-zA-Z_:][a-zA-Z0-9_:]*) .+)");
    static const std::regex kType(R"(# TYPE ([a-zA-Z_:][a-zA-Z0-9_:]*) (gauge|counter))");
    Exposition e;
    std::set<std::string> seen;
    // current is the family of the last TYPE line; helped is the name of the last HELP line.
    std::string current, helped;
    std::size_t at = 0;
    int line_number = 0;
    // A text ending in LF guarantees that find('\n') inside the loop always finds one, so end is
    // never npos.
    if (text.empty() || text.back() != '\n') {
        e.error = "the text does not end with a line feed";
        return e;
    }
    while (at < text.size() && e.error.empty()) {
        const std::size_t end = text.find('\n', at);
        const std::string line = text.substr(at, end - at);
        at = end + 1;
        line_number++;
        std::smatch m;
        const std::string where = "line " + std::to_string(line_number) + " \"" + line + "\": ";
        if (std::regex_match(line, m, kHelp)) {
            helped = m[1];
        } else if (std::regex_match(line, m, kType)) {
            // TYPE must come right after its own HELP, and set::insert returns false for a family
            // already seen.
            if (helped != m[1] || !seen.insert(m[1]).second) {
                e.error = where + "TYPE without its HELP, or a family twice";
            }
            current = m[1];
            e.families.push_back(current);
        } else if (std::regex_match(line, m, kSample)) {
            // A sample whose name is not the last TYPE's family is out of its group. This also
            // catches a family split in two, since its TYPE cannot appear a second time.
            if (m[1] != current) {
                e.error = where + "sample outside its family's group";
            } else if (!e.samples.emplace(m[1].str() + m[2].str(), std::stod(m[3])).second) {
                e.error = where + "sample twice";
            }
        } else {
            e.error = where + "not a HELP, TYPE or sample line";
        }
    }
    return e;
}

// ---- helpers ----

// A free port of the kind given, found by binding port 0.
unsigned short FreePort(int type) {
    // Binding port 0 on loopback lets the system pick a port, and getsockname reads it back. The
    // socket is closed before returning, so only the number is kept.
    const int s = socket(AF_INET, type, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
    getsockname(s, reinterpret_cast<sockaddr*>(&a), &length);
    close(s);
    return ntohs(a.sin_port);
}

// Connects to 127.0.0.1:port; -1 on failure.
int Connect(unsigned short port) {
    const int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Sends `request` and reads until the server closes, at most `limit`.
std::string Http(unsigned short port, const std::string& request,
                 std::chrono::milliseconds limit = 5s) {
    const int s = Connect(port);
    if (s < 0) {
        return "";
    }
    // MSG_NOSIGNAL keeps a peer that has already closed from raising SIGPIPE in the test process.
    send(s, request.data(), request.size(), MSG_NOSIGNAL);
    std::string response;
    // Each poll waits only for the time left, so reading ends by the deadline. It ends sooner when
    // recv returns 0 because the server closed, or returns an error.
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd p{s, POLLIN, 0};
        if (left.count() <= 0 || poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            break;
        }
        char buffer[4096];
        const ssize_t got = recv(s, buffer, sizeof buffer, 0);
        if (got <= 0) {
            break;
        }
        response.append(buffer, static_cast<std::size_t>(got));
    }
    close(s);
    return response;
}

std::string StatusLine(const std::string& response) {
    // With no CR LF, substr(0, npos) returns the whole response; an empty response gives "".
    return response.substr(0, response.find("\r\n"));
}

std::string Body(const std::string& response) {
    const std::size_t at = response.find("\r\n\r\n");
    return at == std::string::npos ? "" : response.substr(at + 4);
}

// A metrics scrape with the client; its exit code, output and duration.
struct QueryRun {
    int code = -1;
    std::string out, err;
    std::chrono::milliseconds took{};
};

// The devices follow the metrics command in the order given. took spans process start and wait,
// which is why kScrapeLimit includes slack.
QueryRun Metrics(const std::string& port, const std::vector<std::string>& devices) {
    std::vector<std::string> command{itest::QueryBin(), "--port",   port,
                                     "--timeout",       kTimeoutMs, "metrics"};
    command.insert(command.end(), devices.begin(), devices.end());
    const auto start = std::chrono::steady_clock::now();
    Process query(command, {}, true);
    QueryRun run;
    run.code = query.Wait(30s);
    run.took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - start);
    run.out = itest::AsLinuxText(query.Stdout());
    run.err = query.Stderr();
    return run;
}

// serve-metrics on a free port until the test ends.
struct Server {
    // The member initializer runs before the constructor body, so the port is known when the
    // command line is built.
    unsigned short port = FreePort(SOCK_STREAM);
    std::unique_ptr<Process> process;

    explicit Server(const std::string& agent_port) {
        process = std::make_unique<Process>(
            std::vector<std::string>{itest::QueryBin(), "--port", agent_port, "--timeout",
                                     kTimeoutMs, "--listen", "127.0.0.1:" + std::to_string(port),
                                     "serve-metrics", "1", "2", "3"},
            std::vector<std::string>{}, true);
    }
    bool Ready() const { return process->WaitForOutput("serving metrics", 10s); }
    // Ends the server with the signal; its exit code. Under Wine SIGTERM
    // ends a Windows program without running any handler; its stop is
    // Ctrl+C, which SIGINT becomes.
    int Stop(int signo) {
        process->Signal(itest::Wrapped() && signo == SIGTERM ? SIGINT : signo);
        return process->Wait(10s);
    }
};

const char kGet[] = "GET /metrics HTTP/1.1\r\nHost: localhost\r\n\r\n";

// ---- against the agent ----

class MetricsOfAgent : public itest::ForegroundAgentTest {
  protected:
    // Feeding only when StartAgent succeeded avoids a second failure on a dead agent. Unit 3 is
    // never fed.
    void SetUp() override {
        StartAgent(kIni);
        if (!HasFatalFailure())
            Feed({"1:korax:online", "2:velda:battery=25"});
    }
};

TEST_F(MetricsOfAgent, UnitsStatesAndReadings) {
    // Unit 3 never answers: the first device is the one the browse names.
    const QueryRun run = Metrics(kClientPort, {"3", "1", "2"});
    ASSERT_EQ(run.code, 0) << run.out << run.err;
    EXPECT_LT(run.took, kScrapeLimit);
    const Exposition e = Parse(run.out);
    ASSERT_EQ(e.error, "") << run.out;

    // battery=25 gives 25 x 60 = 1500 remaining seconds. In these raw strings "Hall\\East" is the
    // escaped label for the name Hall\East. Unit 3, never reported, has an empty name.
    const std::map<std::string, double> expected = {
        {"quorvant_up", 1},
        {"quorvant_configured_units", 3},
        {R"(quorvant_ups_scrape_success{name="Hall\\East",device="1"})", 1},
        {R"(quorvant_ups_scrape_success{name="Servers",device="2"})", 1},
        {R"(quorvant_ups_scrape_success{name="",device="3"})", 0},
        {R"(quorvant_ups_info{name="Servers",device="2",family="VELDA",model="VELDA-9-3kVA-x"})",
         1},
        // The VELDA unit in AC fail, the KORAX unit on line.
        {R"(quorvant_ups_status{name="Servers",device="2",flag="ac_fail"})", 1},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="low_battery"})", 0},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="on_bypass"})", 0},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="overload"})", 0},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="standby"})", 0},
        {R"(quorvant_ups_status{name="Hall\\East",device="1",flag="ac_fail"})", 0},
        {R"(quorvant_ups_status_info{name="Servers",device="2",text="AC Fail ! Remaining 25 min",condition=""})",
         1},
        {R"(quorvant_ups_status_info{name="Hall\\East",device="1",text="On Line",condition=""})",
         1},
        {R"(quorvant_ups_voltage_volts{name="Hall\\East",device="1",phase="1"})", 230},
        {R"(quorvant_ups_current_amperes{name="Hall\\East",device="1",phase="1"})", 5},
        {R"(quorvant_ups_load_percent{name="Servers",device="2",phase="1"})", 40},
        {R"(quorvant_ups_battery_remaining_seconds{name="Servers",device="2"})", 1500},
        {R"(quorvant_ups_rated_apparent_power_voltamperes{name="Hall\\East",device="1"})", 10000},
    };
    for (const auto& [key, value] : expected) {
        const auto it = e.samples.find(key);
        ASSERT_NE(it, e.samples.end()) << key << "\n" << run.out;
        EXPECT_EQ(it->second, value) << key;
    }
    // Not invented: a single-phase KORAX unit has one phase, a VELDA unit
    // reports no currents, and a unit that did not answer has no readings.
    for (const char* absent : {
             R"(quorvant_ups_voltage_volts{name="Hall\\East",device="1",phase="2"})",
             R"(quorvant_ups_current_amperes{name="Servers",device="2",phase="1"})",
             R"(quorvant_ups_status{name="Hall\\East",device="1",flag="standby"})",
         }) {
        EXPECT_EQ(e.samples.count(absent), 0u) << absent;
    }
    // rfind(prefix, 0) == 0 tests for a prefix, so any sample naming device 3 must be a
    // scrape_success sample.
    for (const auto& [key, value] : e.samples) {
        if (key.find(R"(device="3")") != std::string::npos) {
            EXPECT_EQ(key.rfind("quorvant_ups_scrape_success{", 0), 0u) << key;
        }
    }
}

// Each family's status bits map to their flags.
TEST_F(MetricsOfAgent, FlagsFollowTheStates) {
    // lowbatt=3 is expected to give 3 x 60 = 180 remaining seconds.
    Feed({"1:korax:lowbatt=3", "2:velda:bypass"});
    const QueryRun run = Metrics(kClientPort, {"1", "2"});
    ASSERT_EQ(run.code, 0) << run.err;
    const Exposition e = Parse(run.out);
    ASSERT_EQ(e.error, "") << run.out;
    const std::map<std::string, double> expected = {
        {R"(quorvant_ups_status{name="Hall\\East",device="1",flag="ac_fail"})", 1},
        {R"(quorvant_ups_status{name="Hall\\East",device="1",flag="low_battery"})", 1},
        {R"(quorvant_ups_status{name="Hall\\East",device="1",flag="on_bypass"})", 0},
        {R"(quorvant_ups_status{name="Hall\\East",device="1",flag="overload"})", 0},
        {R"(quorvant_ups_status_info{name="Hall\\East",device="1",text="AC Fail, Low Battery !",condition=""})",
         1},
        {R"(quorvant_ups_battery_remaining_seconds{name="Hall\\East",device="1"})", 180},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="ac_fail"})", 0},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="on_bypass"})", 1},
        {R"(quorvant_ups_status{name="Servers",device="2",flag="standby"})", 0},
        {R"(quorvant_ups_status_info{name="Servers",device="2",text="On Bypass",condition=""})", 1},
    };
    for (const auto& [key, value] : expected) {
        const auto it = e.samples.find(key);
        ASSERT_NE(it, e.samples.end()) << key << "\n" << run.out;
        EXPECT_EQ(it->second, value) << key;
    }
    // Off battery, the VELDA unit reports no remaining time.
    EXPECT_EQ(
        e.samples.count(R"(quorvant_ups_battery_remaining_seconds{name="Servers",device="2"})"),
        0u);
}

TEST_F(MetricsOfAgent, ServedOverHttp) {
    Server server(kClientPort);
    ASSERT_TRUE(server.Ready()) << server.process->Stderr();

    // A client that sends half a request and then nothing holds no one up.
    const int idle = Connect(server.port);
    ASSERT_GE(idle, 0);
    send(idle, "GET /met", 8, MSG_NOSIGNAL);

    // The GET is timed while the half-sent request is still open, so a server that waited on the
    // idle client would break kScrapeLimit.
    const auto start = std::chrono::steady_clock::now();
    const std::string ok = Http(server.port, kGet);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kScrapeLimit);
    EXPECT_EQ(StatusLine(ok), "HTTP/1.1 200 OK") << ok;
    EXPECT_NE(ok.find("\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\n"),
              std::string::npos)
        << ok;
    const Exposition served = Parse(Body(ok));
    ASSERT_EQ(served.error, "") << ok;
    // The served families must come in the same order as the client prints them for the same three
    // devices.
    const Exposition printed = Parse(Metrics(kClientPort, {"1", "2", "3"}).out);
    EXPECT_EQ(served.families, printed.families);
    EXPECT_EQ(served.samples.at(R"(quorvant_ups_status{name="Servers",device="2",flag="ac_fail"})"),
              1);

    struct Case {
        std::string request, status_line;
    };
    // The first binary request is built with an explicit length of 16, because the literal holds a
    // NUL byte: 5 bytes, then "garbage" (7), then CR LF CR LF (4). The 20000-byte path has no line
    // end at all.
    const std::vector<Case> cases = {
        {"GET /other HTTP/1.1\r\n\r\n", "HTTP/1.1 404 Not Found"},
        {"POST /metrics HTTP/1.1\r\nContent-Length: 0\r\n\r\n", "HTTP/1.1 405 Method Not Allowed"},
        {std::string("\x16\x03\x01\x02\x00garbage\r\n\r\n", 16), "HTTP/1.1 400 Bad Request"},
        {"\x16\x03\x01", "HTTP/1.1 400 Bad Request"}, // no line end: judged at once
        {"GET /metrics SMTP/2\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /metrics HTTP/1.1\r\nno colon here\r\n\r\n", "HTTP/1.1 400 Bad Request"},
        {"GET /" + std::string(20000, 'a'), "HTTP/1.1 400 Bad Request"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(StatusLine(Http(server.port, c.request)), c.status_line)
            << c.request.substr(0, 60);
    }
    // A HEAD has the headers only.
    const std::string head = Http(server.port, "HEAD /metrics HTTP/1.0\r\n\r\n");
    EXPECT_EQ(StatusLine(head), "HTTP/1.1 200 OK");
    EXPECT_EQ(Body(head), "");
    // Still serving after the bad clients.
    EXPECT_EQ(StatusLine(Http(server.port, kGet)), "HTTP/1.1 200 OK");
    close(idle);
    EXPECT_EQ(server.Stop(SIGTERM), 0) << server.process->Stderr();
}

// ---- without an agent ----

TEST(MetricsWithoutAgent, SilentPortFailsWithinTheTimeOut) {
    // A UDP port with no listener, so the client gets no browse answer. It exits 1 but still
    // prints quorvant_up 0.
    const std::string port = std::to_string(FreePort(SOCK_DGRAM));
    const QueryRun run = Metrics(port, {"1"});
    EXPECT_EQ(run.code, 1) << run.out << run.err;
    EXPECT_LT(run.took, kScrapeLimit);
    EXPECT_NE(run.err.find("no browse answer from 127.0.0.1:" + port), std::string::npos)
        << run.err;
    EXPECT_EQ(Parse(run.out).samples.at("quorvant_up"), 0);

    // A server whose agent port is silent still answers 200, reporting up 0 and a failed scrape
    // for each device.
    Server server(port);
    ASSERT_TRUE(server.Ready()) << server.process->Stderr();
    const auto start = std::chrono::steady_clock::now();
    const std::string response = Http(server.port, kGet);
    EXPECT_LT(std::chrono::steady_clock::now() - start, kScrapeLimit);
    EXPECT_EQ(StatusLine(response), "HTTP/1.1 200 OK") << response;
    const Exposition e = Parse(Body(response));
    ASSERT_EQ(e.error, "") << response;
    EXPECT_EQ(e.samples.at("quorvant_up"), 0);
    EXPECT_EQ(e.samples.at(R"(quorvant_ups_scrape_success{name="",device="2"})"), 0);
    EXPECT_EQ(server.Stop(SIGINT), 0);
}

// More idle clients than the server keeps: the oldest make room, the scrape
// is answered.
TEST(MetricsWithoutAgent, IdleClientsDoNotLockOthersOut) {
    // Each idle client sends a partial request and stays open, 80 in all, before the real scrape.
    constexpr int kIdleClients = 80;
    Server server(std::to_string(FreePort(SOCK_DGRAM)));
    ASSERT_TRUE(server.Ready()) << server.process->Stderr();
    std::vector<int> idle;
    for (int i = 0; i < kIdleClients; ++i) {
        const int s = Connect(server.port);
        ASSERT_GE(s, 0);
        send(s, "GET /", 5, MSG_NOSIGNAL);
        idle.push_back(s);
    }
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(StatusLine(Http(server.port, kGet)), "HTTP/1.1 200 OK");
    EXPECT_LT(std::chrono::steady_clock::now() - start, kScrapeLimit);
    for (const int s : idle) {
        close(s);
    }
    EXPECT_EQ(server.Stop(SIGTERM), 0);
}

TEST(MetricsWithoutAgent, JunkAnswersAreReported) {
    // A peer that answers every datagram with junk.
    const int peer = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof a;
    ASSERT_EQ(bind(peer, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    getsockname(peer, reinterpret_cast<sockaddr*>(&a), &length);
    std::atomic<bool> stop{false};
    // Polling for 50 ms at a time lets the thread notice stop shortly after the scrape ends. The
    // reply is sizeof junk bytes, terminating NUL included.
    std::thread echo([&] {
        const char junk[] = "HTTP/1.0 200 OK\r\n\r\nnot an agent";
        while (!stop) {
            pollfd p{peer, POLLIN, 0};
            if (poll(&p, 1, 50) <= 0) {
                continue;
            }
            char buffer[2048];
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            if (recvfrom(peer, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&from),
                         &from_length) >= 0) {
                sendto(peer, junk, sizeof junk, 0, reinterpret_cast<sockaddr*>(&from), from_length);
            }
        }
    });
    const QueryRun run = Metrics(std::to_string(ntohs(a.sin_port)), {"1", "2"});
    stop = true;
    echo.join();
    close(peer);
    // Answers that are not agent-protocol datagrams give exit code 3, where silence gave 1.
    EXPECT_EQ(run.code, 3) << run.out << run.err;
    EXPECT_LT(run.took, kScrapeLimit);
    EXPECT_NE(run.err.find("datagram(s) that are not answers of the agent protocol"),
              std::string::npos)
        << run.err;
}

TEST(MetricsWithoutAgent, BadCommandLines) {
    struct Case {
        std::vector<std::string> args;
        std::string message;
    };
    // Each bad command line must exit with 2 and name the fault. The --listen cases cover a host
    // name, a missing port, port 0, port 65536, a 256 octet and an IPv6 form; the others cover a
    // device out of range, a repeated device and options on the wrong command.
    const std::vector<Case> cases = {
        {{"--listen", "localhost:9108", "serve-metrics", "1"}, "--listen localhost:9108"},
        {{"--listen", "127.0.0.1", "serve-metrics", "1"}, "--listen 127.0.0.1"},
        {{"--listen", "127.0.0.1:0", "serve-metrics", "1"}, "--listen 127.0.0.1:0"},
        {{"--listen", "127.0.0.1:65536", "serve-metrics", "1"}, "--listen 127.0.0.1:65536"},
        {{"--listen", "256.0.0.1:9108", "serve-metrics", "1"}, "--listen 256.0.0.1:9108"},
        {{"--listen", "::1:9108", "serve-metrics", "1"}, "--listen ::1:9108"},
        {{"serve-metrics", "1"}, "needs --listen"},
        {{"metrics"}, "needs at least one device"},
        {{"metrics", "65535"}, "DEVICE must be"},
        {{"metrics", "1", "2", "1"}, "device 1 is named twice"},
        {{"--listen", "127.0.0.1:9108", "metrics", "1"}, "--listen goes with serve-metrics"},
    };
    for (const Case& c : cases) {
        std::vector<std::string> command{itest::QueryBin()};
        command.insert(command.end(), c.args.begin(), c.args.end());
        Process query(command, {}, true);
        EXPECT_EQ(query.Wait(10s), 2) << c.message;
        EXPECT_NE(query.Stderr().find(c.message), std::string::npos) << query.Stderr();
    }
}

} // namespace
