// Requests whose source no answer may go to: forged on loopback with a raw
// socket, they reach the real agent and get no answer.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "load/load_util.h"

using namespace std::chrono_literals;

namespace {

constexpr std::size_t kIpHeaderSize = 20;
constexpr std::size_t kUdpHeaderSize = 8;
constexpr std::size_t kRequestSize = 16;
constexpr unsigned char kUdpProtocol = 17;
constexpr const char kRefused[] = "... refused, no answer";
constexpr const char kAnswered[] = "Send RESPONSE packet to [";

// A status request for `device` as an IPv4 datagram from `source`:`port`
// to the agent (the system fills in the header checksum and length).
std::vector<unsigned char> ForgedRequest(const char* source, std::uint16_t port,
                                         std::uint16_t device) {
    std::vector<unsigned char> packet(kIpHeaderSize + kUdpHeaderSize + kRequestSize, 0);
    unsigned char* ip = packet.data();
    ip[0] = 0x45; // version 4, five words
    ip[8] = 64;   // time to live
    ip[9] = kUdpProtocol;
    in_addr from{};
    inet_pton(AF_INET, source, &from);
    std::memcpy(ip + 12, &from, 4);
    const in_addr to{htonl(INADDR_LOOPBACK)};
    std::memcpy(ip + 16, &to, 4);
    unsigned char* udp = ip + kIpHeaderSize;
    const std::uint16_t ports[2] = {htons(port), htons(load::kAgentUdpPort)};
    std::memcpy(udp, ports, sizeof ports);
    const std::uint16_t udp_length = htons(kUdpHeaderSize + kRequestSize);
    std::memcpy(udp + 4, &udp_length, 2); // checksum 0: none
    unsigned char* request = udp + kUdpHeaderSize;
    request[0] = static_cast<unsigned char>(load::kGetStatus);
    request[2] = static_cast<unsigned char>(device & 0xFF);
    request[3] = static_cast<unsigned char>(device >> 8);
    request[6] = 1;
    return packet;
}

std::size_t Count(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        count++;
    return count;
}

TEST(ForgedSource, RequestsFromImplausibleSourcesGetNoAnswer) {
    const int raw = socket(AF_INET, SOCK_RAW, IPPROTO_RAW);
    if (raw < 0)
        GTEST_SKIP() << "forging a source needs a raw socket (root)";
    ASSERT_FALSE(itest::TcpPortOpen(load::kGatewayPort)) << "port 799 is taken";
    itest::DataFolder data;
    data.WriteIni("balvix.ini", load::BalvixIni({{1, 3600}}));
    std::unique_ptr<itest::Process> agent = load::StartAgent(data.root.path(), {"-debugmax"});
    ASSERT_NE(agent, nullptr);
    ASSERT_TRUE(load::MakeReady(1, 10s));
    // A request from a real client is answered and traced as such.
    ASSERT_TRUE(load::StatusAnswered(1, 2s));
    ASSERT_TRUE(agent->WaitForOutput(kAnswered, 2s));
    const std::size_t answered_before = Count(agent->Stdout(), kAnswered);

    struct Source {
        const char* address;
        std::uint16_t port;
    };
    // An unspecified source cannot be forged: the system fills in its own.
    const Source sources[] = {
        {"255.255.255.255", 4000}, // broadcast
        {"224.0.0.1", 4000},       // multicast: all hosts
        {"239.255.255.250", 1900}, // multicast, the top of the range
        {"127.0.0.1", 0},          // port 0
    };
    const sockaddr_in agent_address{
        AF_INET, htons(load::kAgentUdpPort), {htonl(INADDR_LOOPBACK)}, {}};
    for (const Source& source : sources) {
        const std::vector<unsigned char> packet = ForgedRequest(source.address, source.port, 1);
        ASSERT_EQ(sendto(raw, packet.data(), packet.size(), 0,
                         reinterpret_cast<const sockaddr*>(&agent_address), sizeof agent_address),
                  static_cast<ssize_t>(packet.size()))
            << source.address;
        // One poll of the server takes it (four polls a second).
        std::this_thread::sleep_for(300ms);
    }
    close(raw);
    ASSERT_TRUE(load::StatusAnswered(1, 2s)) << "a real client is still answered";
    std::this_thread::sleep_for(300ms);

    const std::string trace = agent->Stdout();
    EXPECT_EQ(Count(trace, kRefused), std::size(sources)) << trace.substr(trace.size() - 4000);
    EXPECT_EQ(Count(trace, kAnswered), answered_before + 1) << "answers to forged sources";
    for (const Source& source : sources) {
        const std::string line = std::string("from [") + source.address + "] port " +
                                 std::to_string(source.port) + " " + kRefused;
        EXPECT_NE(trace.find(line), std::string::npos) << line;
    }
    agent->Signal(SIGINT);
    EXPECT_EQ(agent->Wait(15s), 0);
}

} // namespace
