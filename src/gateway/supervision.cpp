// Link supervision: the accept thread that accepts connections and watches
// each unit's time-out.
#include "gateway/supervision.h"

#include <thread>

#include "device/device.h"
#include "diag/heartbeat.h"
#include "diag/trace.h"
#include "gateway/connection.h"
#include "gateway/exchange.h"

std::optional<TAcceptEvent> g_hAcceptEvent;
plat::Thread g_hAcceptThread;
std::atomic<std::int64_t> real_time{0};

// The checks pause while the gateway port is in error: no gateway can reach
// the agent then, and every gateway unit was already marked failed and not
// ready when the port could not be opened, so a time-out has nothing to add.
// The first decoded data block proves the link works and ends the pause.
void CheckLinkTimeouts() {
    for (int slot = 0; slot < kMaxDevices && vorta_error == 0; slot++) {
        if (!GatewayUnitConfigured(slot)) {
            continue;
        }
        const TDevice* record = SM_DEV[slot];
        real_time = LinkNow();
        std::int64_t last = timer_lastconn[slot];
        if (last != 0 && record->link_timeout != 0 && real_time - last > record->link_timeout) {
            ready_status[slot] = 0;
        }
    }
}

static void ArmAcceptEvent(TListenSocket& listen, TAcceptEvent* event) {
    event->incoming.emplace(*WorkerPort());
    event->armed = true;
    event->signalled = false;
    listen.acceptor.async_accept(*event->incoming, event->peer,
                                 [event](const asio::error_code& ec) {
                                     event->result = ec;
                                     event->armed = false;
                                     event->signalled = true;
                                 });
}

unsigned CommTimer(void* listening_socket) {
    TListenSocket& listen = *static_cast<TListenSocket*>(listening_socket);
    printfc("\n Start communication and control ... \n");
    TAcceptEvent* event = &*g_hAcceptEvent;
    while (!g_hShutdownEvent) {
        HeartbeatTick(kHeartbeatAccept);
        CheckLinkTimeouts();
        CloseIdleConnections();
        if (!event->armed) {
            ArmAcceptEvent(listen, event);
        }
        // Returns early when the accept completes (nothing else is pending)
        // or when the tear-down stops the io_context.
        listen.io.run_for(kAcceptWait);
        listen.io.restart();
        if (!event->signalled) {
            continue;
        }
        event->signalled = false;
        AcceptConnection(*event->incoming, event->peer, event->result);
        event->incoming.reset();
        if (event->result) {
            // A failing accept (out of descriptors, for one) fails again at
            // once: keep the supervision's pace instead of spinning.
            std::this_thread::sleep_for(kAcceptWait);
        }
    }
    return 0;
}

bool RunAcceptThread(TListenSocket& listen) {
    g_hAcceptEvent.emplace();
    ArmAcceptEvent(listen, &*g_hAcceptEvent);
    return plat::ThreadStart(g_hAcceptThread, CommTimer, &listen);
}

void StopAcceptThread() {
    if (g_hAcceptThread.handle == nullptr) {
        return;
    }
    if (TListenSocket* listen = active_vorta_socket) {
        listen->io.stop();
    }
    plat::ThreadJoin(g_hAcceptThread);
    plat::ThreadClose(g_hAcceptThread);
    g_hAcceptThread = plat::Thread{};
}

void CloseAcceptEvent() {
    g_hAcceptEvent.reset();
}

void SupervisionReset() {
    real_time = 0;
}
