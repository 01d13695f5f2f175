// The gateway's TCP listener and the completion-port workers.
#include "gateway/listener.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "agent/server.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"
#include "gateway/exchange.h"
#include "gateway/link.h"
#include "gateway/supervision.h"
#include "platform/platform.h"

std::atomic<int> WinsockInitialized{0};
std::vector<CClientContext*> g_ClientContext;
std::mutex g_csClientList;
asio::io_context* g_hIOCompletionPort = nullptr;
std::atomic<bool> g_hShutdownEvent{false};
std::atomic<int> g_nThreads{0};
std::vector<plat::Thread> g_phWorkerThreads;
std::atomic<TListenSocket*> active_vorta_socket{nullptr};
std::atomic<unsigned short> g_nVortaPort{kVortaPort};

// Keeps the workers waiting while no connection has an operation posted.
static asio::executor_work_guard<asio::io_context::executor_type>* g_pWorkGuard = nullptr;
// Read from the system once, kept for later starts.
static std::atomic<unsigned> g_nProcessors{0};
// Serialises the start-up and the tear-down of the link.
static std::recursive_mutex g_csLinkState;
// The number of the worker running on this thread, 0 elsewhere.
static thread_local int tls_nWorker = 0;

CClientContext::CClientContext(asio::ip::tcp::socket&& socket)
    : m_pDataBuf(&m_DataBuf),
      m_hSocket(std::move(socket)), m_DataBuf{kClientBufferSize, m_abBuffer} {}

CClientContext::CClientContext(asio::io_context& io)
    : m_pDataBuf(&m_DataBuf), m_hSocket(io), m_DataBuf{kClientBufferSize, m_abBuffer} {}

// ---------------------------------------------------------------------------
// Socket library and worker pool

bool InitializeIOCP() {
    g_hIOCompletionPort = new (std::nothrow) asio::io_context();
    if (g_hIOCompletionPort == nullptr) {
        printfc_f("\nError occurred while creating IOCP: %d.", plat::LastSocketError());
        return false;
    }
    g_pWorkGuard = new asio::executor_work_guard<asio::io_context::executor_type>(
        g_hIOCompletionPort->get_executor());
    g_hShutdownEvent = false;

    if (g_nProcessors == 0)
        g_nProcessors = plat::ProcessorCount();
    g_nThreads = static_cast<int>(2 * g_nProcessors);
    if (bDebug) {
        printfc_f("\nNumber of processors on host: %d", static_cast<int>(g_nProcessors));
        printfc_f("\nThe following number of worker threads will be created: %d",
                  g_nThreads.load());
    }
    for (int i = 1; i <= g_nThreads; i++) {
        plat::Thread worker;
        if (!plat::ThreadStart(worker, WorkerThread,
                               reinterpret_cast<void*>(static_cast<intptr_t>(i)))) {
            g_nThreads = i - 1;
            break;
        }
        g_phWorkerThreads.push_back(worker);
    }
    return true;
}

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

// ---------------------------------------------------------------------------
// Listening socket

static bool AllDigitsAndDots(const char* text) {
    if (*text == '\0')
        return false;
    for (; *text != '\0'; text++) {
        if ((*text < '0' || *text > '9') && *text != '.')
            return false;
    }
    return true;
}

static void TraceReceiveBuffer(asio::ip::tcp::acceptor& acceptor) {
    asio::socket_base::receive_buffer_size size;
    asio::error_code ec;
    acceptor.get_option(size, ec);
    if (!ec)
        printfc_f("\nSize of receive buffer Value: %d\n", size.value());
}

TListenSocket* vorta_open(unsigned short port) {
    TListenSocket* listen = new (std::nothrow) TListenSocket();
    if (listen == nullptr)
        return nullptr;
    asio::ip::tcp::acceptor& acceptor = listen->acceptor;
    asio::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (ec) {
        std::fprintf(stderr, "TCP socket: %s\n", ec.message().c_str());
        delete listen;
        return nullptr;
    }

    TraceReceiveBuffer(acceptor);
    acceptor.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ec);
    if (!ec)
        printfc_f("\nSet receive buffer Value: %d\n", kReceiveBufferBytes);
    TraceReceiveBuffer(acceptor);

    // Lets the agent start again at once after it closed gateway connections
    // (their ports may still be in TIME_WAIT); only where the system asks for it.
    if (plat::ListenAddressReuse())
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);

    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (ec) {
        // The bind call's own result, as the system returns it on failure.
        const unsigned bind_result = static_cast<unsigned>(-1);
        if (k_monitor1 != 0)
            printfc_f("\n\rBind UDP socket on port %u error %u [%X] !", port, bind_result,
                      bind_result);
        delete listen;
        return nullptr;
    }

    plat::LocalHostName(local_node, sizeof(local_node));
    if (!AllDigitsAndDots(local_node)) {
        char address[64] = {};
        plat::FirstIpv4Of(local_node, address, sizeof(address));
        std::snprintf(local_ipaddr, sizeof(local_ipaddr), "%.19s", address);
    }
    if (k_monitor1 >= 2)
        printfc_f("%s [%s] ... ", local_node, local_ipaddr);

    printfc("\nlisten()\n");
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        zapis_stat_com_f("\nlisten() failed, Err: %d \n", ec.value());
        delete listen;
        return nullptr;
    }
    return listen;
}

int open_vorta_port() {
    std::lock_guard lock(g_csLinkState);
    if (InitWinsock() != 0)
        return 1;
    unsigned short port = g_nVortaPort;
    printfc_f("\nOpen TCP/IP active port [%u] ... ", port);
    TListenSocket* listen = vorta_open(port);
    delete active_vorta_socket.exchange(listen);
    if (listen == nullptr) {
        printfc("Error !!!\n");
        return 2;
    }
    printfc("OK \n");
    TraceGatewayAddressRules();
    if (!bDebug && !bDebugLog)
        k_monitor1 = 0;
    return 0;
}

unsigned short VortaListenPort() {
    TListenSocket* listen = active_vorta_socket;
    if (listen == nullptr)
        return 0;
    asio::error_code ec;
    asio::ip::tcp::endpoint local = listen->acceptor.local_endpoint(ec);
    return ec ? 0 : local.port();
}

// ---------------------------------------------------------------------------
// Connections

static void OnCompletion(CClientContext* context, const asio::error_code& ec,
                         std::size_t transferred);

// Every receive starts on a zeroed buffer: the decoders read fixed positions
// past a short frame's end.
static void PostReceive(CClientContext* context) {
    context->m_nOperation = kOpReceive;
    std::memset(context->m_abBuffer, 0, sizeof(context->m_abBuffer));
    context->m_pDataBuf->buf = context->m_abBuffer;
    context->m_pDataBuf->len = kClientBufferSize;
    context->m_hSocket.async_read_some(
        asio::buffer(context->m_pDataBuf->buf, context->m_pDataBuf->len),
        [context](const asio::error_code& ec, std::size_t n) { OnCompletion(context, ec, n); });
}

static void PostSend(CClientContext* context) {
    context->m_pDataBuf->buf = context->m_abBuffer + context->m_nBytesSent;
    context->m_pDataBuf->len =
        static_cast<std::uint32_t>(context->m_nBytesToSend - context->m_nBytesSent);
    context->m_hSocket.async_write_some(
        asio::buffer(context->m_pDataBuf->buf, context->m_pDataBuf->len),
        [context](const asio::error_code& ec, std::size_t n) { OnCompletion(context, ec, n); });
}

static void PeerText(const asio::ip::tcp::endpoint& peer, char* out, std::size_t size) {
    const asio::ip::address& address = peer.address();
    std::uint32_t v4 = address.is_v4() ? address.to_v4().to_uint() : 0;
    std::snprintf(out, size, "%u.%u.%u.%u", (v4 >> 24) & 0xFF, (v4 >> 16) & 0xFF, (v4 >> 8) & 0xFF,
                  v4 & 0xFF);
}

void AcceptConnection(asio::ip::tcp::socket& incoming, const asio::ip::tcp::endpoint& peer,
                      const asio::error_code& accept_result) {
    if (accept_result) {
        printfc_f("\nError occurred while accepting socket: %d.", accept_result.value());
        return;
    }
    char peer_text[kPeerTextSize];
    PeerText(peer, peer_text, sizeof(peer_text));
    printfc_f("\nClient connected from: %s", peer_text);

    CClientContext* context = new (std::nothrow) CClientContext(std::move(incoming));
    if (context == nullptr) {
        asio::error_code ignored;
        incoming.close(ignored);
        return;
    }
    context->m_PeerAddr = peer;
    std::memcpy(context->m_szPeerName, peer_text, sizeof(peer_text));
    {
        std::lock_guard lock(g_csClientList);
        g_ClientContext.push_back(context);
    }
    // The accepted socket already belongs to the workers' io_context; the
    // association cannot fail separately.
    printfc("\nAssociate With IOCP Ok");
    // From here on a worker owns the context: it may already be freed when
    // the call returns.
    PostReceive(context);
}

// Takes the context out of the list; true when this call did.
static bool TakeFromClientList(CClientContext* context) {
    auto it = std::find(g_ClientContext.begin(), g_ClientContext.end(), context);
    if (it == g_ClientContext.end())
        return false;
    g_ClientContext.erase(it);
    return true;
}

// Closes and frees a context already taken out of the list. The callers are
// the context's own completion (nothing else is pending) or the tear-down
// after the workers ended (a pending completion is never run, only
// destroyed with the io_context).
static void FreeContext(CClientContext* context) {
    asio::error_code ignored;
    context->m_hSocket.close(ignored);
    delete context;
}

void RemoveFromClientListAndFreeMemory(CClientContext* context) {
    std::lock_guard lock(g_csClientList);
    if (TakeFromClientList(context))
        FreeContext(context);
}

void CleanClientList() {
    std::lock_guard lock(g_csClientList);
    for (CClientContext* context : g_ClientContext)
        FreeContext(context);
    g_ClientContext.clear();
}

std::size_t ClientListSize() {
    std::lock_guard lock(g_csClientList);
    return g_ClientContext.size();
}

static void CompletedReceive(CClientContext* context, std::size_t transferred) {
    const int worker = tls_nWorker;
    unsigned char frame[kClientBufferSize];
    std::memcpy(frame, context->m_abBuffer, sizeof(frame));
    const int length = static_cast<int>(transferred);

    if (k_monitor1 >= 3) {
        char header[kCommLineSize];
        std::snprintf(header, sizeof(header), "received %ld bytes from %s: \n",
                      static_cast<long>(length), context->m_szPeerName);
        comm_dump_packet(header, frame, static_cast<std::size_t>(length), kDumpReceived);
    }

    if (context->m_bWatchClose) {
        // The exchange of this connection is over; only its close matters.
        printfc_f("\nThread %d: %d bytes after the data frame from %s discarded", worker, length,
                  context->m_szPeerName);
        PostReceive(context);
        return;
    }

    int result = vorta_receive(context, frame, length, 0);
    if (result == kFrameData) {
        context->m_nExchangeState = kExchangeIdle;
        context->m_bWatchClose = true;
        PostReceive(context);
        return;
    }

    context->m_nExchangeState = kExchangeAnswered;
    context->m_nOperation = kOpSend;
    unsigned char reply = vorta_reply(context);
    context->m_abBuffer[0] = reply;
    context->m_abBuffer[1] = 0;
    context->m_nBytesToSend = 1;
    context->m_nBytesSent = 0;
    if (k_monitor1 >= 3) {
        char header[kCommLineSize];
        std::snprintf(header, sizeof(header), "send %ld bytes to %s: \n", 1L,
                      context->m_szPeerName);
        comm_dump_packet(header, &reply, 1, kDumpSent);
    }
    PostSend(context);
}

static void CompletedSend(CClientContext* context, std::size_t transferred) {
    const int worker = tls_nWorker;
    context->m_nBytesSent += static_cast<std::int32_t>(transferred);
    if (context->m_nBytesSent < context->m_nBytesToSend) {
        PostSend(context);
        printfc_f("\nThread %d: WSASendTo() Ok.", worker);
        return;
    }
    PostReceive(context);
    printfc_f("\nThread %d: WSARecv() Ok.", worker);
}

static void OnCompletion(CClientContext* context, const asio::error_code& ec,
                         std::size_t transferred) {
    if (ec || transferred == 0) {
        RemoveFromClientListAndFreeMemory(context);
        return;
    }
    printfc_f("\nThread %d: Completion status %u", tls_nWorker,
              static_cast<unsigned>(context->m_nOperation));
    if (context->m_nOperation == kOpReceive)
        CompletedReceive(context, transferred);
    else
        CompletedSend(context, transferred);
}

unsigned WorkerThread(void* param) {
    tls_nWorker = static_cast<int>(reinterpret_cast<intptr_t>(param));
    asio::io_context* port = g_hIOCompletionPort;
    while (!g_hShutdownEvent) {
        if (port->run_one() == 0)
            break;
    }
    return 0;
}

// ---------------------------------------------------------------------------
// Tear-down

void CleanUp() {
    std::lock_guard lock(g_csLinkState);
    g_hShutdownEvent = true;
    StopAcceptThread();
    if (g_hIOCompletionPort != nullptr) {
        // One wake-up without a connection for each worker.
        for (std::size_t i = 0; i < g_phWorkerThreads.size(); i++)
            asio::post(*g_hIOCompletionPort, [] {});
    }
    for (plat::Thread& worker : g_phWorkerThreads) {
        plat::ThreadJoin(worker);
        plat::ThreadClose(worker);
    }
    g_phWorkerThreads.clear();
    CleanClientList();
}

void ReleaseLinkResources() {
    std::lock_guard lock(g_csLinkState);
    CleanUp();
    // The listening socket's pending accept refers to the accept event, so
    // the socket goes first.
    delete active_vorta_socket.exchange(nullptr);
    CloseAcceptEvent();
    delete g_pWorkGuard;
    g_pWorkGuard = nullptr;
    // Destroys the completions that never ran, without running them.
    delete g_hIOCompletionPort;
    g_hIOCompletionPort = nullptr;
    g_nThreads = 0;
    if (WinsockInitialized == 2)
        plat::SocketLibStop();
    WinsockInitialized = 0;
}

void GatewayReset() {
    std::lock_guard lock(g_csLinkState);
    ReleaseLinkResources();
    g_hShutdownEvent = false;
    g_nVortaPort = kVortaPort;
    link_clock = LinkSystemClock;
    SupervisionReset();
}
