// The cache of agent answers.
#include "cache.h"

#include "query/metrics.h"

namespace bridge {

// Every unit and agent slot starts out pointing at one shared empty entry, so Stale holds for
// every unit until the poller stores data. Sharing does not matter because entries are const and
// are only ever replaced.
Cache::Cache(std::vector<bridge::Agent> agents, std::vector<bridge::Unit> units,
             Clock::duration stale_after)
    : agents_(std::move(agents)), units_(std::move(units)), stale_after_(stale_after),
      entries_(units_.size(), std::make_shared<const UnitEntry>()),
      agent_entries_(agents_.size(), std::make_shared<const AgentEntry>()) {}

// Searches the units in their configured order, and the first unit with the name wins.
int Cache::Find(const std::string& nut_name) const {
    for (std::size_t i = 0; i < units_.size(); ++i) {
        if (units_[i].nut_name == nut_name) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

std::shared_ptr<const UnitEntry> Cache::Entry(std::size_t index) const {
    const std::lock_guard<std::mutex> hold(lock_);
    // The lock covers only copying the pointer; the caller then reads the entry without holding
    // it. at() throws std::out_of_range for an index past the units.
    return entries_.at(index);
}

std::shared_ptr<const AgentEntry> Cache::AgentState(std::size_t index) const {
    const std::lock_guard<std::mutex> hold(lock_);
    return agent_entries_.at(index);
}

bool Cache::Stale(const UnitEntry& entry, Clock::time_point now) const {
    // For example, with a stale time of 17 s, data received 18 s ago is stale. So is an entry that
    // has data but no identification yet.
    return entry.data.empty() || entry.ident.empty() || now - entry.data_time > stale_after_;
}

void Cache::Store(std::size_t index, std::shared_ptr<const UnitEntry> entry) {
    const std::lock_guard<std::mutex> hold(lock_);
    entries_.at(index) = std::move(entry);
}

void Cache::StoreAgent(std::size_t index, std::shared_ptr<const AgentEntry> entry) {
    const std::lock_guard<std::mutex> hold(lock_);
    agent_entries_.at(index) = std::move(entry);
}

std::string Cache::Exposition(Clock::time_point now) const {
    std::vector<query::AgentAnswers> answers(agents_.size());
    for (std::size_t a = 0; a < agents_.size(); ++a) {
        answers[a].agent = agents_[a].label;
        // Each agent's entry is taken under the lock separately, so agents and units may come from
        // different moments of polling.
        answers[a].browse = AgentState(a)->browse;
    }
    for (std::size_t i = 0; i < units_.size(); ++i) {
        const auto entry = Entry(i);
        // A unit's agent field indexes this vector, so it must be below the agent count.
        query::AgentAnswers& agent = answers[units_[i].agent];
        agent.devices.push_back(units_[i].device);
        const bool fresh = !Stale(*entry, now);
        // A stale unit still adds its device but gets empty answers. The devices, ident and data
        // lists grow together, so each keeps one position per unit.
        agent.ident.push_back(fresh ? entry->ident : query::Bytes{});
        agent.data.push_back(fresh ? entry->data : query::Bytes{});
    }
    return query::BuildExposition(answers);
}

} // namespace bridge
