// Helpers of the load and fault tests: a gateway exchange, a monitoring
// client's request, and what /proc tells about the agent.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <vector>

#include "integration/process.h"
#include "load/proc_stats.h"

namespace load {

inline constexpr unsigned short kGatewayPort = 799;
// The agent answers monitoring clients on Network Port minus 2.
inline constexpr std::uint16_t kNetworkPort = 15102;
inline constexpr unsigned short kAgentUdpPort = kNetworkPort - 2;

inline constexpr std::uint16_t kGetIdentif = 1;
inline constexpr std::uint16_t kGetStatus = 3;
inline constexpr std::uint16_t kGetDevData = 4;
inline constexpr std::uint16_t kGetBrowseData = 16;
inline constexpr std::size_t kStatusAnswerLength = 97;

// A size from the environment, or the default when unset or not a number.
long SizeFromEnv(const char* name, long fallback);

// Raises this process's descriptor limit (and so that of the agents it
// starts) to `wanted` or the hard limit.
void RaiseDescriptorLimit(long wanted);

using proc::CpuTicks;
using proc::OpenDescriptors;
using proc::ResidentKib;
// Bytes waiting in the receive queue of the UDP socket on a loopback port, -1
// when /proc/net/udp does not list it.
long UdpQueuedBytes(unsigned short port);

// A connected TCP socket to the gateway port, or -1.
int ConnectGateway();

// One gateway exchange: identification of `device`, the agent's reply byte,
// the KORAX data block when asked, close. The reply byte, or -1 when the
// connection or the reply failed.
int GatewayExchange(unsigned device);

// Serves `device` until a status query is answered; false after `limit`.
bool MakeReady(unsigned device, std::chrono::milliseconds limit);

// A monitoring client on an ephemeral loopback port.
class UdpClient {
  public:
    UdpClient();
    ~UdpClient();
    UdpClient(const UdpClient&) = delete;
    UdpClient& operator=(const UdpClient&) = delete;
    int fd() const { return fd_; }
    void SendRequest(std::uint16_t ident, std::uint16_t device) const;
    void SendRaw(const std::vector<unsigned char>& bytes) const;
    // One datagram, or false after `limit`.
    bool Receive(std::vector<unsigned char>& datagram, std::chrono::milliseconds limit) const;

  private:
    int fd_ = -1;
};

// A request and its answer, false when none came within `limit`.
bool Query(std::uint16_t ident, std::uint16_t device, std::vector<unsigned char>& answer,
           std::chrono::milliseconds limit);
// True when a status query for `device` is answered within `limit`.
bool StatusAnswered(std::uint16_t device, std::chrono::milliseconds limit);

// The balvix.ini of the tests: one gateway unit per entry, each {device
// number, KLDTimeout}, by default a KORAX unit asked for data at every
// identification.
struct UnitSettings {
    unsigned device;
    unsigned timeout_s;
    const char* model_code = "KORAX-9-0000";
    unsigned poll_s = 0; // KLDConnTime
};
std::string BalvixIni(const std::vector<UnitSettings>& units);

// The agent in the foreground (-debug, or the options given) on a data
// folder; waits for its gateway port.
std::unique_ptr<itest::Process> StartAgent(const std::string& profile,
                                           const std::vector<std::string>& options = {"-debug"});

} // namespace load
