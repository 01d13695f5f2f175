// The gateway link's start-up and tear-down.
#include "gateway/link.h"

#include <mutex>

#include "device/device.h"
#include "diag/trace.h"
#include "gateway/connection.h"
#include "gateway/exchange.h"
#include "gateway/listener.h"
#include "gateway/supervision.h"
#include "platform/platform.h"

std::atomic<int> WinsockInitialized{0};
std::atomic<unsigned short> g_nVortaPort{kVortaPort};

// Serialises the start-up and the tear-down of the link.
static std::recursive_mutex g_csLinkState;

// ---------------------------------------------------------------------------
// Start-up

int InitWinsock() {
    std::lock_guard lock(g_csLinkState);
    if (WinsockInitialized == 2)
        return 0;
    WinsockInitialized = 1;
    printfc("\nOpen WINSOCK.DLL ... ");

    plat::SocketLibInfo info;
    if (!plat::SocketLibStart(info))
        return 1;
    if (info.has_details) {
        printfc_f("   \nVersion: %u.%u", info.version_high, info.version_low);
        printfc_f("   \nStatus: %.*s", static_cast<int>(sizeof(info.status)), info.status);
        printfc_f("   \nMax.sockets: %u", info.max_sockets);
        printfc_f("   \nMax.UDP datagram size: %u", info.max_udp);
    }
    char host[256] = {};
    char address[64] = {};
    plat::LocalHostName(host, sizeof(host));
    plat::FirstIpv4Of(host, address, sizeof(address));
    printfc_f("   \nLocal IP address: %s  %s", address, host);

    if (info.in_use_high < 2 || (info.in_use_high == 2 && info.in_use_low < 2)) {
        printfc("\nBad WINSOCK.DLL version !");
        plat::SocketLibStop();
        return 1;
    }
    printfc("\n\n");
    if (!InitializeIOCP()) {
        printfc("\nError occurred while initializing IOCP");
        plat::SocketLibStop();
        return 1;
    }
    WinsockInitialized = 2;
    return 0;
}

int open_vorta_port() {
    std::lock_guard lock(g_csLinkState);
    if (InitWinsock() != 0)
        return 1;
    unsigned short port = g_nVortaPort;
    printfc_f("\nOpen TCP/IP active port [%u] ... ", port);
    std::unique_ptr<TListenSocket> listen = vorta_open(port);
    const bool opened = listen != nullptr;
    SetListenSocket(std::move(listen));
    if (!opened) {
        printfc("Error !!!\n");
        return 2;
    }
    printfc("OK \n");
    ReportGatewayAddressRules();
    if (!bDebug && !bDebugLog)
        k_monitor1 = 0;
    return 0;
}

unsigned StartAcceptThread() {
    TListenSocket* listen = active_vorta_socket;
    if (listen == nullptr || WorkerPort() == nullptr) {
        printfc("\nError occurred while WSAEventSelect().");
        ReleaseLinkResources();
        return 1;
    }
    if (!RunAcceptThread(*listen)) {
        printfc("\nError occurred in CreateThread().");
        ReleaseLinkResources();
        return 1;
    }
    return 0;
}

unsigned TimerProcess(void*) {
    real_time = LinkNow();
    FillShared();
    return StartAcceptThread();
}

// ---------------------------------------------------------------------------
// Tear-down

void CleanUp() {
    std::lock_guard lock(g_csLinkState);
    g_hShutdownEvent = true;
    StopAcceptThread();
    StopWorkers();
    CleanClientList();
}

void ReleaseLinkResources() {
    std::lock_guard lock(g_csLinkState);
    CleanUp();
    // The listening socket's pending accept refers to the accept event, so
    // the socket goes first; the accept event's socket belongs to the
    // workers' io_context, so the io_context goes last.
    SetListenSocket(nullptr);
    CloseAcceptEvent();
    ReleaseWorkerPort();
    if (WinsockInitialized == 2)
        plat::SocketLibStop();
    WinsockInitialized = 0;
}

void GatewayReset() {
    std::lock_guard lock(g_csLinkState);
    ReleaseLinkResources();
    g_hShutdownEvent = false;
    g_nVortaPort = kVortaPort;
    link_clock = LinkMonotonicClock;
    link_time_sources = SystemTimeSources();
    SupervisionReset();
    ConnectionReset();
}
