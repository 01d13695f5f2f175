// Polls one agent over its client protocol into the cache. The agent handles
// six datagrams per 250 ms pass, shared with every other client, so the
// poller never has more than that many requests in flight and asks each unit
// for its device data once per interval (its identification less often).
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>

#include "cache.h"
#include "query/client.h"

namespace bridge {

// The most requests the agent answers in one pass.
inline constexpr std::size_t kMaxInFlight = 6;
inline constexpr std::chrono::milliseconds kDefaultInterval{5000};
inline constexpr unsigned kDefaultRequestTimeoutMs = 2000;
// The identification changes only with the agent's configuration.
inline constexpr unsigned kIdentEveryRounds = 12;

struct PollerOptions {
    std::chrono::milliseconds interval = kDefaultInterval;
    unsigned timeout_ms = kDefaultRequestTimeoutMs;
};

// What one round did, for the log and the tests.
struct RoundResult {
    unsigned sent = 0;
    unsigned answered = 0;
    unsigned garbage = 0;
    std::size_t most_in_flight = 0;
};

class Poller {
  public:
    Poller(Cache& cache, std::size_t agent, PollerOptions options);
    ~Poller();
    Poller(const Poller&) = delete;
    Poller& operator=(const Poller&) = delete;

    // Resolves the agent and opens the socket; false with a message.
    bool Open(std::string& error);
    // One round: asks every unit of the agent and stores what comes back.
    RoundResult Round();
    // Rounds every interval on a thread of its own until Stop.
    void Start();
    void Stop();

  private:
    void Run();

    Cache& cache_;
    const std::size_t agent_;
    const PollerOptions options_;
    query::Client client_;
    unsigned rounds_ = 0;
    std::uint64_t garbage_ = 0;
    std::uint16_t browse_device_ = 0;
    std::thread thread_;
    std::mutex stop_lock_;
    std::condition_variable stop_signal_;
    bool stop_ = false;
};

} // namespace bridge
