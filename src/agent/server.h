// The agent's UDP server as the rest of the agent sees it.
#pragma once

#include <cstddef>

// The local host name and its IPv4 address in dotted form; written only
// while the ports are opened.
extern char local_node[256];
extern char local_ipaddr[20];

// Opens the agent's UDP port (INI.Network.Port - 2, modulo 65536); 0 when
// open, 1 when the socket library cannot be started, 2 when the socket
// cannot be opened.
int open_tcpip_port();

// The Network thread body: every 250 ms up to six datagrams, until its
// exit flag is set.
unsigned NetworkTimerProcess(void* unused);

// Closes the socket and clears the server's state (tests).
void AgentReset();
