// The agent's heartbeat for the service manager's watchdog: the loops that
// keep the agent useful tick it on each turn, and the service manager hears
// that the agent is alive only while every one of them keeps turning. A
// deadlocked or stalled loop therefore gets the agent restarted.
#pragma once

#include <chrono>

enum HeartbeatLoop : unsigned {
    kHeartbeatAccept = 0,  // the gateway link's accept and supervision loop
    kHeartbeatNetwork = 1, // the Network thread's pass over the agent port
    kHeartbeatLoops = 2,
};

// One turn of a loop. A loop joins the heartbeat on its first turn, so a
// part that never started (the gateway port could not be opened) does not
// hold the others back.
void HeartbeatTick(HeartbeatLoop loop);
// The same at a given time of the monotonic clock (tests).
void HeartbeatTickAt(HeartbeatLoop loop, std::chrono::steady_clock::time_point now);
// Forgets every loop and the last report (tests).
void HeartbeatReset();
