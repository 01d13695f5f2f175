// One agent's polling rounds.
#include "poller.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <map>

#include "agent/packet.h"
#include "device/device.h"

namespace bridge {

namespace {

// Sleep between checks for a readable socket while requests are in flight, so waiting for answers
// does not spin the CPU.
constexpr unsigned kReceivePollMs = 1;
// Where a browse record carries the unit's name and serial number.
constexpr std::size_t kBrowseNameOffset = kHeaderSize + 124;
// Offsets of the serial number and the slot number in a browse record; the slot keys the browse
// map in Round, so repeated copies of one record collapse into one.
constexpr std::size_t kBrowseSerialOffset = kHeaderSize + 146;
constexpr std::size_t kBrowseSlotOffset = kHeaderSize + 162;
// The identification answer carries the unit's name right after the header; Round compares it with
// the browse names to find the unit's serial.
constexpr std::size_t kIdentNameOffset = kHeaderSize;
// Widths are maximums: Field stops at the first NUL within them.
constexpr std::size_t kNameWidth = 20;
constexpr std::size_t kSerialWidth = 16;
// Where an error answer names the request it refuses.
constexpr std::size_t kErrorCodeOffset = kHeaderSize;

// One request, queued or in flight; `deadline` is set only when it is sent, and an answer must
// carry the same device number to match it.
struct Request {
    std::uint16_t code = 0;
    std::uint16_t device = 0;
    std::size_t unit = 0; // index into the cache's units
    Clock::time_point deadline{};
};

// Reads a text field of at most `width` bytes, ending at the first NUL; the caller must make sure
// `bytes` holds at least offset + width bytes, as strnlen may read that far.
std::string Field(const query::Bytes& bytes, std::size_t offset, std::size_t width) {
    const char* text = reinterpret_cast<const char*>(bytes.data() + offset);
    return std::string(text, strnlen(text, width));
}

// The exact length an answer must have to match a request of `code`; every code other than
// identification and device data is taken as browse.
std::size_t AnswerLength(std::uint16_t code) {
    switch (code) {
    case kGetIdentif:
        return kIdentAnswerLength;
    case kGetDevData:
        return kDevDataAnswerLength;
    default:
        return kBrowseAnswerLength;
    }
}

} // namespace

Poller::Poller(Cache& cache, std::size_t agent, PollerOptions options)
    : cache_(cache), agent_(agent), options_(options) {}

Poller::~Poller() {
    Stop();
    query::ClientClose(client_);
}

bool Poller::Open(std::string& error) {
    const bridge::Agent& agent = cache_.Agents().at(agent_);
    std::uint32_t addr = 0;
    if (!query::ResolveHost(agent.host, addr)) {
        error = "cannot resolve the agent host " + agent.host;
        return false;
    }
    if (!query::ClientOpen(client_, addr, agent.port)) {
        error = "cannot open a UDP socket for " + agent.label;
        return false;
    }
    return true;
}

// Sends its requests through a window of at most kMaxInFlight, then updates the cache
// copy-on-write: each unit that got an answer gets a new entry built from its previous one, and
// units without answers keep their old entry untouched.
RoundResult Poller::Round() {
    RoundResult result;
    const auto& units = cache_.Units();
    // Indices of the cache's units that belong to this agent; the rest of the round works only on
    // these.
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < units.size(); ++i) {
        if (units[i].agent == agent_) {
            mine.push_back(i);
        }
    }
    if (mine.empty()) {
        return result;
    }
    // The browse request must name a ready gateway unit: the one that last
    // answered, else the first.
    if (browse_device_ == 0 || std::none_of(mine.begin(), mine.end(), [&](std::size_t i) {
            return units[i].device == browse_device_;
        })) {
        // Example: if device 4 answered device data last round but is no longer among this agent's
        // units, browsing falls back to the first unit's device.
        browse_device_ = units[mine.front()].device;
    }
    std::deque<Request> queue;
    // The browse request goes first so its records arrive early; its unit index is unused, as
    // browse answers are kept by slot, not by unit.
    queue.push_back({kGetBrowseData, browse_device_, mine.front(), {}});
    std::map<std::size_t, std::shared_ptr<const UnitEntry>> before;
    for (const std::size_t i : mine) {
        before[i] = cache_.Entry(i);
        // Identification is asked when the unit has none yet and on every kIdentEveryRounds-th
        // round: with 12, rounds 0, 12, 24 and so on. The counter is bumped only after queueing,
        // so the first round always asks.
        if (before[i]->ident.empty() || rounds_ % kIdentEveryRounds == 0) {
            queue.push_back({kGetIdentif, units[i].device, i, {}});
        }
        queue.push_back({kGetDevData, units[i].device, i, {}});
    }
    ++rounds_;

    std::map<std::size_t, query::Bytes> ident, data;
    std::map<std::size_t, Clock::time_point> data_time;
    std::map<std::uint16_t, query::Bytes> browse; // by slot: the last record comes twice
    std::vector<Request> in_flight;
    query::Bytes packet(kPacketBufferSize);
    const auto timeout = std::chrono::milliseconds(options_.timeout_ms);
    while (!queue.empty() || !in_flight.empty()) {
        // Fill the window; a request whose send fails is dropped without retry and not counted in
        // `sent`.
        while (in_flight.size() < kMaxInFlight && !queue.empty()) {
            Request r = queue.front();
            queue.pop_front();
            // The deadline runs from the moment of sending, not from the start of the round.
            r.deadline = Clock::now() + timeout;
            if (query::SendRequest(client_, r.code, r.device)) {
                in_flight.push_back(r);
                result.sent++;
            }
        }
        result.most_in_flight = std::max(result.most_in_flight, in_flight.size());
        const auto now = Clock::now();
        // Expired requests are dropped without retry; their units simply get no update this round.
        std::erase_if(in_flight, [&](const Request& r) { return now >= r.deadline; });
        if (in_flight.empty()) {
            // Nothing left to wait for: loop back to send more or, if the queue is also empty, end
            // the round.
            continue;
        }
        // Poll rather than block, so deadlines keep being checked; wait kReceivePollMs between
        // checks.
        if (!plat::UdpReadable(client_.socket)) {
            plat::SleepMs(kReceivePollMs);
            continue;
        }
        plat::Ipv4Peer from;
        const long got = plat::UdpReceive(client_.socket, packet.data(), packet.size(), from);
        if (got < 0 || from.addr != client_.agent.addr || from.port != client_.agent.port) {
            continue; // not from the agent
        }
        const auto length = static_cast<std::size_t>(got);
        // Anything shorter than a header or without the answer marker at byte 14 counts as
        // garbage.
        if (length < kHeaderSize || get_le16(&packet[14]) != kRrAnswer) {
            result.garbage++;
            continue;
        }
        const std::uint16_t code = get_le16(&packet[0]);
        const std::uint16_t device = get_le16(&packet[2]);
        // Browse records are kept before matching, so a copy arriving after its request was
        // answered or expired still counts while the round runs.
        if (code == kGetBrowseData && length == kBrowseAnswerLength) {
            browse[get_le16(&packet[kBrowseSlotOffset])].assign(packet.begin(),
                                                                packet.begin() + got);
        }
        // The request this datagram answers, or refuses with an error answer.
        const auto match = std::find_if(in_flight.begin(), in_flight.end(), [&](const Request& r) {
            if (r.device != device) {
                return false;
            }
            // An error answer names the refused request only by the low byte of its code at
            // kErrorCodeOffset; it ends that request, but no identification or device data is
            // stored for the unit.
            if (code == kErrorAnswer) {
                return length == kErrorAnswerLength &&
                       packet[kErrorCodeOffset] == static_cast<unsigned char>(r.code & 0xFF);
            }
            // A normal answer must also have exactly the expected length; a short or long one
            // falls through to garbage.
            return code == r.code && length == AnswerLength(r.code);
        });
        if (match == in_flight.end()) {
            if (code != kGetBrowseData) {
                result.garbage++; // late browse copies are expected, nothing else
            }
            continue;
        }
        result.answered++;
        if (code == kGetIdentif) {
            ident[match->unit].assign(packet.begin(), packet.begin() + got);
        } else if (code == kGetDevData) {
            data[match->unit].assign(packet.begin(), packet.begin() + got);
            data_time[match->unit] = Clock::now();
            // The last unit to answer device data becomes the next round's browse target, as it is
            // known to be ready.
            browse_device_ = match->device;
        }
        in_flight.erase(match);
    }

    auto agent_entry = std::make_shared<AgentEntry>();
    // The map yields records in slot order, one per slot.
    for (auto& [slot, record] : browse) {
        agent_entry->browse.push_back(std::move(record));
    }
    // The agent entry carries the running total since the poller was built, not this round's
    // count.
    garbage_ += result.garbage;
    agent_entry->garbage = garbage_;
    for (const std::size_t i : mine) {
        if (ident.count(i) == 0 && data.count(i) == 0) {
            continue; // nothing new: the entry ages towards stale
        }
        // Copy the old entry, so fields not answered this round (identification on most rounds)
        // keep their previous values; the old shared entry itself is never modified.
        auto entry = std::make_shared<UnitEntry>(*before[i]);
        if (ident.count(i) != 0) {
            entry->ident = std::move(ident[i]);
        }
        if (data.count(i) != 0) {
            entry->data = std::move(data[i]);
            entry->data_time = data_time[i];
        }
        if (!entry->ident.empty()) {
            const std::string name = Field(entry->ident, kIdentNameOffset, kNameWidth);
            // The serial comes from the browse record whose name equals the identification's name;
            // when several match, the last in slot order wins, and when none does, the previous
            // serial stays.
            for (const query::Bytes& record : agent_entry->browse) {
                if (Field(record, kBrowseNameOffset, kNameWidth) == name) {
                    entry->serial = Field(record, kBrowseSerialOffset, kSerialWidth);
                }
            }
        }
        cache_.Store(i, entry);
    }
    // The agent entry is stored every round, even when no unit got an answer.
    cache_.StoreAgent(agent_, agent_entry);
    return result;
}

void Poller::Start() {
    // The thread runs Round on this object until Stop; a second Start while it runs would assign
    // to a joinable std::thread, which terminates the program.
    thread_ = std::thread([this] { Run(); });
}

void Poller::Stop() {
    {
        // stop_ is set under the lock so that Run cannot check it and then miss the notification.
        const std::lock_guard<std::mutex> hold(stop_lock_);
        stop_ = true;
    }
    stop_signal_.notify_all();
    // Also works when Start was never called, as from the destructor: the thread is then not
    // joinable.
    if (thread_.joinable()) {
        thread_.join();
    }
}

void Poller::Run() {
    auto next = Clock::now();
    for (;;) {
        {
            std::unique_lock<std::mutex> hold(stop_lock_);
            // Waits until `next` or until Stop; wait_until returns the predicate's value, so true
            // means a stop was asked for.
            if (stop_signal_.wait_until(hold, next, [this] { return stop_; })) {
                return;
            }
        }
        // Advancing from the previous start rather than from now keeps a fixed cadence: with a
        // 5000 ms interval and a 1200 ms round, the next round still starts 5000 ms after this one
        // did.
        next += options_.interval;
        Round();
        const auto now = Clock::now();
        if (next < now) {
            next = now; // a round longer than the interval: the next one starts at once
        }
    }
}

} // namespace bridge
