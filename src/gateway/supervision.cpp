// Link supervision: the Timer thread that brings the link up and the accept
// thread that accepts connections and watches each unit's time-out.
#include "gateway/supervision.h"

#include <new>
#include <thread>

#include "device/device.h"
#include "diag/heartbeat.h"
#include "diag/trace.h"
#include "gateway/exchange.h"
#include "gateway/link.h"

TAcceptEvent* g_hAcceptEvent = nullptr;
plat::Thread g_hAcceptThread;
std::atomic<std::int64_t> real_time{0};

void CheckLinkTimeouts() {
    for (int slot = 0; slot < kMaxDevices && vorta_error == 0; slot++) {
        const TDevice* record = SM_DEV[slot];
        if (record == nullptr || record->name[0] == '\0' ||
            record->connection != kConnectionGateway)
            continue;
        real_time = LinkNow();
        std::int64_t last = timer_lastconn[slot];
        if (last != 0 && record->link_timeout != 0 && real_time - last > record->link_timeout)
            ready_status[slot] = 0;
    }
}

static void ArmAcceptEvent(TListenSocket* listen, TAcceptEvent* event) {
    event->incoming.emplace(*g_hIOCompletionPort);
    event->armed = true;
    event->signalled = false;
    listen->acceptor.async_accept(*event->incoming, event->peer,
                                  [event](const asio::error_code& ec) {
                                      event->result = ec;
                                      event->armed = false;
                                      event->signalled = true;
                                  });
}

unsigned CommTimer(void* listening_socket) {
    TListenSocket* listen = static_cast<TListenSocket*>(listening_socket);
    printfc("\n Start communication and control ... \n");
    TAcceptEvent* event = g_hAcceptEvent;
    while (!g_hShutdownEvent) {
        HeartbeatTick(kHeartbeatAccept);
        CheckLinkTimeouts();
        if (!event->armed)
            ArmAcceptEvent(listen, event);
        // Returns early when the accept completes (nothing else is pending)
        // or when CleanUp stops the io_context.
        listen->io.run_for(kAcceptWait);
        listen->io.restart();
        if (!event->signalled)
            continue;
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

unsigned StartAcceptThread() {
    TListenSocket* listen = active_vorta_socket;
    g_hAcceptEvent = new (std::nothrow) TAcceptEvent();
    if (g_hAcceptEvent == nullptr) {
        printfc("\nError occurred while WSACreateEvent().");
        ReleaseLinkResources();
        return 1;
    }
    if (listen == nullptr || g_hIOCompletionPort == nullptr) {
        printfc("\nError occurred while WSAEventSelect().");
        ReleaseLinkResources();
        return 1;
    }
    ArmAcceptEvent(listen, g_hAcceptEvent);
    if (!plat::ThreadStart(g_hAcceptThread, CommTimer, listen)) {
        printfc("\nError occurred in CreateThread().");
        ReleaseLinkResources();
        return 1;
    }
    return 0;
}

void StopAcceptThread() {
    if (g_hAcceptThread.handle == nullptr)
        return;
    if (TListenSocket* listen = active_vorta_socket)
        listen->io.stop();
    plat::ThreadJoin(g_hAcceptThread);
    plat::ThreadClose(g_hAcceptThread);
    g_hAcceptThread = plat::Thread{};
}

void CloseAcceptEvent() {
    delete g_hAcceptEvent;
    g_hAcceptEvent = nullptr;
}

unsigned TimerProcess(void*) {
    real_time = LinkNow();
    FillShared();
    return StartAcceptThread();
}

void SupervisionReset() {
    real_time = 0;
}
