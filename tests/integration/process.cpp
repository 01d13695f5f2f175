/*
 * Starts the agent, or a wrapper that runs it, as a forked child for black-box tests, and sends
 * the child's standard output and error to files in a temporary folder or to /dev/null. A Process
 * polls its child with waitpid. Running, Wait and the destructor share pid_, done_ and status_, so
 * the child is reaped only once, and Wait kills it after a deadline. DataFolder gives each test an
 * empty agent data folder, and other helpers poll for output text or for a loopback port that
 * accepts connections.
 */
#include "integration/process.h"

#include <arpa/inet.h>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace itest {

namespace fs = std::filesystem;

// An empty QUORVANT_WRAPPER counts as no wrapper, the same as an unset one.
bool Wrapped() {
    const char* wrapper = std::getenv("QUORVANT_WRAPPER");
    return wrapper != nullptr && wrapper[0] != '\0';
}

// Under a wrapper, a non-empty WINE_DATA_DIR wins. Otherwise the folder is inside the test's own
// temporary root.
std::string DataFolder::balvix() const {
    const char* wine_data = std::getenv("WINE_DATA_DIR");
    if (Wrapped() && wine_data != nullptr && wine_data[0] != '\0') {
        return wine_data;
    }
    return root.path() + "/Balvix";
}

DataFolder::DataFolder() {
    fs::create_directories(balvix());
    // Only the WINE_DATA_DIR folder can hold files from earlier tests, so only it is emptied.
    // Errors go into ec instead of being thrown, so a partial clean-up passes silently.
    if (balvix() != root.path() + "/Balvix") {
        std::error_code ec;
        for (const auto& entry : fs::directory_iterator(balvix(), ec)) {
            fs::remove_all(entry.path(), ec);
        }
    }
}

// A missing file gives an empty string, because nothing is copied from the unopened stream.
std::string DataFolder::Read(const std::string& name) const {
    std::ifstream in(balvix() + "/" + name, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

void DataFolder::WriteIni(const std::string& name, const std::string& content) const {
    std::ofstream out(balvix() + "/" + name, std::ios::binary);
    out << content;
}

Process::Process(const std::vector<std::string>& command, const std::vector<std::string>& env,
                 bool wrap, Output output) {
    std::vector<std::string> args;
    const char* wrapper = std::getenv("QUORVANT_WRAPPER");
    // The wrapper becomes argv[0], so execvp runs the wrapper with the real command as its
    // arguments.
    if (wrap && wrapper != nullptr && wrapper[0] != '\0') {
        args.emplace_back(wrapper);
    }
    args.insert(args.end(), command.begin(), command.end());
    const bool keep = output == Output::Files;
    std::string out = keep ? out_.path() + "/stdout" : "/dev/null";
    std::string err = keep ? out_.path() + "/stderr" : "/dev/null";
    // Read before fork, so the child can tell whether its parent died before PR_SET_PDEATHSIG took
    // effect.
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // The kernel sends SIGKILL when the thread that forked the child exits. This is what ties
        // the child to the starting thread.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) {
            _exit(127); // the parent is already gone
        }
        // Started as from a shell, whatever the parent ignores.
        signal(SIGPIPE, SIG_DFL);
        int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        int n = open("/dev/null", O_RDONLY);
        // Standard input comes from /dev/null, so the child never reads the test's terminal.
        dup2(n, 0);
        dup2(o, 1);
        dup2(e, 2);
        for (const auto& v : env) {
            // putenv keeps the pointer it is given, so each string is duplicated. Entries add to
            // the inherited environment, or replace a variable of the same name.
            putenv(strdup(v.c_str()));
        }
        std::vector<char*> argv;
        for (auto& a : args) {
            argv.push_back(a.data());
        }
        argv.push_back(nullptr);
        // execvp searches PATH only when argv[0] has no slash. If it fails, the child exits with
        // 127, and Wait reports that like any other exit code.
        execvp(argv[0], argv.data());
        _exit(127);
    }
}

Process::~Process() {
    // Kills and reaps a child that has not been reaped yet, so no zombie outlives the object.
    if (pid_ > 0 && !done_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, &status_, 0);
    }
}

void Process::Signal(int signo) const {
    if (pid_ > 0 && !done_) {
        kill(pid_, signo);
    }
}

bool Process::Running() {
    if (done_) {
        return false;
    }
    // With WNOHANG, waitpid returns 0 while the child runs. Once it returns pid_, status_ is final
    // and done_ stops further waits on that pid.
    if (waitpid(pid_, &status_, WNOHANG) == pid_) {
        done_ = true;
    }
    return !done_;
}

// Polls every 20 ms, so a 60 s limit is about 3000 polls. A child killed by SIGKILL (9) returns
// 128 + 9 = 137.
int Process::Wait(std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (Running()) {
        if (std::chrono::steady_clock::now() > end) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status_, 0);
            done_ = true;
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (WIFEXITED(status_)) {
        return WEXITSTATUS(status_);
    }
    return 128 + WTERMSIG(status_);
}

std::string Process::Stdout() const {
    return out_.Read("stdout");
}
std::string Process::Stderr() const {
    return out_.Read("stderr");
}

bool Process::WaitForOutput(const std::string& text, std::chrono::milliseconds limit) const {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        // Rereads the whole file on each poll, so text written in several pieces is found once all
        // of it is there.
        if (Stdout().find(text) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

std::string AgentBin() {
    const char* over = std::getenv("QUORVANT_AGENT");
    // A non-empty QUORVANT_AGENT overrides the QUORVANT_BIN path fixed at build time.
    return over != nullptr && over[0] != '\0' ? over : QUORVANT_BIN;
}

bool TcpPortOpen(unsigned short port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // One blocking connect to 127.0.0.1. Success means a listener accepted, and the socket is
    // closed at once.
    bool ok = connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    close(fd);
    return ok;
}

// Polls every 50 ms and returns false if the port never opens before the deadline.
bool WaitForTcpPort(unsigned short port, std::chrono::milliseconds limit) {
    auto end = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < end) {
        if (TcpPortOpen(port)) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}

} // namespace itest
