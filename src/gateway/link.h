// The gateway link's start-up and tear-down: the socket library and the
// worker pool, the listening port, the Timer thread that brings the link up,
// and the release of everything the link holds.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr unsigned short kVortaPort = 799;

// 0 before the socket library was started, 1 while a start is under way or
// after a failed one, 2 after a successful start.
extern std::atomic<int> WinsockInitialized;
// The port open_vorta_port listens on; tests set 0 for an ephemeral port.
extern std::atomic<unsigned short> g_nVortaPort;

// Starts the socket library and the worker pool once; 0 on success or when
// already done, 1 on failure (a later call tries again).
int InitWinsock();
// Opens the listening socket on port 799; 0, 1 (InitWinsock failed) or 2.
int open_vorta_port();
// Creates and arms the accept event and starts the accept thread; 0 when the
// thread runs, 1 after a failure (the link is then torn down).
unsigned StartAcceptThread();
// Stops the accept thread and the workers and empties the client list.
void CleanUp();
// Releases everything the link holds after a failed start-up, each
// resource at most once.
void ReleaseLinkResources();

// The Timer thread body: builds the device table, opens both ports, starts
// the accept thread; 0 once the accept thread runs, 1 after a failed start.
unsigned TimerProcess(void* unused);

// Stops and frees everything of the link (tests).
void GatewayReset();
