// quorvant-query: asks a running agent about one UPS unit and prints the
// decoded answer.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

#include "agent/answers.h"
#include "agent/packet.h"
#include "client.h"
#include "metrics.h"
#include "service/version.h"

namespace {

using namespace query;

constexpr const char kDefaultHost[] = "127.0.0.1";
constexpr unsigned short kDefaultPort = 5000;
constexpr unsigned kDefaultTimeoutMs = 2000;
// A browse answer is a burst of datagrams: it is complete once the agent has
// been quiet this long.
constexpr unsigned kBrowseQuietMs = 300;

const char kUsage[] =
    "usage: quorvant-query [--host H] [--port P] [--timeout MS] [--json]\n"
    "                      [--watch SECONDS [--count N]] browse|ident|status|data DEVICE\n"
    "       quorvant-query [--host H] [--port P] [--timeout MS] metrics DEVICE...\n"
    "       quorvant-query [--host H] [--port P] [--timeout MS] --listen ADDRESS:PORT\n"
    "                      serve-metrics DEVICE...\n"
    "\n"
    "Asks the Quorvant agent about the UPS unit with gateway device number DEVICE.\n"
    "  browse   every unit the agent knows (the request names one gateway unit)\n"
    "  ident    identification of the unit\n"
    "  status   status code, summary bits and texts\n"
    "  data     the whole device data block, decoded\n"
    "  metrics  the agent's browse answer and each unit's status and readings, in the\n"
    "           Prometheus text format (all within one time-out)\n"
    "  serve-metrics\n"
    "           the same over HTTP: GET /metrics asks the agent afresh each time\n"
    "\n"
    "  --host H        the agent's host (default 127.0.0.1)\n"
    "  --port P        the agent's UDP port (default 5000, the product port minus 2)\n"
    "  --timeout MS    how long to wait for an answer (default 2000)\n"
    "  --json          print JSON instead of text\n"
    "  --watch SECONDS ask for the status every SECONDS and print only changes\n"
    "  --count N       with --watch: stop after N requests (default: never)\n"
    "  --listen ADDRESS:PORT\n"
    "                  with serve-metrics: where to listen, such as 127.0.0.1:9108\n"
    "  --help          this text\n"
    "  --version       the program's version\n"
    "\n"
    "Exit status: 0 answered, 1 no answer within the time-out, 2 usage error,\n"
    "3 the agent answered with an error or with datagrams that are no answers,\n"
    "4 socket failure. metrics: 0 when the browse request was answered, even if\n"
    "some units were not; serve-metrics: 0 after SIGINT or SIGTERM.\n";

struct Options {
    std::string host = kDefaultHost;
    unsigned short port = kDefaultPort;
    unsigned timeout_ms = kDefaultTimeoutMs;
    bool json = false;
    unsigned watch_seconds = 0;
    unsigned long count = 0;
    std::string command;
    std::uint16_t device = 0;
    std::vector<std::uint16_t> devices; // metrics, serve-metrics
    std::string listen;
};

// Parses an unsigned number no larger than `max` and fails on an empty or null text, trailing
// characters or a leading minus. Base 0 lets strtoul accept hex and octal prefixes, so "0x20"
// gives 32 and "010" gives 8. A null `text` is how main reports a missing option value.
bool ParseNumber(const char* text, unsigned long max, unsigned long& value) {
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    const unsigned long v = std::strtoul(text, &end, 0);
    // Without the minus test, strtoul would turn "-1" into a huge value; "12ab" fails here because
    // `end` stops at 'a'.
    if (*end != '\0' || v > max || text[0] == '-') {
        return false;
    }
    value = v;
    return true;
}

// Returns kExitUsage so that every caller can return its result straight away.
int Usage(const char* problem) {
    std::fprintf(stderr, "quorvant-query: %s\n\n%s", problem, kUsage);
    return kExitUsage;
}

// Any command other than ident, status or data maps to the browse code; main has already rejected
// unknown commands, so only "browse" reaches the last return.
std::uint16_t CodeOf(const std::string& command) {
    if (command == "ident") {
        return kGetIdentif;
    }
    if (command == "status") {
        return kGetStatus;
    }
    if (command == "data") {
        return kGetDevData;
    }
    return kGetBrowseData;
}

void Print(const Options& o, const Fields& fields) {
    if (o.json) {
        std::printf("%s\n", FormatJson(fields).c_str());
    } else {
        std::fputs(FormatText(fields).c_str(), stdout);
    }
}

int NoAnswer(const Options& o) {
    std::fprintf(stderr,
                 "quorvant-query: no answer from %s:%u within %u ms (is the agent running, is "
                 "device %u a ready gateway unit?)\n",
                 o.host.c_str(), unsigned{o.port}, o.timeout_ms, unsigned{o.device});
    return kExitNoAnswer;
}

// Reads the request code and the error code at their fixed offsets in the error answer; the text
// form names only kErrorUnknownRequest and calls every other code unknown.
int PrintError(const Options& o, const Bytes& answer) {
    if (o.json) {
        std::printf("%s\n", FormatJson(DecodeError(answer)).c_str());
    } else {
        std::printf("error answer: request code %u, error %u (%s)\n",
                    unsigned{answer[kErrorRequestCode]}, unsigned{answer[kErrorCode]},
                    answer[kErrorCode] == kErrorUnknownRequest ? "request code not recognised"
                                                               : "unknown error");
    }
    return kExitErrorAnswer;
}

// Sends one request, waits for its answer, and then either prints an error answer, decodes a
// single answer, or collects and prints the datagrams of a browse burst.
int RunOnce(const Options& o, const Client& client) {
    const std::uint16_t code = CodeOf(o.command);
    if (!SendRequest(client, code, o.device)) {
        std::fprintf(stderr, "quorvant-query: the request cannot be sent\n");
        return kExitSocket;
    }
    Bytes answer;
    if (!ReceiveAnswer(client, code, o.device, o.timeout_ms, answer)) {
        return NoAnswer(o);
    }
    // An error answer carries kErrorAnswer in Ident instead of the request code, and ReceiveAnswer
    // accepts both, so this test must come before decoding.
    if (get_le16(&answer[offsetof(DataNet, Ident)]) == kErrorAnswer) {
        return PrintError(o, answer);
    }
    if (code != kGetBrowseData) {
        Fields fields = code == kGetIdentif  ? DecodeIdent(answer)
                        : code == kGetStatus ? DecodeStatus(answer)
                                             : DecodeDeviceData(answer);
        // An empty field list is taken to mean that the answer was too short to decode.
        if (fields.empty()) {
            std::fprintf(stderr, "quorvant-query: answer of %zu bytes is too short\n",
                         answer.size());
            return kExitErrorAnswer;
        }
        // Only the device data output starts with the password number, which is taken from the
        // answer's header.
        if (code == kGetDevData) {
            fields.insert(fields.begin(),
                          Number("password", get_le16(&answer[offsetof(DataNet, Password)])));
        }
        Print(o, fields);
        return kExitOk;
    }

    // One datagram per unit, the last one twice (the second copy carries the
    // password number in its header).
    std::vector<Fields> units;
    // Repeats are found by comparing only the bytes after the header, because the second copy of
    // the last unit differs in its header. For three units the agent sends four datagrams; the
    // fourth matches the third past the header, so `units` ends up holding three.
    Bytes previous;
    std::uint16_t password = 0;
    while (!answer.empty()) {
        const bool repeat =
            answer.size() == previous.size() &&
            std::equal(answer.begin() + kHeaderSize, answer.end(), previous.begin() + kHeaderSize);
        if (!repeat) {
            units.push_back(DecodeBrowse(answer));
        }
        // This is overwritten for each datagram, so the value printed comes from the last one,
        // which is the repeated copy.
        password = get_le16(&answer[offsetof(DataNet, Password)]);
        previous = answer;
        // After the first datagram, only the short quiet time is waited for, so the burst ends at
        // the first gap of kBrowseQuietMs and not at the full time-out.
        if (!ReceiveAnswer(client, code, o.device, kBrowseQuietMs, answer)) {
            break;
        }
    }
    if (o.json) {
        std::string out = "{\"password\": " + std::to_string(password) + ", \"units\": [";
        for (std::size_t i = 0; i < units.size(); ++i) {
            out += (i > 0 ? ", " : "") + FormatJson(units[i]);
        }
        std::printf("%s]}\n", out.c_str());
    } else {
        std::printf("%zu unit(s), password %u\n", units.size(), unsigned{password});
        for (const Fields& unit : units) {
            std::printf("unit:\n%s", FormatText(unit, "  ").c_str());
        }
    }
    return kExitOk;
}

// Asks for the status every few seconds and prints a line when it changed.
int Watch(const Options& o, const Client& client) {
    // Holds the last printed output. Comparing formatted text means that a change in any decoded
    // field, or a switch between answer, error and silence, prints a new entry.
    std::string last;
    bool first = true;
    int result = kExitOk;
    // A count of 0 repeats forever; main only stores a nonzero --count.
    for (unsigned long n = 0; o.count == 0 || n < o.count; ++n) {
        if (n > 0) {
            // The sleep comes only between requests, so the first request goes out at once. Each
            // interval is the sleep plus the time spent waiting for the answer.
            plat::SleepMs(o.watch_seconds * 1000u);
        }
        std::string now;
        Bytes answer;
        if (!SendRequest(client, kGetStatus, o.device) ||
            !ReceiveAnswer(client, kGetStatus, o.device, o.timeout_ms, answer)) {
            now = o.json ? "{\"answer\": null}" : "no answer\n";
            // The exit status reflects only the last request, so an earlier time-out is forgotten
            // once the agent answers again.
            result = kExitNoAnswer;
        } else if (get_le16(&answer[offsetof(DataNet, Ident)]) == kErrorAnswer) {
            now = o.json ? FormatJson(DecodeError(answer)) : FormatText(DecodeError(answer));
            result = kExitErrorAnswer;
        } else {
            now = o.json ? FormatJson(DecodeStatus(answer)) : FormatText(DecodeStatus(answer));
            result = kExitOk;
        }
        // The first result is always printed. After that, repeated identical results, including a
        // run of "no answer", print only once.
        if (first || now != last) {
            const std::time_t t = std::time(nullptr);
            char stamp[32];
            std::strftime(stamp, sizeof stamp, "%Y-%m-%d %H:%M:%S", std::localtime(&t));
            if (o.json) {
                std::printf("{\"time\": \"%s\", \"status\": %s}\n", stamp, now.c_str());
            } else {
                std::printf("[%s]\n%s", stamp, now.c_str());
            }
            // Flushing makes each change appear at once when stdout is a pipe or a file.
            std::fflush(stdout);
            last = now;
            first = false;
        }
    }
    return result;
}

// One scrape, printed; the exit status says whether the agent answered.
int Metrics(const Options& o, const Client& client) {
    // The exposition is printed even when the browse request went unanswered.
    const Scrape scrape = ScrapeAgent(client, o.devices, o.timeout_ms);
    std::fputs(scrape.exposition.c_str(), stdout);
    if (scrape.browse_answered) {
        return kExitOk;
    }
    // Datagrams that are not agent answers only decide the status when the browse request got no
    // answer, and then they take precedence over the plain time-out.
    if (scrape.garbage > 0) {
        std::fprintf(stderr,
                     "quorvant-query: %s:%u sent %u datagram(s) that are not answers of the "
                     "agent protocol (is it the agent's UDP port?)\n",
                     o.host.c_str(), unsigned{o.port}, scrape.garbage);
        return kExitErrorAnswer;
    }
    std::fprintf(stderr,
                 "quorvant-query: no browse answer from %s:%u within %u ms (is the agent "
                 "running, is one of the devices a ready gateway unit?)\n",
                 o.host.c_str(), unsigned{o.port}, o.timeout_ms);
    return kExitNoAnswer;
}

bool IsMetricsCommand(const std::string& command) {
    return command == "metrics" || command == "serve-metrics";
}

// metrics and serve-metrics: one or more device numbers.
int MetricsMain(Options& o, const std::vector<std::string>& positional) {
    o.command = positional[0];
    if (positional.size() < 2) {
        return Usage((o.command + " needs at least one device number").c_str());
    }
    if (o.json || o.watch_seconds != 0) {
        return Usage((o.command + " prints the Prometheus text format only").c_str());
    }
    for (std::size_t i = 1; i < positional.size(); ++i) {
        unsigned long device = 0;
        if (!ParseNumber(positional[i].c_str(), 0xFFFE, device)) {
            return Usage("DEVICE must be a device number from 0 to 65534");
        }
        const auto number = static_cast<std::uint16_t>(device);
        // A device named twice is refused, so each unit appears once in the exposition.
        if (std::find(o.devices.begin(), o.devices.end(), number) != o.devices.end()) {
            return Usage(("device " + std::to_string(device) + " is named twice").c_str());
        }
        o.devices.push_back(number);
    }
    std::string listen_address;
    unsigned short listen_port = 0;
    // --listen is required with serve-metrics and refused with metrics.
    if (o.command == "serve-metrics") {
        if (o.listen.empty()) {
            return Usage("serve-metrics needs --listen ADDRESS:PORT");
        }
        if (!ParseListen(o.listen, listen_address, listen_port)) {
            return Usage(("--listen " + o.listen +
                          ": not ADDRESS:PORT with an IP address (IPv6 in brackets) and a port "
                          "from 1 to 65535, such as 127.0.0.1:9108")
                             .c_str());
        }
    } else if (!o.listen.empty()) {
        return Usage("--listen goes with serve-metrics");
    }
    std::uint32_t addr = 0;
    if (!ResolveHost(o.host, addr)) {
        std::fprintf(stderr, "quorvant-query: cannot resolve host %s\n", o.host.c_str());
        return kExitSocket;
    }
    // The host is resolved once, before serving begins, and no Client is opened here; ServeMetrics
    // receives the address and the agent's port instead.
    if (o.command == "serve-metrics") {
        return ServeMetrics(listen_address, listen_port, addr, o.port, o.devices, o.timeout_ms);
    }
    Client client;
    if (!ClientOpen(client, addr, o.port)) {
        return kExitSocket;
    }
    const int result = Metrics(o, client);
    ClientClose(client);
    return result;
}

} // namespace

// Options and positional arguments may come in any order. An option that takes a value reads it
// from the next argument and skips past it with ++i.
int main(int argc, char** argv) {
    Options o;
    std::vector<std::string> positional;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // This is null on the last argument, which makes ParseNumber fail and the option report a
        // missing value.
        const char* value = i + 1 < argc ? argv[i + 1] : nullptr;
        unsigned long n = 0;
        if (arg == "--help" || arg == "-h") {
            std::fputs(kUsage, stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::printf("quorvant-query %s\n", kQuorvantVersion);
            return kExitOk;
        } else if (arg == "--json") {
            o.json = true;
        } else if (arg == "--host") {
            if (value == nullptr) {
                return Usage("--host needs a value");
            }
            o.host = value;
            ++i;
        } else if (arg == "--port") {
            if (!ParseNumber(value, 65535, n) || n == 0) {
                return Usage("--port needs a number from 1 to 65535");
            }
            o.port = static_cast<unsigned short>(n);
            ++i;
        } else if (arg == "--timeout") {
            if (!ParseNumber(value, 3600000, n) || n == 0) {
                return Usage("--timeout needs a number of milliseconds");
            }
            o.timeout_ms = static_cast<unsigned>(n);
            ++i;
        } else if (arg == "--listen") {
            if (value == nullptr) {
                return Usage("--listen needs ADDRESS:PORT");
            }
            o.listen = value;
            ++i;
        } else if (arg == "--watch") {
            if (!ParseNumber(value, 86400, n) || n == 0) {
                return Usage("--watch needs a number of seconds");
            }
            o.watch_seconds = static_cast<unsigned>(n);
            ++i;
        } else if (arg == "--count") {
            if (!ParseNumber(value, 1000000000UL, n) || n == 0) {
                return Usage("--count needs a positive number");
            }
            o.count = n;
            ++i;
        } else if (arg.size() > 1 && arg[0] == '-' && arg[1] == '-') {
            return Usage(("unknown option " + arg).c_str());
        } else {
            positional.push_back(arg);
        }
    }
    // With --watch, a lone device number gets "status" placed before it: "--watch 5 3" becomes the
    // command status for device 3.
    if (o.watch_seconds != 0 && positional.size() == 1) {
        positional.insert(positional.begin(), "status");
    }
    // The metrics commands take their own path before the --listen and argument-count checks
    // below, because they accept several devices.
    if (!positional.empty() && IsMetricsCommand(positional[0])) {
        return MetricsMain(o, positional);
    }
    if (!o.listen.empty()) {
        return Usage("--listen goes with serve-metrics");
    }
    if (positional.size() != 2) {
        return Usage("a command and a device number are needed");
    }
    o.command = positional[0];
    if (o.command != "browse" && o.command != "ident" && o.command != "status" &&
        o.command != "data") {
        return Usage(("unknown command " + o.command).c_str());
    }
    unsigned long device = 0;
    if (!ParseNumber(positional[1].c_str(), 0xFFFE, device)) {
        return Usage("DEVICE must be a device number from 0 to 65534");
    }
    o.device = static_cast<std::uint16_t>(device);
    // This check runs after the command and device are validated, so an explicit command other
    // than status is reported here.
    if (o.watch_seconds != 0 && o.command != "status") {
        return Usage("--watch repeats the status request only");
    }

    std::uint32_t addr = 0;
    if (!ResolveHost(o.host, addr)) {
        std::fprintf(stderr, "quorvant-query: cannot resolve host %s\n", o.host.c_str());
        return kExitSocket;
    }
    Client client;
    if (!ClientOpen(client, addr, o.port)) {
        return kExitSocket;
    }
    // Both paths use the same socket, which is closed once whichever path runs has returned.
    const int result = o.watch_seconds != 0 ? Watch(o, client) : RunOnce(o, client);
    ClientClose(client);
    return result;
}
