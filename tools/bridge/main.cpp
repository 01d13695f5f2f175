// quorvant-bridge: polls Quorvant agents into a cache and serves it to NUT
// clients (upsc, upsmon, ...) and to Prometheus.
#include <asio.hpp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "cache.h"
#include "nut_server.h"
#include "nut_session.h"
#include "poller.h"
#include "query/http.h"
#include "service/version.h"
#include "units.h"
#include "users.h"

namespace {

using namespace bridge;

// Exit statuses as the usage text lists them: 0 after a stop signal, 1 when start-up fails, 2 for
// a usage error.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitUsage = 2;
// Used only for the default stale time: this many polling intervals plus the answer time-out.
constexpr unsigned kStaleIntervals = 3;
// How often the stale watch below checks every unit.
constexpr std::chrono::seconds kWatchPeriod{1};
constexpr unsigned long kMaxSeconds = 86400;
constexpr unsigned long kMaxTimeoutMs = 60000;
constexpr unsigned long kMaxConnectionsLimit = 65536;

// Printed in full on --help and after every usage error message.
const char kUsage[] =
    "usage: quorvant-bridge [OPTIONS] [--agent HOST[:PORT]] (--ini FILE | --unit "
    "DEVICE[=NAME])...\n"
    "\n"
    "Polls Quorvant agents over their UDP client protocol and serves each gateway\n"
    "unit to NUT clients (upsc, upsmon, ...) and, with --metrics-listen, to Prometheus.\n"
    "\n"
    "Units (--ini, --unit and --nut-name apply to the agent named before them):\n"
    "  --agent HOST[:PORT]   an agent (default 127.0.0.1; port from its balvix.ini, else 5000)\n"
    "  --ini FILE            every gateway unit of the agent's balvix.ini\n"
    "  --unit DEVICE[=NAME]  one gateway unit by device number, NAME its description\n"
    "  --nut-name DEVICE=NUTNAME\n"
    "                        the unit's NUT name instead of the one made from its name:\n"
    "                        lower case, other characters than letters and digits as '-',\n"
    "                        at most 32 characters; ups<DEVICE> when nothing is left;\n"
    "                        -<DEVICE>, then -<agent number>, added while it clashes\n"
    "Front-ends:\n"
    "  --listen ADDRESS[:PORT]        NUT server (default 127.0.0.1:3493)\n"
    "  --metrics-listen ADDRESS:PORT  Prometheus metrics at /metrics (default: off)\n"
    "  --users FILE          users who may LOGIN (upsd.users layout: [name],\n"
    "                        password = ..., upsmon primary|secondary)\n"
    "  --max-connections N   NUT connections at once (default 1024); the idlest makes room\n"
    "  --idle-timeout SECONDS  close a NUT connection silent this long (default 300)\n"
    "Polling:\n"
    "  --interval SECONDS    between two rounds of an agent (default 5; fractions allowed)\n"
    "  --timeout MS          wait for an answer (default 2000)\n"
    "  --stale-after SECONDS a unit without data this long is stale\n"
    "                        (default 3 intervals and the time-out)\n"
    "  --help, --version\n"
    "\n"
    "Exit status: 0 after SIGINT or SIGTERM, 1 when it cannot start, 2 usage error.\n";

// Writes the message and the whole usage text to stderr and returns the usage exit status, so
// callers can return its result directly.
int Usage(const std::string& message) {
    std::fprintf(stderr, "quorvant-bridge: %s\n%s", message.c_str(), kUsage);
    return kExitUsage;
}

// Accepts only digits, at most ten of them, and allows leading zeros ("007" gives 7). Ten digits
// can exceed an unsigned long; strtoul then gives ULONG_MAX, which fails every limit used here.
bool ParseNumber(const std::string& text, unsigned long max, unsigned long& value) {
    if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos ||
        text.size() > 10) {
        return false;
    }
    value = std::strtoul(text.c_str(), nullptr, 10);
    return value <= max;
}

bool ParseSeconds(const std::string& text, std::chrono::milliseconds& value) {
    char* end = nullptr;
    const double seconds = std::strtod(text.c_str(), &end);
    // !(seconds > 0) rejects zero, negative values and NaN. The upper bound also rejects infinity.
    if (text.empty() || *end != '\0' || !(seconds > 0) || seconds > kMaxSeconds) {
        return false;
    }
    value = std::chrono::milliseconds(static_cast<long long>(seconds * 1000));
    // A value under a millisecond, such as "0.0004", rounds down to 0 ms and is rejected. "2.5"
    // gives 2500 ms.
    return value.count() > 0;
}

// "DEVICE=TEXT": a device number from 1 to 65534 and, if `need_text`, a text.
bool ParseDeviceText(const std::string& arg, bool need_text, std::uint16_t& device,
                     std::string& text) {
    // Without '=' the whole argument is the number and the text is empty, so "7" passes only when
    // no text is needed.
    const std::size_t eq = arg.find('=');
    unsigned long n = 0;
    // Device 0 and 65535 are both refused, leaving 1 to 65534.
    if (!ParseNumber(arg.substr(0, eq), 0xFFFE, n) || n == 0) {
        return false;
    }
    device = static_cast<std::uint16_t>(n);
    text = eq == std::string::npos ? "" : arg.substr(eq + 1);
    return !need_text || !text.empty();
}

bool ParseAgent(const std::string& arg, bridge::Agent& agent) {
    // Splits at the last colon, so everything before it is the host. "host:5001" gives port 5001,
    // while ":5001" fails because the host would be empty.
    const std::size_t colon = arg.rfind(':');
    // Cleared first so a failed or port-less parse leaves no earlier port or port_given behind.
    agent = bridge::Agent{};
    if (colon == std::string::npos) {
        agent.host = arg;
        return !arg.empty();
    }
    unsigned long port = 0;
    if (!ParseNumber(arg.substr(colon + 1), 65535, port) || port == 0 || colon == 0) {
        return false;
    }
    agent.host = arg.substr(0, colon);
    agent.port = static_cast<unsigned short>(port);
    agent.port_given = true;
    return true;
}

bool ParseListenArg(const std::string& arg, std::string& address, unsigned short& port) {
    // ADDRESS:PORT goes first. Only when that fails is the whole argument taken as a bare address
    // with the NUT port.
    if (query::ParseListen(arg, address, port)) {
        return true;
    }
    asio::error_code ec;
    asio::ip::make_address(arg, ec);
    if (ec) {
        return false;
    }
    address = arg;
    port = kNutPort;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    // One spec exists from the start, so --ini, --unit and --nut-name given before any --agent
    // belong to the default agent.
    std::vector<AgentSpec> specs(1);
    bool agent_named = false;
    std::string nut_address = kDefaultNutAddress;
    unsigned short nut_port = kNutPort;
    std::string metrics_address;
    unsigned short metrics_port = 0;
    std::string users_file;
    PollerOptions poll;
    std::chrono::milliseconds stale_after{0};
    NutServerOptions nut;

    for (int i = 1; i < argc; ++i) {
        const std::string opt = argv[i];
        if (opt == "--help") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        }
        if (opt == "--version") {
            std::printf("quorvant-bridge %s\n", kQuorvantVersion);
            return kExitOk;
        }
        // Every option except --help and --version takes a value, so a last option without one is
        // reported here, as is an unknown option in last place.
        if (i + 1 >= argc) {
            return Usage("unknown option or missing value: " + opt);
        }
        const std::string arg = argv[++i];
        unsigned long n = 0;
        std::uint16_t device = 0;
        std::string text;
        if (opt == "--agent") {
            // The first --agent names the default spec when nothing was added to it yet. Otherwise
            // it opens a new spec: with "--unit 3 --agent h", unit 3 stays with the default agent
            // and h gets a new spec.
            if (agent_named || !specs.back().units.empty() || !specs.back().ini_files.empty()) {
                specs.emplace_back();
            }
            agent_named = true;
            if (!ParseAgent(arg, specs.back().agent)) {
                return Usage("--agent takes HOST or HOST:PORT: " + arg);
            }
        } else if (opt == "--ini") {
            AgentSpec& spec = specs.back();
            unsigned short port = 0;
            std::string error;
            if (!UnitsFromIni(arg, spec.units, port, error)) {
                std::fprintf(stderr, "quorvant-bridge: %s\n", error.c_str());
                return kExitFailure;
            }
            // A port written in --agent wins over the one from the ini file. Without one, each
            // --ini for that agent overwrites the port again.
            if (!spec.agent.port_given) {
                spec.agent.port = port;
            }
        } else if (opt == "--unit") {
            if (!ParseDeviceText(arg, false, device, text)) {
                return Usage("--unit takes DEVICE or DEVICE=NAME: " + arg);
            }
            // Without a name the description becomes "Unit " and the argument, for example "Unit
            // 3".
            specs.back().units.push_back({device, text.empty() ? "Unit " + arg : text});
        } else if (opt == "--nut-name") {
            if (!ParseDeviceText(arg, true, device, text)) {
                return Usage("--nut-name takes DEVICE=NUTNAME: " + arg);
            }
            specs.back().names.push_back({device, text});
        } else if (opt == "--listen") {
            if (!ParseListenArg(arg, nut_address, nut_port)) {
                return Usage("--listen takes ADDRESS or ADDRESS:PORT: " + arg);
            }
        } else if (opt == "--metrics-listen") {
            if (!query::ParseListen(arg, metrics_address, metrics_port)) {
                return Usage("--metrics-listen takes ADDRESS:PORT: " + arg);
            }
        } else if (opt == "--users") {
            users_file = arg;
        } else if (opt == "--interval") {
            if (!ParseSeconds(arg, poll.interval)) {
                return Usage("--interval takes a number of seconds: " + arg);
            }
        } else if (opt == "--timeout") {
            if (!ParseNumber(arg, kMaxTimeoutMs, n) || n == 0) {
                return Usage("--timeout takes milliseconds from 1 to 60000: " + arg);
            }
            poll.timeout_ms = static_cast<unsigned>(n);
        } else if (opt == "--stale-after") {
            if (!ParseSeconds(arg, stale_after)) {
                return Usage("--stale-after takes a number of seconds: " + arg);
            }
        } else if (opt == "--max-connections") {
            if (!ParseNumber(arg, kMaxConnectionsLimit, n) || n == 0) {
                return Usage("--max-connections takes a number from 1 to 65536: " + arg);
            }
            nut.max_connections = n;
        } else if (opt == "--idle-timeout") {
            if (!ParseSeconds(arg, nut.idle_timeout)) {
                return Usage("--idle-timeout takes a number of seconds: " + arg);
            }
        } else {
            return Usage("unknown option: " + opt);
        }
    }
    // A round waits for its slowest answer, so a unit answered early in
    // one round and late in the next is that much older in between.
    const std::chrono::milliseconds shortest_stale =
        poll.interval + std::chrono::milliseconds(poll.timeout_ms);
    if (stale_after.count() == 0) {
        stale_after = poll.interval * kStaleIntervals + std::chrono::milliseconds(poll.timeout_ms);
    } else if (stale_after <= shortest_stale) {
        return Usage("--stale-after must be longer than --interval plus --timeout");
    }

    Users users;
    if (!users_file.empty()) {
        std::string error;
        if (!LoadUsers(users_file, users, error)) {
            std::fprintf(stderr, "quorvant-bridge: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    std::vector<bridge::Agent> agents;
    std::vector<bridge::Unit> units;
    {
        std::string error;
        // Failures here are usage errors, returning status 2 rather than 1.
        if (!AssignUnits(specs, agents, units, error)) {
            return Usage(error);
        }
    }

    plat::SocketLibInfo socket_info;
    // Started before the cache, listeners and pollers, which all need the socket library.
    if (!plat::SocketLibStart(socket_info)) {
        std::fprintf(stderr, "quorvant-bridge: the socket library cannot be started\n");
        return kExitFailure;
    }
    Cache cache(agents, units, stale_after);
    NutState state(cache, users);
    asio::io_context io;
    std::string error;
    // A null server means the listen failed, and error then holds the reason.
    const auto server = ListenNut(io, state, nut_address, nut_port, nut, error);
    if (!server) {
        std::fprintf(stderr, "quorvant-bridge: cannot listen on %s port %u: %s\n",
                     nut_address.c_str(), unsigned{nut_port}, error.c_str());
        return kExitFailure;
    }
    if (!metrics_address.empty() &&
        !query::ListenMetrics(
            io, metrics_address, metrics_port, [&cache] { return cache.Exposition(Clock::now()); },
            error)) {
        std::fprintf(stderr, "quorvant-bridge: cannot listen on %s port %u: %s\n",
                     metrics_address.c_str(), unsigned{metrics_port}, error.c_str());
        return kExitFailure;
    }
    std::vector<std::unique_ptr<Poller>> pollers;
    for (std::size_t a = 0; a < agents.size(); ++a) {
        // Pollers get the agent's index into the cache. All are opened before any is started, so
        // an agent that cannot be opened ends the program before any polling begins.
        pollers.push_back(std::make_unique<Poller>(cache, a, poll));
        if (!pollers.back()->Open(error)) {
            std::fprintf(stderr, "quorvant-bridge: %s\n", error.c_str());
            return kExitFailure;
        }
    }
    for (const auto& unit : units) {
        std::printf("quorvant-bridge: %s is device %u of %s (%s)\n", unit.nut_name.c_str(),
                    unsigned{unit.device}, agents[unit.agent].label.c_str(),
                    unit.description.c_str());
    }
    std::printf("quorvant-bridge: NUT server on %s port %u\n", nut_address.c_str(),
                unsigned{NutPort(*server)});
    if (!metrics_address.empty()) {
        std::printf("quorvant-bridge: metrics on %s port %u\n", metrics_address.c_str(),
                    unsigned{metrics_port});
    }
    // Flushed so the start-up lines appear at once even when stdout goes to a pipe or file.
    std::fflush(stdout);
    for (auto& poller : pollers) {
        poller->Start();
    }

    // Each unit's change between current and stale data goes to the log.
    std::vector<int> was_stale(units.size(), -1);
    // The watch timer, the listeners and the signal handler all run on io, on this thread, inside
    // io.run below.
    asio::steady_timer watch(io);
    std::function<void()> check = [&] {
        const auto now = Clock::now();
        for (std::size_t i = 0; i < units.size(); ++i) {
            const int stale = cache.Stale(*cache.Entry(i), now) ? 1 : 0;
            // was_stale starts at -1. On the first check a stale unit is not logged, since every
            // unit starts stale; a current one is logged as "data current". After that, every
            // change between stale and current is logged.
            if (stale != was_stale[i] && (was_stale[i] != -1 || stale == 0)) {
                std::fprintf(stderr, "quorvant-bridge: %s: %s\n", units[i].nut_name.c_str(),
                             stale ? "data stale" : "data current");
            }
            was_stale[i] = stale;
        }
        watch.expires_after(kWatchPeriod);
        // Rearms itself after each check. check is captured by reference and lives until main
        // returns, after io.run has stopped; a cancelled wait does not check again.
        watch.async_wait([&](const asio::error_code& ec) {
            if (!ec) {
                check();
            }
        });
    };
    check();
    asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&io](const asio::error_code& ec, int) {
        if (!ec) {
            // Stopping io makes io.run return, so main goes on to stop the pollers and exit with
            // status 0.
            io.stop();
        }
    });
    io.run();
    for (auto& poller : pollers) {
        // Pollers run outside io and keep updating the cache until they are stopped here, after
        // the front-ends have stopped.
        poller->Stop();
    }
    return kExitOk;
}
