// The agent and the baseline server as children of the runner. Each child
// is killed when its object goes and when the runner dies, however it dies.
#pragma once

#include <memory>
#include <string>

#include "integration/process.h"
#include "options.h"
#include "support/temp_folder.h"

namespace bench {

// The data folder of one run. A runner killed by a signal cannot remove
// it; RemoveStaleDataFolders, at the next run, removes those whose runner
// is gone.
std::unique_ptr<support::TempFolder> MakeDataFolder();
void RemoveStaleDataFolders();

// Waits until nobody holds the gateway port and the agent's UDP port
// (integration tests may be running); false after `wait_s` seconds.
bool WaitForFreePorts(int wait_s);

// Starts the agent with 32 configured units on `root` as its all-users
// folder: as under systemd (no option, no trace) or, with --mode debug, in
// the foreground with its console trace discarded. Waits for both of its
// ports; `startup_ms` is the time from the start to both ports open. Null
// when the agent did not open them.
std::unique_ptr<itest::Process> StartAgent(const Options& o, const support::TempFolder& root,
                                           double& startup_ms);

// Starts the bare loopback server; `port` is the port it reports. Null when
// it did not report one.
std::unique_ptr<itest::Process> StartBaseline(const Options& o, unsigned short& port);

// Signals the child and waits for its end, with SIGKILL after a while: the
// exit code, 128 + signal, or -1 when it had to be killed.
int StopChild(itest::Process& child, int signo);

} // namespace bench
