// The poller against a fake agent on loopback that works like the real one:
// every 250 ms it takes up to six datagrams and answers them. The poller must
// never have more than six requests waiting, must fill the cache from the
// answers, and must cope with silent units, junk and a silent agent.
#include <gtest/gtest.h>

#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <thread>

#include "answers.h"
#include "bridge/poller.h"
#include "query/metrics.h"

using namespace bridge_test;
using asio::ip::udp;
using namespace std::chrono_literals;

namespace {

// Each pass of the fake agent's loop starts with a sleep of this length; kPerPass is the
// waiting-request bound the tests hold the poller to.
constexpr auto kPass = 250ms;
constexpr std::size_t kPerPass = 6;

// Answer replies normally; Silent never replies; JunkThenAnswer sends a 5-byte junk datagram and a
// data answer one byte short before each real reply; ErrorAnswer replies to identification with an
// error answer and to the other requests normally.
enum class Behaviour { Answer, Silent, JunkThenAnswer, ErrorAnswer };

// Binds a UDP socket to a loopback port the system chooses (port 0), and a thread runs Run until
// the destructor sets stop_ and joins, so destruction can wait up to one sleep of kPass.
class FakeAgent {
  public:
    explicit FakeAgent(std::map<std::uint16_t, Behaviour> units)
        : units_(std::move(units)),
          socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
        // Non-blocking, so receive_from reports an error once the queue is empty and the draining
        // loop ends instead of blocking the pass.
        socket_.non_blocking(true);
        thread_ = std::thread([this] { Run(); });
    }
    ~FakeAgent() {
        stop_ = true;
        thread_.join();
    }
    unsigned short Port() const { return socket_.local_endpoint().port(); }
    // The largest number of datagrams found queued in any one pass; the tests compare it with
    // kPerPass to check the poller's in-flight limit.
    std::size_t MostWaiting() const { return most_waiting_; }
    // Counts every datagram handed to Answer, including those dropped for silence or a short
    // header.
    unsigned Requests() const { return requests_; }
    // When set from the test, Answer still counts requests but sends nothing, so the agent looks
    // dead.
    std::atomic<bool> silent{false};

  private:
    void Run() {
        while (!stop_) {
            std::this_thread::sleep_for(kPass);
            // Everything waiting now was sent before this pass: with the
            // limit kept, never more than one pass can take.
            std::size_t waiting = 0;
            std::vector<std::pair<Bytes, udp::endpoint>> taken;
            for (;;) {
                Bytes request(kPacketBufferSize);
                udp::endpoint from;
                asio::error_code ec;
                // With the non-blocking socket an empty queue yields an error code, which ends the
                // draining loop.
                const std::size_t n = socket_.receive_from(asio::buffer(request), from, 0, ec);
                if (ec) {
                    break;
                }
                // The buffer was sized for the largest packet; cutting it to the received length
                // lets Answer check the real size against kHeaderSize.
                request.resize(n);
                ++waiting;
                taken.emplace_back(std::move(request), from);
            }
            most_waiting_ = std::max<std::size_t>(most_waiting_, waiting);
            for (std::size_t i = 0; i < taken.size(); ++i) {
                if (i < kPerPass) {
                    Answer(taken[i].first, taken[i].second);
                } else {
                    deferred_.push_back(taken[i]); // the next pass's, in order
                }
            }
            std::vector<std::pair<Bytes, udp::endpoint>> later;
            later.swap(deferred_);
            for (auto& d : later) {
                Answer(d.first, d.second);
            }
        }
    }

    void SendTo(const Bytes& bytes, const udp::endpoint& to) {
        asio::error_code ec;
        socket_.send_to(asio::buffer(bytes), to, 0, ec);
    }

    void Answer(const Bytes& request, const udp::endpoint& to) {
        ++requests_;
        // A request shorter than the header cannot carry a code and a device number, so it gets no
        // reply.
        if (silent || request.size() < kHeaderSize) {
            return;
        }
        // The request code sits little-endian at bytes 0 and 1, the device number at bytes 2 and
        // 3.
        const std::uint16_t code = get_le16(&request[0]);
        const std::uint16_t device = get_le16(&request[2]);
        const auto unit = units_.find(device);
        // Devices not in units_ get no reply, the same as Silent ones.
        if (unit == units_.end() || unit->second == Behaviour::Silent) {
            return;
        }
        const std::string name = "Unit " + std::to_string(device);
        TDevice d = KoraxRecord();
        // Putting the device number in the record lets a test tell which unit's answer landed in
        // which cache entry: entry i must hold i + 1.
        d.load_percent_1 = device;
        // Two bad datagrams go out before each real reply; for unit 3's identification and data
        // requests that makes the four garbage datagrams the second test expects.
        if (unit->second == Behaviour::JunkThenAnswer) {
            SendTo(Bytes(5, 0xEE), to);
            Bytes wrong = DataAnswer(device, d);
            wrong.resize(wrong.size() - 1);
            SendTo(wrong, to);
        }
        // Only identification fails, so unit 4 still gets data but never an identity.
        if (unit->second == Behaviour::ErrorAnswer && code == kGetIdentif) {
            // Error layout: kErrorAnswer at byte 0, the device at 2, kRrAnswer at 14, the failed
            // request code's low byte at 16 and a fixed 99 at 17.
            Bytes error(kErrorAnswerLength, 0);
            put_le16(&error[0], kErrorAnswer);
            put_le16(&error[2], device);
            put_le16(&error[14], kRrAnswer);
            error[16] = static_cast<unsigned char>(code);
            error[17] = 99;
            SendTo(error, to);
            return;
        }
        switch (code) {
        case kGetIdentif:
            SendTo(IdentAnswer(device, name.c_str(), kTypeKorax, "KORAX-9-10"), to);
            break;
        case kGetDevData:
            SendTo(DataAnswer(device, d), to);
            break;
        case kGetBrowseData: {
            std::uint16_t slot = 1;
            // One browse answer per configured unit, slots counted from 1 in ascending device
            // order (the map's order), each with serial "SN<number>", which the first test finds
            // again in the cache entries.
            for (const auto& [number, behaviour] : units_) {
                const std::string serial = "SN" + std::to_string(number);
                SendTo(BrowseAnswer(device, slot++, ("Unit " + std::to_string(number)).c_str(),
                                    serial.c_str()),
                       to);
            }
            break;
        }
        default:
            break;
        }
    }

    // Device number to behaviour; read by the agent thread only after construction.
    std::map<std::uint16_t, Behaviour> units_;
    asio::io_context io_;
    udp::socket socket_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<std::size_t> most_waiting_{0};
    std::atomic<unsigned> requests_{0};
    // Touched only by the agent thread inside Run.
    std::vector<std::pair<Bytes, udp::endpoint>> deferred_;
};

// Every unit belongs to agent 0 and is numbered 1..units, so cache entry i holds device i + 1; the
// stale time is one hour.
std::unique_ptr<bridge::Cache> CacheFor(unsigned short port, std::uint16_t units) {
    bridge::Agent agent;
    agent.host = "127.0.0.1";
    agent.port = port;
    agent.label = "127.0.0.1:" + std::to_string(port);
    std::vector<bridge::Unit> list;
    for (std::uint16_t d = 1; d <= units; ++d) {
        list.push_back({0, d, "Unit " + std::to_string(d), "u" + std::to_string(d)});
    }
    return std::make_unique<bridge::Cache>(std::vector<bridge::Agent>{agent}, list, 1h);
}

// Default poller options except the answer timeout.
bridge::PollerOptions Options(unsigned timeout_ms) {
    bridge::PollerOptions o;
    o.timeout_ms = timeout_ms;
    return o;
}

// Ten answering units: the first round sends 21 requests, one browse plus an identification and a
// data request for each unit.
TEST(Poller, KeepsSixInFlightAndFillsTheCache) {
    std::map<std::uint16_t, Behaviour> units;
    for (std::uint16_t d = 1; d <= 10; ++d) {
        units[d] = Behaviour::Answer;
    }
    FakeAgent agent(units);
    auto cache = CacheFor(agent.Port(), 10);
    bridge::Poller poller(*cache, 0, Options(2000));
    std::string error;
    ASSERT_TRUE(poller.Open(error)) << error;
    const auto result = poller.Round();
    // A browse request, then identification and data of each unit.
    EXPECT_EQ(result.sent, 21u);
    EXPECT_EQ(result.answered, 21u);
    EXPECT_EQ(result.garbage, 0u);
    // Reaching exactly kMaxInFlight shows the poller fills its window, not merely stays under it.
    EXPECT_EQ(result.most_in_flight, bridge::kMaxInFlight);
    EXPECT_LE(agent.MostWaiting(), kPerPass);
    const auto now = bridge::Clock::now();
    for (std::size_t i = 0; i < 10; ++i) {
        const auto entry = cache->Entry(i);
        EXPECT_FALSE(cache->Stale(*entry, now)) << i;
        EXPECT_EQ(entry->serial, "SN" + std::to_string(i + 1));
        // The byte at the header plus the offset of load_percent_1 must equal the device number
        // set by Answer.
        EXPECT_EQ(entry->data[kHeaderSize + offsetof(TDevice, load_percent_1)], i + 1);
    }
    EXPECT_EQ(cache->AgentState(0)->browse.size(), 10u);

    // Later rounds ask for the data only.
    const auto again = poller.Round();
    // Eleven sent, ten fewer than the first round.
    EXPECT_EQ(again.sent, 11u);
    EXPECT_EQ(again.answered, 11u);
    EXPECT_LE(agent.MostWaiting(), kPerPass);
}

// Unit 2's requests can only end by timeout; with a 600 ms timeout the round must still end within
// 3 s, and the 9 sent are one browse plus two requests for each of the four units.
TEST(Poller, SilentUnitsJunkAndErrorAnswersTouchOnlyTheirOwnUnit) {
    FakeAgent agent({{1, Behaviour::Answer},
                     {2, Behaviour::Silent},
                     {3, Behaviour::JunkThenAnswer},
                     {4, Behaviour::ErrorAnswer}});
    auto cache = CacheFor(agent.Port(), 4);
    bridge::Poller poller(*cache, 0, Options(600));
    std::string error;
    ASSERT_TRUE(poller.Open(error)) << error;
    const auto t0 = bridge::Clock::now();
    const auto result = poller.Round();
    EXPECT_LT(bridge::Clock::now() - t0, 3s);
    EXPECT_EQ(result.sent, 9u);
    EXPECT_EQ(result.garbage, 4u); // two junk datagrams for each request of unit 3
    EXPECT_LE(agent.MostWaiting(), kPerPass);
    const auto now = bridge::Clock::now();
    EXPECT_FALSE(cache->Stale(*cache->Entry(0), now));
    // Unit 2 never answered, so it has no data and counts as stale.
    EXPECT_TRUE(cache->Stale(*cache->Entry(1), now));
    EXPECT_TRUE(cache->Entry(1)->data.empty());
    EXPECT_FALSE(cache->Stale(*cache->Entry(2), now));
    // Unit 3's data are exactly one full-length answer, so neither the 5-byte junk nor the
    // truncated answer was stored.
    EXPECT_EQ(cache->Entry(2)->data.size(), static_cast<std::size_t>(kDevDataAnswerLength));
    // Data without identification: not served.
    EXPECT_TRUE(cache->Entry(3)->ident.empty());
    EXPECT_FALSE(cache->Entry(3)->data.empty());
    EXPECT_TRUE(cache->Stale(*cache->Entry(3), now));
}

// Two units give five answers in the first round (browse plus two per unit); once the agent falls
// silent, the next round must end within 1.5 s with a 400 ms timeout.
TEST(Poller, SilentAgentLeavesEverythingStaleAndTheRoundEnds) {
    FakeAgent agent({{1, Behaviour::Answer}, {2, Behaviour::Answer}});
    auto cache = CacheFor(agent.Port(), 2);
    bridge::Poller poller(*cache, 0, Options(400));
    std::string error;
    ASSERT_TRUE(poller.Open(error)) << error;
    ASSERT_EQ(poller.Round().answered, 5u);
    agent.silent = true;
    const auto t0 = bridge::Clock::now();
    const auto result = poller.Round();
    EXPECT_LT(bridge::Clock::now() - t0, 1500ms);
    EXPECT_EQ(result.answered, 0u);
    // A round with no answers leaves the agent's browse list empty.
    EXPECT_TRUE(cache->AgentState(0)->browse.empty());
    // The old data stay until they are older than the stale time.
    const auto entry = cache->Entry(0);
    EXPECT_FALSE(cache->Stale(*entry, bridge::Clock::now()));
    // Entries turn stale just past one hour after data_time, matching the stale time set in
    // CacheFor.
    EXPECT_TRUE(cache->Stale(*entry, entry->data_time + 1h + 1ms));
    const std::string exposition = cache->Exposition(entry->data_time + 1h + 1ms);
    // At that time the exposition reports the agent as down and unit 1's scrape as failed,
    // labelled with the agent's label.
    EXPECT_NE(exposition.find("quorvant_up{agent=\"" + cache->Agents()[0].label + "\"} 0\n"),
              std::string::npos)
        << exposition;
    EXPECT_NE(exposition.find("quorvant_ups_scrape_success{agent=\"" + cache->Agents()[0].label +
                              "\",name=\"\",device=\"1\"} 0\n"),
              std::string::npos)
        << exposition;
}

// Two agents, each with a unit numbered 1, both stored fresh.
TEST(CacheExposition, CoversEveryAgentWithItsLabel) {
    bridge::Agent a, b;
    a.label = "10.0.0.1:5000";
    b.label = "10.0.0.2:5000";
    bridge::Cache cache({a, b}, {{0, 1, "A", "a"}, {1, 1, "B", "b"}}, 1h);
    const auto now = bridge::Clock::now();
    StoreFresh(cache, 0, 1, "A", kTypeKorax, KoraxRecord(), now);
    StoreFresh(cache, 1, 1, "B", kTypeKorax, KoraxRecord(), now);
    const std::string text = cache.Exposition(now);
    for (const char* label : {"10.0.0.1:5000", "10.0.0.2:5000"}) {
        EXPECT_NE(text.find(std::string("quorvant_ups_scrape_success{agent=\"") + label + "\""),
                  std::string::npos)
            << text;
    }
    // One HELP line per family however many agents.
    std::size_t helps = 0;
    // Searching again from at + 1 counts every occurrence of the HELP line, not just the first.
    for (std::size_t at = text.find("# HELP quorvant_up "); at != std::string::npos;
         at = text.find("# HELP quorvant_up ", at + 1)) {
        ++helps;
    }
    EXPECT_EQ(helps, 1u);
}

} // namespace
