/*
 * Times one round of UDP status requests. It opens count clients, sends every request back to
 * back, then polls all sockets until each has answered or the limit passes. Every latency runs
 * from one start time taken before the first send. Valid answers add a latency, and a receive that
 * fails or has the wrong length adds to failed. Clients still silent at the end also add to
 * failed, and completed gains every client that got any datagram.
 */
#include "status_case.h"

#include <algorithm>
#include <memory>
#include <poll.h>
#include <vector>

#include "load/load_util.h"

namespace bench {

void StatusRound(int count, unsigned device, std::chrono::milliseconds limit, Sample& sample) {
    std::vector<std::unique_ptr<load::UdpClient>> clients;
    for (int i = 0; i < count; i++)
        clients.push_back(std::make_unique<load::UdpClient>());
    const auto start = Clock::now();
    for (auto& c : clients)
        c->SendRequest(load::kGetStatus, static_cast<std::uint16_t>(device));
    std::vector<pollfd> fds;
    for (auto& c : clients)
        fds.push_back({c->fd(), POLLIN, 0});
    int waiting = count;
    const auto end = start + limit;
    std::vector<unsigned char> answer;
    while (waiting > 0 && Clock::now() < end) {
        const int ms = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(end - Clock::now()).count());
        // The timeout is at least 1 ms, so a sub-millisecond remainder does not become a
        // zero-timeout spin. A timeout or interruption just rechecks the deadline.
        if (poll(fds.data(), fds.size(), std::max(ms, 1)) <= 0)
            continue;
        // This is read once per wake-up, so all answers ready together get the same latency.
        const auto now = Clock::now();
        for (auto& p : fds) {
            if (p.fd < 0 || (p.revents & POLLIN) == 0)
                continue;
            const auto it = std::find_if(clients.begin(), clients.end(),
                                         [&](const auto& c) { return c->fd() == p.fd; });
            // Waiting already: the datagram is there.
            if ((*it)->Receive(answer, std::chrono::milliseconds(0)) &&
                answer.size() == load::kStatusAnswerLength)
                sample.latency_us.push_back(Micros(now - start));
            else
                sample.failed++;
            // A negative fd makes poll ignore the entry, so each client is counted only once.
            p.fd = -1;
            waiting--;
        }
    }
    sample.failed += waiting;
    sample.completed += count - waiting;
}

} // namespace bench
