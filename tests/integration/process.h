// Starting the real binaries for black-box tests (Linux).
#pragma once

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

#include "support/temp_folder.h"

namespace itest {

// True when the agent runs under a wrapper (Wine) named by QUORVANT_WRAPPER.
bool Wrapped();

// The agent's data folder for a test: $ALLUSERSPROFILE/Balvix/. Wine sets
// the Windows program's all-users folder itself, so under Wine the folder is
// the prefix's C:\ProgramData\Balvix\ (WINE_DATA_DIR), emptied for each test.
struct DataFolder {
    support::TempFolder root;
    std::string balvix() const;
    DataFolder();
    void WriteIni(const std::string& name, const std::string& content) const;
    // A file of the data folder.
    std::string Read(const std::string& name) const;
};

// What becomes of a child's standard output and error.
enum class Output { Files, Discard };

// A child process whose standard output and error go to files (or
// nowhere). It is killed when this object goes, and when the thread that
// started it ends, however that happens.
class Process {
  public:
    // `command` is run as given; when the environment names a wrapper in
    // QUORVANT_WRAPPER (for instance "wine") and `wrap` is set, the
    // wrapper runs the program.
    Process(const std::vector<std::string>& command, const std::vector<std::string>& env,
            bool wrap = true, Output output = Output::Files);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    pid_t pid() const { return pid_; }
    void Signal(int signo) const;
    // The exit code, or -1 when the process did not end in time (it is then
    // killed), or 128 + signal when a signal ended it.
    int Wait(std::chrono::milliseconds limit);
    bool Running();
    std::string Stdout() const;
    std::string Stderr() const;
    // Waits until standard output contains the text.
    bool WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const;

  private:
    pid_t pid_ = -1;
    bool done_ = false;
    int status_ = 0;
    support::TempFolder out_{"process"};
};

// The path of a built program, from the macros the build passes.
std::string AgentBin();

// True when something accepts TCP connections on 127.0.0.1:port.
bool TcpPortOpen(unsigned short port);
bool WaitForTcpPort(unsigned short port, std::chrono::milliseconds limit);

} // namespace itest
