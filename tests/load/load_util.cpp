/*
 * Helpers that drive a running agent from outside over loopback. They build its ini file, start it
 * and wait for its gateway port, and talk to it over TCP as a gateway and over UDP as a status
 * client. They also read /proc to see the agent's UDP receive queue and adjust this process's
 * descriptor limit. GatewayExchange opens a fresh connection per call, and Query a fresh UDP
 * socket, so no connection state carries over between calls; MakeReady joins the two, feeding the
 * gateway until a status query is answered.
 */
#include "load/load_util.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "../../tools/gwsim/encoder.h"

namespace load {

namespace {

// Converted to whole seconds only, so the sub-second part of this value is dropped.
constexpr int kSocketTimeoutMs = 5000;

sockaddr_in Loopback(unsigned short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return a;
}

void SetTimeouts(int fd) {
    // Integer division: 5000 ms gives 5 s and 0 µs, while 2500 ms would give just 2 s.
    timeval tv{kSocketTimeoutMs / 1000, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

// Loops over partial sends and retries after EINTR; a zero return or any other error gives false.
// MSG_NOSIGNAL turns a peer that has closed into an error instead of a SIGPIPE.
bool SendAll(int fd, const unsigned char* data, std::size_t size) {
    while (size > 0) {
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0) {
            if (sent < 0 && errno == EINTR)
                continue;
            return false;
        }
        data += sent;
        size -= static_cast<std::size_t>(sent);
    }
    return true;
}

} // namespace

// Only a whole positive decimal counts: "2000" gives 2000, while "2000x", "0", "-5" or an unset or
// empty variable all give the fallback.
long SizeFromEnv(const char* name, long fallback) {
    const char* text = std::getenv(name);
    if (text == nullptr || *text == '\0')
        return fallback;
    char* end = nullptr;
    const long value = std::strtol(text, &end, 10);
    return (end != nullptr && *end == '\0' && value > 0) ? value : fallback;
}

// Raises the soft limit only, capped at the hard limit, and never lowers it; an infinite soft
// limit and any failure leave the limit as it was.
void RaiseDescriptorLimit(long wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    rlim_t target = static_cast<rlim_t>(wanted);
    if (limit.rlim_max != RLIM_INFINITY && target > limit.rlim_max)
        target = limit.rlim_max;
    if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < target) {
        limit.rlim_cur = target;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

// /proc/net/udp shows ports in upper-case hex, so port 799 becomes ":031F" and is matched against
// the last five characters of local_address. The rx_queue field after the colon is parsed as hex.
// The first matching line wins, and -1 means no socket on that port was listed.
long UdpQueuedBytes(unsigned short port) {
    std::ifstream in("/proc/net/udp");
    char local[32];
    std::snprintf(local, sizeof local, ":%04X", static_cast<unsigned>(port));
    for (std::string line; std::getline(in, line);) {
        // "sl local_address rem_address st tx_queue:rx_queue ..."
        std::istringstream fields(line);
        std::string slot, address, remote, state, queues;
        if (!(fields >> slot >> address >> remote >> state >> queues))
            continue;
        if (address.size() < 5 || address.compare(address.size() - 5, 5, local) != 0)
            continue;
        const std::size_t colon = queues.find(':');
        if (colon != std::string::npos)
            return std::strtol(queues.c_str() + colon + 1, nullptr, 16);
    }
    return -1;
}

// Returns a connected descriptor that the caller must close, or -1 if socket or connect fails; the
// 5 s timeouts cover later sends and receives.
int ConnectGateway() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return -1;
    SetTimeouts(fd);
    const sockaddr_in a = Loopback(kGatewayPort);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Identifies as the device by sending its number in decimal followed by '(', so device 12 sends
// "12(". It then reads a single reply byte. Only on 0x28 does it send the encoded block for a unit
// with just its number set. The result is the reply byte, or -1 if connecting, sending, receiving
// or the block send failed.
int GatewayExchange(unsigned device) {
    const int fd = ConnectGateway();
    if (fd < 0)
        return -1;
    const std::string ident = std::to_string(device) + "(";
    int reply = -1;
    unsigned char byte = 0;
    if (SendAll(fd, reinterpret_cast<const unsigned char*>(ident.data()), ident.size()) &&
        recv(fd, &byte, 1, 0) == 1) {
        reply = byte;
        if (byte == 0x28) {
            gwsim::UnitState unit;
            unit.number = device;
            const std::vector<unsigned char> block = gwsim::EncodeKorax(unit);
            if (!SendAll(fd, block.data(), block.size()))
                reply = -1;
        }
    }
    close(fd);
    return reply;
}

bool MakeReady(unsigned device, std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // The exchange's reply is ignored; readiness is judged only by a status answer, each round
        // waiting up to 600 ms for one.
        GatewayExchange(device);
        if (StatusAnswered(static_cast<std::uint16_t>(device), std::chrono::milliseconds(600)))
            return true;
    }
    return false;
}

// Bound to an ephemeral loopback port and connected to the agent's UDP port, so recv takes only
// datagrams from that address.
UdpClient::UdpClient() {
    fd_ = socket(AF_INET, SOCK_DGRAM, 0);
    const sockaddr_in local = Loopback(0);
    bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local);
    const sockaddr_in agent = Loopback(kAgentUdpPort);
    connect(fd_, reinterpret_cast<const sockaddr*>(&agent), sizeof agent);
}

UdpClient::~UdpClient() {
    if (fd_ >= 0)
        close(fd_);
}

// Ident and device are written little-endian into a 16-byte header: device 1 gives bytes 01 00 at
// offsets 2 and 3.
void UdpClient::SendRequest(std::uint16_t ident, std::uint16_t device) const {
    std::vector<unsigned char> header(16, 0);
    header[0] = static_cast<unsigned char>(ident & 0xFF);
    header[1] = static_cast<unsigned char>(ident >> 8);
    header[2] = static_cast<unsigned char>(device & 0xFF);
    header[3] = static_cast<unsigned char>(device >> 8);
    header[6] = 1; // one packet
    SendRaw(header);
}

void UdpClient::SendRaw(const std::vector<unsigned char>& bytes) const {
    // A refused send (the agent's queue is not ours to see) is not an error here.
    (void)send(fd_, bytes.data(), bytes.size(), MSG_DONTWAIT);
}

// Waits up to `limit` for a datagram, then reads it without blocking into a 4096-byte buffer
// trimmed to its real length. On a timeout the vector is left as it was; on a failed read it is
// cleared.
bool UdpClient::Receive(std::vector<unsigned char>& datagram,
                        std::chrono::milliseconds limit) const {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(limit.count())) <= 0)
        return false;
    datagram.resize(4096);
    const ssize_t got = recv(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT);
    if (got < 0) {
        datagram.clear();
        return false;
    }
    datagram.resize(static_cast<std::size_t>(got));
    return true;
}

// Each query uses a new client and so a new source port.
bool Query(std::uint16_t ident, std::uint16_t device, std::vector<unsigned char>& answer,
           std::chrono::milliseconds limit) {
    UdpClient client;
    client.SendRequest(ident, device);
    return client.Receive(answer, limit);
}

// A reply counts only if its length is exactly kStatusAnswerLength.
bool StatusAnswered(std::uint16_t device, std::chrono::milliseconds limit) {
    std::vector<unsigned char> answer;
    return Query(kGetStatus, device, answer, limit) && answer.size() == kStatusAnswerLength;
}

// Sections are named by position, UPS_00, UPS_01 and so on, not by device number; each unit's Name
// and Device both come from its device number. Lines end in CRLF.
std::string BalvixIni(const std::vector<UnitSettings>& units) {
    std::string ini =
        "[System]\r\nName=Load\r\nEventLog=2\r\n[Network]\r\nPort=" + std::to_string(kNetworkPort) +
        "\r\n";
    for (std::size_t i = 0; i < units.size(); i++) {
        char section[32];
        std::snprintf(section, sizeof section, "UPS_%02u", static_cast<unsigned>(i));
        ini += std::string("[") + section + "]\r\nName=Unit " + std::to_string(units[i].device) +
               "\r\nType=" + units[i].model_code + "\r\nDevice=" + std::to_string(units[i].device) +
               "\r\nConnection=4\r\nIPAddress=\r\nKLDConnTime=" + std::to_string(units[i].poll_s) +
               "\r\nKLDTimeout=" + std::to_string(units[i].timeout_s) + "\r\n";
    }
    return ini;
}

std::unique_ptr<itest::Process> StartAgent(const std::string& profile,
                                           const std::vector<std::string>& options) {
    // The agent binary's path comes from QUORVANT_BIN, followed by any extra options.
    std::vector<std::string> command{QUORVANT_BIN};
    command.insert(command.end(), options.begin(), options.end());
    // The native agent itself: /proc must show its own descriptors and memory.
    auto agent = std::make_unique<itest::Process>(
        command, std::vector<std::string>{"ALLUSERSPROFILE=" + profile}, false);
    // Yields nullptr when the gateway port does not open within 20 s.
    if (!itest::WaitForTcpPort(kGatewayPort, std::chrono::seconds(20)))
        return nullptr;
    return agent;
}

} // namespace load
