/*
 * Drives many gateway connections over loopback TCP from one asio io_context and measures them.
 * Run builds the gateways and starts each one either on the held-connection loop (Hold, then
 * Identify repeatedly) or on the reconnect loop (Connect, then SendBlock). Every handler chains
 * the next step for its own gateway until stop_at_ passes. All handlers share sample_, active_ and
 * the window bounds, so Run sets measure_from_ and stop_at_ before any gateway starts.
 */
#include "gateway_case.h"

#include <asio.hpp>
#include <memory>
#include <string>
#include <sys/resource.h>
#include <unistd.h>
#include <vector>

#include "../../tools/gwsim/encoder.h"
#include "load/proc_stats.h"

namespace bench {

namespace {

using asio::ip::tcp;
using namespace std::chrono_literals;

constexpr auto kDrainLimit = 5s;

// Handlers capture raw Gateway pointers. Run's vector keeps each Gateway alive until after the
// final poll.
struct Gateway {
    explicit Gateway(asio::io_context& io) : socket(io) {}
    tcp::socket socket;
    std::string ident;
    // Points into the owning GatewayLoad's blocks_; only the Exchange loop sends it.
    const std::vector<unsigned char>* block = nullptr;
    unsigned char reply = 0;
    // Start of the current exchange. Latency runs from here, so for Exchange it includes the
    // connect.
    Clock::time_point start;
    bool active = true;
};

class GatewayLoad {
  public:
    GatewayLoad(unsigned short port, pid_t server, Kind kind, unsigned char expected)
        : target_(asio::ip::address_v4::loopback(), port), server_(server), kind_(kind),
          expected_(expected) {}

    Sample Run(int connections, double warmup_s, double measure_s) {
        std::vector<std::unique_ptr<Gateway>> gateways;
        for (int i = 0; i < connections; i++) {
            auto g = std::make_unique<Gateway>(io_);
            // Held connections name the units that are never asked for data,
            // exchanges those that always are; KORAX and VELDA alternate.
            const int unit = i % kPolledUnits;
            // Example: i = 17 gives unit 1. IdentReply then sends "18(" and Exchange sends "2(".
            // Both use blocks_[1], the VELDA block.
            const int number = (kind_ == Kind::IdentReply ? kPolledUnits : 0) + unit + 1;
            g->ident = std::to_string(number) + "(";
            g->block = &blocks_[unit % 2];
            gateways.push_back(std::move(g));
        }
        const auto now = Clock::now();
        // With warmup_s 2 and measure_s 10 the window runs from now+2 s to now+12 s. The
        // duration<double> cast keeps fractional seconds.
        measure_from_ = now + std::chrono::duration_cast<Clock::duration>(
                                  std::chrono::duration<double>(warmup_s));
        stop_at_ = measure_from_ + std::chrono::duration_cast<Clock::duration>(
                                       std::chrono::duration<double>(measure_s));
        for (auto& g : gateways) {
            if (!g->active)
                continue;
            // active_ counts started gateways; Done brings it back down.
            active_++;
            if (kind_ == Kind::IdentReply)
                Hold(g.get());
            else
                Connect(g.get());
        }
        // The processor time of both sides over the measuring window.
        asio::steady_timer window(io_, measure_from_);
        // Two chained waits: the first fires at measure_from_ and takes a CPU mark, the second
        // fires at stop_at_ and takes another. from is captured by value because the outer
        // handler's local is gone by then.
        window.async_wait([&](const asio::error_code& ec) {
            if (ec)
                return;
            const CpuMark from = Mark();
            window.expires_at(stop_at_);
            window.async_wait([&, from](const asio::error_code& ec2) {
                if (ec2)
                    return;
                const CpuMark to = Mark();
                // A negative reading means the server's ticks could not be read, and server_cpu_s
                // is then left unset.
                if (from.server >= 0 && to.server >= 0)
                    sample_.server_cpu_s = to.server - from.server;
                sample_.client_cpu_s = to.client - from.client;
            });
        });
        // Returns at stop_at_ plus the drain limit, or earlier once no handler is pending. This
        // lets exchanges in flight at stop_at_ finish.
        io_.run_until(stop_at_ + kDrainLimit);
        window.cancel();
        // What has not ended by now never answered: closing its socket runs
        // its pending handler, which counts the failure.
        for (auto& g : gateways) {
            asio::error_code ignored;
            g->socket.close(ignored);
        }
        // run_until leaves io_ stopped, so restart is needed before poll can run the handlers made
        // ready by the closes.
        io_.restart();
        io_.poll();
        // Gateways still counted as active after the poll are added as failures.
        sample_.failed += active_;
        sample_.seconds = measure_s;
        return std::move(sample_);
    }

  private:
    struct CpuMark {
        double server;
        double client;
    };
    CpuMark Mark() const {
        rusage self{};
        getrusage(RUSAGE_SELF, &self);
        const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
        const long ticks = proc::CpuTicks(server_);
        // Ticks divided by the clock rate give seconds: 250 ticks at 100 per second is 2.5 s.
        return {ticks < 0 ? -1.0 : static_cast<double>(ticks) / sysconf(_SC_CLK_TCK),
                seconds(self.ru_utime) + seconds(self.ru_stime)};
    }

    // Inclusive at both ends, unlike the start check in Answered, which excludes stop_at_.
    bool Measuring(Clock::time_point t) const { return t >= measure_from_ && t <= stop_at_; }

    void Done(Gateway* g) {
        // With every gateway done and the window closed, run_until runs out
        // of work and returns.
        g->active = false;
        active_--;
    }

    void Fail(Gateway* g) {
        sample_.failed++;
        asio::error_code ignored;
        g->socket.close(ignored);
        Done(g);
    }

    // Held connection: opened once (during the warm-up), then identification,
    // reply byte, again.
    void Hold(Gateway* g) {
        g->socket.async_connect(target_, [this, g](const asio::error_code& ec) {
            if (ec)
                return Fail(g);
            asio::error_code option;
            // A failure to set no-delay is ignored; the gateway proceeds.
            g->socket.set_option(tcp::no_delay(true), option);
            Identify(g);
        });
    }

    void Identify(Gateway* g) {
        g->start = Clock::now();
        // The write's outcome is not checked. Only a read error or a reply byte other than
        // expected_ ends the gateway through Fail.
        asio::async_write(g->socket, asio::buffer(g->ident),
                          [](const asio::error_code&, std::size_t) {});
        asio::async_read(g->socket, asio::buffer(&g->reply, 1),
                         [this, g](const asio::error_code& ec, std::size_t) {
                             if (ec || g->reply != expected_)
                                 return Fail(g);
                             Answered(g);
                             // The loop continues only while the reply arrives before stop_at_.
                             if (Clock::now() < stop_at_)
                                 Identify(g);
                             else
                                 Done(g);
                         });
    }

    void Answered(Gateway* g) {
        const auto end = Clock::now();
        // Latency is kept only for exchanges begun inside the window, wherever they end.
        if (g->start >= measure_from_ && g->start < stop_at_)
            sample_.latency_us.push_back(Micros(end - g->start));
        // For Exchange, completions are counted in SendBlock after the block is written, not at
        // the reply byte.
        if (kind_ == Kind::IdentReply && Measuring(end))
            sample_.completed++;
    }

    // Whole exchange on a new connection each time.
    void Connect(Gateway* g) {
        g->start = Clock::now();
        asio::error_code ignored;
        // The socket object is reused for each connection. On the first call it is not open yet,
        // and that error is ignored.
        g->socket.close(ignored);
        g->socket.async_connect(target_, [this, g](const asio::error_code& ec) {
            if (ec)
                return Fail(g);
            asio::error_code option;
            g->socket.set_option(tcp::no_delay(true), option);
            asio::async_write(g->socket, asio::buffer(g->ident),
                              [](const asio::error_code&, std::size_t) {});
            asio::async_read(g->socket, asio::buffer(&g->reply, 1),
                             [this, g](const asio::error_code& ec2, std::size_t) {
                                 if (ec2 || g->reply != expected_)
                                     return Fail(g);
                                 Answered(g);
                                 SendBlock(g);
                             });
        });
    }

    void SendBlock(Gateway* g) {
        asio::async_write(g->socket, asio::buffer(*g->block),
                          [this, g](const asio::error_code& ec, std::size_t) {
                              if (ec)
                                  return Fail(g);
                              asio::error_code ignored;
                              // Half-closing before close ends the exchange as a finished send on
                              // this side.
                              g->socket.shutdown(tcp::socket::shutdown_send, ignored);
                              g->socket.close(ignored);
                              const auto end = Clock::now();
                              if (Measuring(end))
                                  sample_.completed++;
                              // An exchange finished after stop_at_ ends the gateway instead of
                              // reconnecting.
                              if (end < stop_at_)
                                  Connect(g);
                              else
                                  Done(g);
                          });
    }

    static std::vector<unsigned char> Block(gwsim::Family family) {
        gwsim::UnitState unit;
        unit.family = family;
        // Encodes an otherwise default unit whose only setting is its family.
        return gwsim::EncodeBlock(unit);
    }

    asio::io_context io_;
    tcp::endpoint target_;
    pid_t server_;
    Kind kind_;
    unsigned char expected_;
    // Built once per GatewayLoad; gateways point into it, so it must not be resized or replaced
    // during Run.
    const std::vector<unsigned char> blocks_[2] = {Block(gwsim::Family::Korax),
                                                   Block(gwsim::Family::Velda)};
    Clock::time_point measure_from_, stop_at_;
    Sample sample_;
    long active_ = 0;
};

} // namespace

Sample RunGatewayLoad(unsigned short port, pid_t server, Kind kind, unsigned char expected,
                      int connections, double warmup_s, double measure_s) {
    // Each call builds a fresh GatewayLoad with its own io_context and sample.
    return GatewayLoad(port, server, kind, expected).Run(connections, warmup_s, measure_s);
}

} // namespace bench
