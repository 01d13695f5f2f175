// quorvant-gwsim: plays a KLD347 gateway against the agent. For each unit it
// connects, names the unit, and sends the unit's data block when the agent
// asks for it; a script can change the units over time.
#include <algorithm>
#include <asio.hpp>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "encoder.h"
#include "service/version.h"

namespace {

using asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// The byte the simulator appends to the unit number in its identification. An agent reply of this
// byte asks for the data block.
constexpr unsigned char kAskData = 0x28;
// An agent reply of this byte means no block is wanted now, and Exchange then sends nothing.
constexpr unsigned char kNoData = 0x29;
// The longest time ReadReply waits for the agent's one-byte reply.
constexpr std::chrono::seconds kReplyWait{5};

const char kUsage[] =
    "Usage: quorvant-gwsim [--host H] [--port P] [--period SECONDS] [--count N]\n"
    "                      [--script FILE] UNIT...\n"
    "       quorvant-gwsim --help | --version\n"
    "\n"
    "Plays a KLD347 gateway: every period it opens a connection for each unit,\n"
    "sends the unit's identification (its device number and 0x28) and, when the\n"
    "agent answers 0x28, the unit's data block. One line is printed per exchange.\n"
    "\n"
    "  --host H          agent address (default 127.0.0.1)\n"
    "  --port P          gateway port of the agent (default 799)\n"
    "  --period SECONDS  time between two rounds (default 10; fractions allowed)\n"
    "  --count N         stop after N rounds (default: run until stopped)\n"
    "  --script FILE     timed steps, see below\n"
    "  --help            this text\n"
    "  --version         the program's version\n"
    "\n"
    "UNIT is NUMBER:FAMILY[:SETTING...], settings also separated by commas:\n"
    "  FAMILY   korax | velda\n"
    "  state    online | battery[=MIN] | lowbatt[=MIN] | bypass | overload |\n"
    "           standby (VELDA only)\n"
    "  values   rating=KVA  voltage=V  load=PERCENT  minutes=MIN  phases=1|3\n"
    "           firmware=NNNN\n"
    "Examples: 1:korax:online  2:velda:battery=12  3:korax:lowbatt:load=80\n"
    "\n"
    "Script lines (times in seconds from the start, '#' starts a comment):\n"
    "  at 0 unit 1 online            change unit 1 (settings as above)\n"
    "  at 0 unit 7 velda standby     a family defines a new unit\n"
    "  at 5 unit 1 battery=10\n"
    "  at 20 stop unit 1             the gateway stops naming unit 1\n"
    "  at 30 start unit 1            ... and names it again\n"
    "  at 60 end                     end of the run\n"
    "A step takes effect at its time; the run ends at an 'end' step or after --count\n"
    "rounds, else it goes on until stopped.\n";

// One script line. `number` is the unit, `tokens` holds the settings of a change step, and `line`
// is the source line used in messages.
struct Step {
    double at = 0;
    enum Kind { Change, Stop, Start, End } kind = Change;
    unsigned number = 0;
    std::vector<std::string> tokens;
    int line = 0;
};

struct Options {
    std::string host = "127.0.0.1";
    unsigned short port = 799;
    double period = 10;
    long count = -1; // rounds; -1 without limit
    std::string script;
    std::vector<gwsim::UnitState> units;
    std::vector<Step> steps;
};

// Parses the whole file before the run starts. The first bad line stops reading, and ParseOptions
// then makes the program exit with status 2.
bool ReadScript(const std::string& path, std::vector<Step>& steps) {
    std::ifstream file(path);
    if (!file) {
        std::fprintf(stderr, "quorvant-gwsim: cannot read %s\n", path.c_str());
        return false;
    }
    std::string text;
    int line = 0;
    while (std::getline(file, text)) {
        line++;
        // A '#' anywhere cuts off the rest of the line, and lines left with no words are skipped.
        if (std::size_t hash = text.find('#'); hash != std::string::npos) {
            text.erase(hash);
        }
        std::istringstream words(text);
        std::vector<std::string> w;
        for (std::string word; words >> word;) {
            w.push_back(word);
        }
        if (w.empty()) {
            continue;
        }
        Step step;
        step.line = line;
        char* end = nullptr;
        bool good = w.size() >= 3 && w[0] == "at";
        if (good) {
            step.at = std::strtod(w[1].c_str(), &end);
            // The whole word must be a number, because strtod must stop at its end, and it must
            // not be negative. "5s" and "-1" are refused, while "2.5" is allowed.
            good = *end == '\0' && step.at >= 0;
        }
        std::size_t unit_word = 0;
        // An end step is exactly "at T end". A change step needs at least one setting after the
        // unit number. stop and start are exactly five words.
        if (good && w[2] == "end" && w.size() == 3) {
            step.kind = Step::End;
        } else if (good && w[2] == "unit" && w.size() >= 5) {
            step.kind = Step::Change;
            unit_word = 3;
        } else if (good && (w[2] == "stop" || w[2] == "start") && w.size() == 5 && w[3] == "unit") {
            step.kind = w[2] == "stop" ? Step::Stop : Step::Start;
            unit_word = 4;
        } else {
            good = false;
        }
        // unit_word stays 0 only for end, which names no unit.
        if (good && unit_word != 0) {
            good = gwsim::ReadNumber(w[unit_word], 0xFFFF, &step.number);
        }
        if (!good) {
            std::fprintf(stderr, "quorvant-gwsim: %s:%d: cannot read \"%s\"\n", path.c_str(), line,
                         text.c_str());
            return false;
        }
        if (step.kind == Step::Change) {
            // The settings stay as text until ApplyStep applies them at the step's time.
            step.tokens.assign(w.begin() + 4, w.end());
        }
        steps.push_back(step);
    }
    return true;
}

int ParseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i < argc; i++) {
        std::string arg = argv[i];
        // Takes the next argument as the option's value by advancing i. It returns null when the
        // option is the last argument.
        auto value = [&](const char* name) -> const char* {
            if (i + 1 >= argc) {
                std::fprintf(stderr, "quorvant-gwsim: %s needs a value\n", name);
                return nullptr;
            }
            return argv[++i];
        };
        // Help and version end parsing at once with status 0, and arguments after them are not
        // checked.
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return 0;
        }
        if (arg == "--version") {
            std::printf("quorvant-gwsim %s\n", kQuorvantVersion);
            return 0;
        }
        if (arg == "--host") {
            const char* v = value("--host");
            if (v == nullptr) {
                return 2;
            }
            options.host = v;
        } else if (arg == "--port") {
            const char* v = value("--port");
            unsigned port = 0;
            // Port 0 is refused along with anything above 65535 or not a plain decimal number.
            if (v == nullptr || !gwsim::ReadNumber(v, 65535, &port) || port == 0) {
                std::fprintf(stderr, "quorvant-gwsim: bad port\n");
                return 2;
            }
            options.port = static_cast<unsigned short>(port);
        } else if (arg == "--period") {
            const char* v = value("--period");
            char* end = nullptr;
            options.period = v == nullptr ? 0 : std::strtod(v, &end);
            // Written as a negated comparison so that a NaN period is refused too. Trailing text
            // such as "10s" is also refused.
            if (v == nullptr || *end != '\0' || !(options.period > 0)) {
                std::fprintf(stderr, "quorvant-gwsim: bad period\n");
                return 2;
            }
        } else if (arg == "--count") {
            const char* v = value("--count");
            unsigned count = 0;
            if (v == nullptr || !gwsim::ReadNumber(v, 1000000000, &count)) {
                std::fprintf(stderr, "quorvant-gwsim: bad count\n");
                return 2;
            }
            options.count = count;
        } else if (arg == "--script") {
            const char* v = value("--script");
            if (v == nullptr) {
                return 2;
            }
            options.script = v;
        } else if (!arg.empty() && arg[0] == '-') {
            std::fprintf(stderr, "quorvant-gwsim: unknown option %s\n%s", arg.c_str(), kUsage);
            return 2;
        } else {
            gwsim::UnitState unit;
            std::string error;
            if (!gwsim::ParseUnit(arg, unit, error)) {
                std::fprintf(stderr, "quorvant-gwsim: %s\n", error.c_str());
                return 2;
            }
            options.units.push_back(unit);
        }
    }
    // The script is read only after all arguments. That lets --script appear anywhere, and when it
    // is given twice the last one counts.
    if (!options.script.empty() && !ReadScript(options.script, options.steps)) {
        return 2;
    }
    // Script steps alone are enough, because a step can define a new unit.
    if (options.units.empty() && options.steps.empty()) {
        std::fprintf(stderr, "quorvant-gwsim: no unit given\n%s", kUsage);
        return 2;
    }
    // -1 tells main to go on. Otherwise main exits with the returned status, 0 or 2.
    return -1;
}

// A linear search. With two units of the same number, only the first is found, so steps change
// only that one.
gwsim::UnitState* FindUnit(std::vector<gwsim::UnitState>& units, unsigned number) {
    for (gwsim::UnitState& unit : units) {
        if (unit.number == number) {
            return &unit;
        }
    }
    return nullptr;
}

// Applies a script step; false when the run is to end.
bool ApplyStep(const Step& step, std::vector<gwsim::UnitState>& units, double now) {
    if (step.kind == Step::End) {
        std::printf("%7.1f s  script: end\n", now);
        return false;
    }
    // A step for an unknown number defines a new unit only when its settings name a family. stop
    // and start carry no settings, so they can only refer to known units.
    gwsim::UnitState* unit = FindUnit(units, step.number);
    if (unit == nullptr) {
        gwsim::UnitState fresh;
        fresh.number = step.number;
        bool has_family = false;
        for (const std::string& token : step.tokens) {
            has_family |= token == "korax" || token == "velda";
        }
        if (!has_family) {
            std::printf("%7.1f s  script line %d: unit %u is unknown (give its family)\n", now,
                        step.line, step.number);
            return true;
        }
        // The new unit starts from the UnitState defaults. The family then arrives through the
        // token loop below, in the order written.
        units.push_back(fresh);
        // The pointer is taken after push_back, since growing the vector may move the units.
        unit = &units.back();
    }
    switch (step.kind) {
    case Step::Stop:
        unit->active = false;
        std::printf("%7.1f s  script: stop unit %u\n", now, unit->number);
        return true;
    case Step::Start:
        unit->active = true;
        std::printf("%7.1f s  script: start unit %u\n", now, unit->number);
        return true;
    default:
        break;
    }
    // A bad token is reported and skipped. The remaining tokens still apply, and the run goes on.
    for (const std::string& token : step.tokens) {
        std::string error;
        if (!gwsim::ApplyToken(*unit, token, error)) {
            std::printf("%7.1f s  script line %d: %s\n", now, step.line, error.c_str());
        }
    }
    std::printf("%7.1f s  script: unit %u %s %s\n", now, unit->number,
                gwsim::FamilyName(unit->family), gwsim::Describe(*unit).c_str());
    return true;
}

// Reads one byte within kReplyWait; false on close, error or time-out.
bool ReadReply(asio::io_context& io, tcp::socket& socket, unsigned char& reply) {
    // The handler writes these locals, so it must have finished before the function returns.
    bool done = false;
    asio::error_code result;
    std::size_t got = 0;
    socket.async_read_some(asio::buffer(&reply, 1), [&](const asio::error_code& ec, std::size_t n) {
        done = true;
        result = ec;
        got = n;
    });
    // restart is needed because an earlier run left the context stopped, and run_for would
    // otherwise return at once.
    io.restart();
    io.run_for(kReplyWait);
    // On time-out, closing the socket cancels the pending read. run() then lets the handler
    // complete with its error, so it does not run later against this function's finished stack
    // frame.
    if (!done) {
        asio::error_code ignored;
        socket.close(ignored);
        io.restart();
        io.run();
        return false;
    }
    // Succeeds only with exactly one byte and no error. A connection the agent closes ends with an
    // error.
    return !result && got == 1;
}

// One exchange for one unit on a connection of its own.
void Exchange(asio::io_context& io, const tcp::endpoint& agent, const gwsim::UnitState& unit,
              double now) {
    const char* family = gwsim::FamilyName(unit.family);
    tcp::socket socket(io);
    asio::error_code ec;
    socket.connect(agent, ec);
    if (ec) {
        std::printf("%7.1f s  unit %u %s: connect failed: %s\n", now, unit.number, family,
                    ec.message().c_str());
        return;
    }
    char ident[16];
    // For example, unit 12 sends the three bytes "12(", where '(' is the byte 0x28.
    int length = std::snprintf(ident, sizeof(ident), "%u(", unit.number);
    asio::write(socket, asio::buffer(ident, static_cast<std::size_t>(length)), ec);
    unsigned char reply = 0;
    // A failed write and a missing reply are both reported as no answer.
    if (ec || !ReadReply(io, socket, reply)) {
        std::printf("%7.1f s  unit %u %s: no answer to the identification\n", now, unit.number,
                    family);
        return;
    }
    if (reply == kNoData) {
        std::printf("%7.1f s  unit %u %s: identification -> 0x29 (not now)\n", now, unit.number,
                    family);
    } else if (reply == kAskData) {
        // The block is built from the unit's state at this moment, so script changes show in the
        // next round.
        std::vector<unsigned char> block = gwsim::EncodeBlock(unit);
        asio::write(socket, asio::buffer(block), ec);
        std::printf("%7.1f s  unit %u %s: identification -> 0x28, sent %zu bytes: %s%s\n", now,
                    unit.number, family, block.size(), gwsim::Describe(unit).c_str(),
                    ec ? " (send failed)" : "");
    } else {
        std::printf("%7.1f s  unit %u %s: identification -> unexpected 0x%02X\n", now, unit.number,
                    family, reply);
    }
    // Errors here are ignored, because the exchange has already been reported.
    socket.shutdown(tcp::socket::shutdown_both, ec);
    socket.close(ec);
}

} // namespace

int main(int argc, char** argv) {
    Options options;
    int parsed = ParseOptions(argc, argv, options);
    if (parsed >= 0) {
        return parsed;
    }

    asio::io_context io;
    asio::error_code ec;
    tcp::resolver resolver(io);
    // Resolves IPv4 addresses only, and the first result is used.
    auto results = resolver.resolve(tcp::v4(), options.host, std::to_string(options.port), ec);
    if (ec || results.empty()) {
        std::fprintf(stderr, "quorvant-gwsim: cannot resolve %s: %s\n", options.host.c_str(),
                     ec.message().c_str());
        return 1;
    }
    const tcp::endpoint agent = *results.begin();

    const auto start = Clock::now();
    auto seconds_since_start = [&] {
        return std::chrono::duration<double>(Clock::now() - start).count();
    };
    auto sleep_until = [&](double at) {
        std::this_thread::sleep_until(
            start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(at)));
    };
    // The sort is stable, so steps with the same time keep their order in the file.
    std::stable_sort(options.steps.begin(), options.steps.end(),
                     [](const Step& a, const Step& b) { return a.at < b.at; });
    std::size_t next_step = 0;
    double next_round = 0;
    // Only rounds count toward --count, not steps. With the default of -1 the loop runs until an
    // end step or until the program is stopped.
    for (long round = 0; options.count < 0 || round < options.count;) {
        // Steps due at or before the next round run first. With period 10 and a step at 5: round 0
        // runs at 0 s, the step at 5 s, and round 1 at 10 s. A step at 10 runs just before round
        // 1.
        if (next_step < options.steps.size() && options.steps[next_step].at <= next_round) {
            // sleep_until returns at once for a time already past, so a step that falls due during
            // a late round runs right away.
            sleep_until(options.steps[next_step].at);
            const bool go_on =
                ApplyStep(options.steps[next_step++], options.units, seconds_since_start());
            std::fflush(stdout);
            if (!go_on) {
                return 0;
            }
            // Loops back without running a round, so several due steps apply back to back.
            continue;
        }
        sleep_until(next_round);
        // Handles the units one after another, each on a connection of its own. An agent that does
        // not answer delays the round by up to kReplyWait per unit.
        for (const gwsim::UnitState& unit : options.units) {
            if (unit.active) {
                Exchange(io, agent, unit, seconds_since_start());
            }
        }
        std::fflush(stdout);
        round++;
        // The time is computed from the start rather than from the last round, so one late round
        // does not shift the later ones.
        next_round = static_cast<double>(round) * options.period;
    }
    return 0;
}
