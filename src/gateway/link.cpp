// The gateway link's start-up and tear-down.
#include "gateway/link.h"

#include <chrono>
#include <mutex>
#include <thread>

#include "agent/server.h"
#include "device/device.h"
#include "diag/event_log.h"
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
// How long the end of the link waits for a start-up under way (a host-name
// look-up in it may take seconds). A start-up that never finishes, because
// its thread was terminated (Windows before Vista), leaves the link to the
// process's end.
static constexpr std::chrono::seconds kEndLinkWait{10};
static constexpr std::chrono::milliseconds kEndLinkPoll{10};

// Results of opening a port: the socket library could not be started, or
// the port itself could not be opened after the link's resources were set up.
static constexpr int kPortNoSocketLibrary = 1;
static constexpr int kPortNotOpened = 2;

// ---------------------------------------------------------------------------
// Start-up

int InitWinsock() {
    std::lock_guard lock(g_csLinkState);
    if (WinsockInitialized == 2) {
        return 0;
    }
    WinsockInitialized = 1;
    printfc("\nOpen WINSOCK.DLL ... ");

    plat::SocketLibInfo info;
    if (!plat::SocketLibStart(info)) {
        return 1;
    }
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
    if (InitWinsock() != 0) {
        return kPortNoSocketLibrary;
    }
    unsigned short port = g_nVortaPort;
    printfc_f("\nOpen TCP/IP active port [%u] ... ", port);
    std::unique_ptr<TListenSocket> listen = vorta_open(port);
    const bool opened = listen != nullptr;
    SetListenSocket(std::move(listen));
    if (!opened) {
        printfc("Error !!!\n");
        return kPortNotOpened;
    }
    printfc("OK \n");
    ReportGatewayAddressRules();
    if (!bDebug && !bDebugLog) {
        k_monitor1 = 0;
    }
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

static void OpenLinkPorts() {
    tcpip_error = InitWinsock() != 0 ? kPortNoSocketLibrary : open_tcpip_port();
    if (tcpip_error != 0) {
        printfc("\n\rTCP/IP error: Maybe different Dolmarex running on machine! ");
        Log_event("Error: Cannot open or setup network connection.", kEventCode);
        MarkGatewayUnitsFailed();
    }

    vorta_error = open_vorta_port();
    if (vorta_error != 0) {
        printfc("\n\rTCP/IP error: Maybe different Lintavor running on machine! ");
        Log_event("Error: Cannot open or setup kld347 connection.", kEventCode);
        MarkGatewayUnitsFailed();
    }
    printfc("\n\r");

    if (vorta_error != 0) {
        printfc("\n Communication error - communication will to be lost ! ... \n");
        Log_event("Communication error - cannot open communication channel!", kEventCode);
        if (vorta_error == kPortNotOpened) {
            ReleaseLinkResources();
        }
        return;
    }
    if (bDebug) {
        sleepp(1);
    }
}

void PrepareLink() {
    if (FillShared()) {
        OpenLinkPorts();
    }
}

unsigned TimerProcess(void*) {
    // The whole start-up holds the link's lock, so that EndLink waits for
    // it instead of tearing down what is being built.
    std::lock_guard lock(g_csLinkState);
    real_time = LinkNow();
    PrepareLink();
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

void EndLink() {
    const auto give_up = std::chrono::steady_clock::now() + kEndLinkWait;
    std::unique_lock lock(g_csLinkState, std::defer_lock);
    while (!lock.try_lock()) {
        if (std::chrono::steady_clock::now() >= give_up) {
            return;
        }
        std::this_thread::sleep_for(kEndLinkPoll);
    }
    CleanUp();
    // The listening socket's pending accept refers to the accept event, so
    // the socket goes first; the accept event's socket belongs to the
    // workers' io_context, so the io_context goes last.
    SetListenSocket(nullptr);
    CloseAcceptEvent();
    ReleaseWorkerPort();
}

void ReleaseLinkResources() {
    std::lock_guard lock(g_csLinkState);
    EndLink();
    if (WinsockInitialized == 2) {
        plat::SocketLibStop();
    }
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
