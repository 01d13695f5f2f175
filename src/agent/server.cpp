// The agent's UDP server: the socket, the Network thread's polling pass,
// the receive with its acceptance rules and the send of the answer.
#include "agent/server.h"

#include <cstdio>
#include <cstring>

#include "agent/packet.h"
#include "config/ini.h"
#include "device/device.h"
#include "diag/comm_trace.h"
#include "diag/heartbeat.h"
#include "diag/trace.h"

char local_node[256];
char local_ipaddr[20];
std::atomic<int> ExitthreadhNetworkProcess{0};

// 0 means no socket, and every function here checks for 0 before touching the socket.
std::atomic<plat::Socket> pasive_udp_socket{0};
// from_receive is overwritten on each receive and copied to from_response at send time, so an
// answer goes to the source of the datagram last received.
plat::Ipv4Peer from_receive;
plat::Ipv4Peer from_response;
char last_snmp_peer_name[20];
std::atomic<bool> TCPIP_in_receive{false};
std::atomic<int> network_pass_datagrams{0};
std::atomic<unsigned long> network_pass_count{0};

namespace {

// Results of udp_receive.
constexpr int kReceiveDone = 0;
constexpr int kReceiveNothing = 1;
constexpr int kReceiveFailed = 2;
constexpr int kReceiveNoSocket = 9;
constexpr int kReceiveBusy = 200;

// Results of udp_rs_send.
constexpr int kSendDone = 0;
constexpr int kSendNothing = 1;
constexpr int kSendNoSocket = 9;

// The "OutPacket" dumps show the start of the answer only.
constexpr std::size_t kOutPacketDumpBytes = 25;
constexpr std::size_t kDumpHeaderSize = 96;

// Clears the busy flag on every way out of udp_receive.
struct BusyGuard {
    // Runs on every return from udp_receive once the busy flag has been taken, including the early
    // returns.
    ~BusyGuard() { TCPIP_in_receive.store(false); }
};

void ReportSocketError(const char* what) {
    char text[256];
    plat::SystemErrorText(plat::LastSocketError(), text, sizeof text);
    std::fprintf(stderr, "%s: %s\n", what, text);
}

} // namespace

bool DigitsAndDotsOnly(const char* text) {
    if (*text == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') {
            return false;
        }
    }
    return true;
}

void RefreshLocalAddress() {
    plat::LocalHostName(local_node, sizeof local_node);
    if (!DigitsAndDotsOnly(local_node)) {
        // When the host name is already an address, local_ipaddr is not written and keeps whatever
        // it held before.
        plat::FirstIpv4Of(local_node, local_ipaddr, sizeof local_ipaddr);
    }
    if (k_monitor1.load() >= 2) {
        printfc_f("%s [%s] ... ", local_node, local_ipaddr);
    }
}

unsigned short AgentPortFor(std::uint16_t configured_port) {
    // configured_port is promoted and the subtraction is done in unsigned arithmetic, then masked
    // to 16 bits: 5002 gives 5000, 1 gives 65535 and 0 gives 65534.
    return static_cast<unsigned short>((configured_port - kAgentPortOffset) & 0xFFFFu);
}

plat::Socket udp_open(int unused, unsigned short port) {
    (void)unused;
    const plat::Socket s = plat::UdpCreate();
    if (s == 0) {
        ReportSocketError("UDP socket");
        return 0;
    }
    const int bound = plat::UdpBind(s, port);
    // A bind failure closes the new socket before returning 0, so a failed open leaves no socket
    // behind.
    if (bound != 0) {
        if (k_monitor1.load() != 0) {
            printfc_f("\n\rBind UDP socket on port %u error %u [%X] !", unsigned{port},
                      static_cast<unsigned>(bound), static_cast<unsigned>(bound));
        }
        plat::SocketClose(s);
        return 0;
    }
    RefreshLocalAddress();
    return s;
}

unsigned NetworkTimerProcess(void* unused) {
    (void)unused;
    for (;;) {
        // The exit flag is checked before each sleep and pass, so a stop takes effect within one
        // polling period plus one pass.
        if (ExitthreadhNetworkProcess.load() != 0) {
            printfc("\nThread Network: exit thread");
            return 0;
        }
        plat::SleepMs(kNetworkPollMs);
        NetworkComm();
        // The heartbeat ticks after every pass, whether or not any datagram arrived.
        HeartbeatTick(kHeartbeatNetwork);
    }
}

int NetworkComm() {
    if (k_monitor.load() >= 4) {
        printfc("*");
    }
    const plat::Socket s = pasive_udp_socket.load();
    if (s == 0) {
        return 0;
    }
    network_pass_count.fetch_add(1);
    int received = 0;
    // The pass stops at the first receive that is not done: nothing waiting, a failure or a busy
    // receive all end it early, so each pass handles at most six datagrams.
    for (int i = 0; i < kDatagramsPerPass; ++i) {
        if (i > 0 && k_monitor.load() >= 4) {
            printfc("@");
        }
        if (udp_receive(s, 0) != kReceiveDone) {
            break;
        }
        ++received;
    }
    network_pass_datagrams.store(received);
    return received;
}

// A value stored in network byte order, read in the host's.
static std::uint32_t HostOrder32(std::uint32_t network) {
    unsigned char b[4];
    std::memcpy(b, &network, sizeof b);
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           std::uint32_t{b[3]};
}

static std::uint16_t HostOrder16(std::uint16_t network) {
    unsigned char b[2];
    std::memcpy(b, &network, sizeof b);
    return static_cast<std::uint16_t>((b[0] << 8) | b[1]);
}

int udp_receive(plat::Socket s, int unused) {
    (void)unused;
    if (s == 0) {
        return kReceiveNoSocket;
    }
    // exchange takes the flag atomically; a second caller arriving while one receive runs gets 200
    // and touches nothing.
    if (TCPIP_in_receive.exchange(true)) {
        return kReceiveBusy;
    }
    BusyGuard guard;

    // A short datagram reads as a request whose missing bytes are zero.
    from_receive = plat::Ipv4Peer{};
    // Cleared before each read so that the bytes past a short datagram are zero when the fixed
    // header fields are read.
    std::memset(in_packet, 0, sizeof in_packet);
    // Readable, not a byte count: an empty datagram must not jam the queue.
    if (!plat::UdpReadable(s)) {
        return kReceiveNothing;
    }
    const unsigned level = k_monitor1.load();
    if (level >= 2) {
        printfc("*");
    }
    const long got = plat::UdpReceive(s, in_packet, sizeof in_packet, from_receive);
    if (got <= 0) {
        // A result of -2 is traced as an oversize datagram; any other non-positive result is
        // returned as a failure without a trace.
        if (got == -2 && level >= 2) {
            zapis_stat_com("UDP  : datagram longer than 2500 bytes dropped ");
        }
        return kReceiveFailed;
    }
    if (!PlausibleRequester(from_receive)) {
        // An answer would go to a whole subnet or to no one: a forged source.
        if (level >= 2) {
            char peer[sizeof last_snmp_peer_name];
            plat::Ipv4Text(from_receive.addr, peer, sizeof peer);
            zapis_stat_com_f("UDP  : Receive REQUEST from [%s] port %u ... refused, no answer ",
                             peer, unsigned{HostOrder16(from_receive.port)});
        }
        // A refused datagram counts as done, so the pass goes on to the next datagram waiting.
        return kReceiveDone;
    }
    if (udp_handle_request(in_packet, static_cast<int>(got), s) != 0) {
        udp_rs_send(s);
    }
    return kReceiveDone;
}

bool PlausibleRequester(const plat::Ipv4Peer& from) {
    const std::uint32_t address = HostOrder32(from.addr);
    const bool unspecified = address == 0;
    const bool broadcast = address == 0xFFFFFFFFu;
    // Multicast addresses have 1110 as their top four bits: 0xE0000001 >> 28 is 0xE.
    const bool multicast = (address >> 28) == 0xE; // 224.0.0.0/4
    return from.port != 0 && !unspecified && !broadcast && !multicast;
}

int udp_handle_request(const unsigned char* datagram, int length, plat::Socket s) {
    // A zero, negative or oversize length gets no answer.
    if (length <= 0 || static_cast<std::size_t>(length) > sizeof in_packet) {
        return 0;
    }
    // udp_receive has already read into in_packet, so the copy happens only for a datagram held
    // elsewhere.
    if (datagram != in_packet) {
        // Missing header bytes of a short datagram read as zero.
        std::memset(in_packet, 0, sizeof in_packet);
        std::memcpy(in_packet, datagram, static_cast<std::size_t>(length));
    }
    const unsigned level = k_monitor1.load();
    if (level >= 2) {
        printfc("!");
    }
    in_length = length;
    plat::Ipv4Text(from_receive.addr, last_snmp_peer_name, sizeof last_snmp_peer_name);
    if (level >= 3) {
        char header[kDumpHeaderSize];
        std::snprintf(header, sizeof header, "received %d bytes from %s: \n", in_length,
                      last_snmp_peer_name);
        comm_dump_packet(header, in_packet, static_cast<std::size_t>(in_length), kDumpReceived);
    }

    in_packet_header = reinterpret_cast<DataNet*>(in_packet);
    // Converts the header to host order in place; udp_agent_parse relies on in_packet holding
    // host-order header fields.
    swap_udp_header(in_packet_header);
    if (in_packet_header->RR != kRrRequest) {
        return 0;
    }
    if (level >= 2) {
        zapis_stat_com_f("UDP  : Receive REQUEST from [%s] ... OK ", last_snmp_peer_name);
    }
    if (in_packet_header->Dev == kDevNone) {
        return 0;
    }
    const int slot = FindGatewaySlot(in_packet_header->Dev);
    // A slot whose ready_status is 0 is treated like an unknown device and gets no answer.
    if (slot < 0 || ready_status[slot].load() == 0) {
        return 0;
    }
    if (udp_agent_parse(in_packet, in_length, out_packet, &out_length, from_receive.addr, s) == 0) {
        return 0;
    }
    const std::size_t answer_length = static_cast<std::size_t>(out_length);
    if (k_monitor1.load() >= 4) {
        // This first dump shows the answer in host order, before the password number is filled in
        // and before the conversion.
        comm_dump_limited("OutPacket1:", out_packet, answer_length, kOutPacketDumpBytes, -1, -1,
                          kDumpSent);
    }
    out_packet_header = reinterpret_cast<DataNet*>(out_packet);
    // udp_agent_parse leaves Password at 0; it is filled in here, so a configured number of 0
    // leaves the field at 0.
    if (INI.System.PasswordProtection != 0) {
        out_packet_header->Password = INI.System.PasswordProtection;
    }
    // Converted to wire order last, after every field is final; udp_rs_send sends the buffer as it
    // stands.
    swap_udp_header(out_packet_header);
    if (k_monitor1.load() >= 4) {
        comm_dump_limited("OutPacket2:", out_packet, answer_length, kOutPacketDumpBytes,
                          kPasswordByte1, kPasswordByte2, kDumpSent);
    }
    return 1;
}

int udp_rs_send(plat::Socket s) {
    if (s == 0) {
        return kSendNoSocket;
    }
    from_response = from_receive;
    char peer[sizeof last_snmp_peer_name];
    plat::Ipv4Text(from_response.addr, peer, sizeof peer);
    const unsigned level = k_monitor1.load();
    if (level >= 2) {
        zapis_stat_com_f("UDP  : Send RESPONSE packet to [%s] ... OK ", peer);
    }
    // A header-only answer, with out_length of 16 or less, is not sent; one example is a handler
    // that found no device record.
    if (out_length <= static_cast<int>(kHeaderSize)) {
        zapis_stat_com("NO DATA - SEND RESPONSE ABORTED ! ");
        return kSendNothing;
    }
    const std::size_t length = static_cast<std::size_t>(out_length);
    if (level >= 3) {
        // The password number never reaches the trace: dump a copy with its
        // bytes cleared.
        unsigned char shown[kPacketBufferSize];
        // The dump works on a copy, so clearing the password bytes never changes what is sent.
        std::memcpy(shown, out_packet, length);
        shown[kPasswordByte1] = 0;
        shown[kPasswordByte2] = 0;
        // get_le16 reads the Ident from a buffer already in wire order; only a 264-byte browse
        // answer carries the password byte, at 16 + 246 = 262.
        if (get_le16(out_packet) == kGetBrowseData && out_length == kBrowseAnswerLength) {
            shown[kBrowsePasswordByte] = 0;
        }
        char header[kDumpHeaderSize];
        std::snprintf(header, sizeof header, "sent %d bytes to %s: \n", out_length, peer);
        comm_dump_packet(header, shown, length, kDumpSent);
    }
    // A failed send is traced only at level 4 and still returns 0, because the result reports an
    // attempt, not a delivery.
    if (plat::UdpSend(s, out_packet, length, from_response) < 0 && level >= 4) {
        printfc_f(" Function: sendto Error: %u ", static_cast<unsigned>(plat::LastSocketError()));
    }
    return kSendDone;
}

void AgentReset() {
    // exchange takes the socket and leaves 0 in one step, so the socket is closed at most once
    // even if the reset runs twice.
    const plat::Socket s = pasive_udp_socket.exchange(0);
    if (s != 0) {
        plat::SocketClose(s);
    }
    from_receive = plat::Ipv4Peer{};
    from_response = plat::Ipv4Peer{};
    std::memset(last_snmp_peer_name, 0, sizeof last_snmp_peer_name);
    std::memset(local_node, 0, sizeof local_node);
    std::memset(local_ipaddr, 0, sizeof local_ipaddr);
    TCPIP_in_receive.store(false);
    network_pass_datagrams.store(0);
    network_pass_count.store(0);
    PacketReset();
}
