// The agent's UDP server as the rest of the agent sees it.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/platform.h"

// The local host name and its IPv4 address in dotted form; written only
// while the ports are opened.
extern char local_node[256];
extern char local_ipaddr[20];

// True when the text is not empty and holds digits and dots only: a host
// name that is an address already and is not looked up.
bool DigitsAndDotsOnly(const char* text);
// Reads the local host name into local_node and, unless the name is an
// address already, its first IPv4 address into local_ipaddr; traces both at
// k_monitor1 2 or more. Called while the ports are opened.
void RefreshLocalAddress();

// Opens the agent's UDP port (INI.Network.Port - 2, modulo 65536) once the
// socket library runs; 0 when open, 2 when the socket cannot be opened.
int open_tcpip_port();

// The Network thread's exit request: 0 while it is to run, 1 once it is to
// end. The service sets it when it stops the threads.
extern std::atomic<int> ExitthreadhNetworkProcess;

// The Network thread body: every 250 ms up to six datagrams, until its
// exit flag is set.
unsigned NetworkTimerProcess(void* unused);

// Closes the socket and clears the server's state (tests).
void AgentReset();

// ---- the server's own state and steps ----

// The Network thread's polling period and the most datagrams one pass handles.
inline constexpr unsigned kNetworkPollMs = 250;
inline constexpr int kDatagramsPerPass = 6;
// The agent's port lies this far below the product's configured port.
inline constexpr unsigned kAgentPortOffset = 2;

// The agent's UDP socket; 0 while it is not open. Written once while the
// ports are opened, read by the Network thread.
extern std::atomic<plat::Socket> pasive_udp_socket;
// Source of the datagram last received, and the address the answer goes to.
// Network thread only.
extern plat::Ipv4Peer from_receive;
extern plat::Ipv4Peer from_response;
// Dotted text of the last requester's address (the Network thread's own).
extern char last_snmp_peer_name[20];
// Set while udp_receive runs.
extern std::atomic<bool> TCPIP_in_receive;
// Datagrams received in the last pass and passes made since the reset, for
// the trace and the tests.
extern std::atomic<int> network_pass_datagrams;
extern std::atomic<unsigned long> network_pass_count;

// The agent's UDP port for a configured product port.
unsigned short AgentPortFor(std::uint16_t configured_port);

// Creates, configures and binds the UDP socket on the port; the socket or 0.
plat::Socket udp_open(int unused, unsigned short port);
// One polling pass: up to six datagrams. Returns the number received.
int NetworkComm();
// Receives and handles at most one datagram: 0 received (answered or not),
// 1 none waiting, 2 receive failed or datagram dropped, 9 no socket,
// 200 already running.
int udp_receive(plat::Socket s, int unused);
// False for a source no answer may go to: the unspecified address, the
// broadcast address, a multicast address or port 0.
bool PlausibleRequester(const plat::Ipv4Peer& from);
// Handles one received datagram (from_receive holds its source): header
// conversion, the acceptance rules and the answer. 1 when out_packet holds
// an answer of out_length bytes to send, 0 when none is due. A datagram
// outside in_packet is first copied there; the socket only serves the
// browse request, which sends its own records.
int udp_handle_request(const unsigned char* datagram, int length, plat::Socket s);
// Sends out_packet to the last requester: 0 after a send attempt, 1 nothing
// to send, 9 no socket.
int udp_rs_send(plat::Socket s);

// ---- the request handlers ----

// Builds the answer to the request in `in` into `out`; 1 when `out` holds an
// answer to send, 0 when nothing is to be sent.
int udp_agent_parse(unsigned char* in, int in_len, unsigned char* out, int* out_len,
                    std::uint32_t requester, plat::Socket s);
void GetIdentif(unsigned char* in, int in_len, unsigned char* out, int* out_len);
void GetStatus(unsigned char* in, int in_len, unsigned char* out, int* out_len);
void GetBrowseData(unsigned char* in, int in_len, unsigned char* out, int* out_len, plat::Socket s);
