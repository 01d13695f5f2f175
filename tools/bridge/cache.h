// What the poller last heard from the agents, read by both front-ends. The
// poller replaces a unit's entry as a whole; readers take the entry they find
// and keep it as long as they need, so a read never waits for the agent.
#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "query/client.h"
#include "units.h"

namespace bridge {

using Clock = std::chrono::steady_clock;

// The latest answers of one unit.
struct UnitEntry {
    query::Bytes ident; // identification answer, empty until one came
    query::Bytes data;  // device data answer, empty until one came
    std::string serial; // from the browse list
    Clock::time_point data_time{};
};

// The latest browse answer of one agent.
struct AgentEntry {
    std::vector<query::Bytes> browse; // empty when the last browse request went unanswered
    std::uint64_t garbage = 0;        // datagrams from the agent that were no answers
};

class Cache {
  public:
    Cache(std::vector<bridge::Agent> agents, std::vector<bridge::Unit> units,
          Clock::duration stale_after);

    const std::vector<bridge::Agent>& Agents() const { return agents_; }
    const std::vector<bridge::Unit>& Units() const { return units_; }
    Clock::duration StaleAfter() const { return stale_after_; }
    // The unit with this NUT name, or -1.
    int Find(const std::string& nut_name) const;

    std::shared_ptr<const UnitEntry> Entry(std::size_t index) const;
    std::shared_ptr<const AgentEntry> AgentState(std::size_t index) const;
    // A unit is stale until its first device data answer and again when none
    // has come for the stale time.
    bool Stale(const UnitEntry& entry, Clock::time_point now) const;

    void Store(std::size_t index, std::shared_ptr<const UnitEntry> entry);
    void StoreAgent(std::size_t index, std::shared_ptr<const AgentEntry> entry);

    // The metrics exposition of every agent and unit as cached; stale units
    // count as not answered.
    std::string Exposition(Clock::time_point now) const;

  private:
    const std::vector<bridge::Agent> agents_;
    const std::vector<bridge::Unit> units_;
    const Clock::duration stale_after_;
    mutable std::mutex lock_;
    std::vector<std::shared_ptr<const UnitEntry>> entries_;
    std::vector<std::shared_ptr<const AgentEntry>> agent_entries_;
};

} // namespace bridge
