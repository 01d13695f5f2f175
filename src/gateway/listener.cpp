// The gateway's listening socket and the completion-port workers.
#include "gateway/listener.h"

#include <cstdio>
#include <new>

#include "agent/server.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"

std::optional<asio::io_context> g_hIOCompletionPort;
std::atomic<bool> g_hShutdownEvent{false};
std::atomic<int> g_nThreads{0};
// Only threads that started are kept, so the vector can hold fewer than 2 per processor;
// StopWorkers posts one wake-up for each entry.
std::vector<plat::Thread> g_phWorkerThreads;
std::atomic<TListenSocket*> active_vorta_socket{nullptr};

// Keeps the workers waiting while no connection has an operation posted.
static std::optional<asio::executor_work_guard<asio::io_context::executor_type>> g_pWorkGuard;
// Read from the system once, kept for later starts.
static std::atomic<unsigned> g_nProcessors{0};
// The number of the worker running on this thread, 0 elsewhere.
static thread_local int tls_nWorker = 0;

// ---------------------------------------------------------------------------
// Worker pool

asio::io_context* WorkerPort() {
    return g_hIOCompletionPort ? &*g_hIOCompletionPort : nullptr;
}

bool InitializeIOCP() {
    try {
        // Builds a fresh io_context; on bad_alloc the optional stays empty, so WorkerPort keeps
        // returning null.
        g_hIOCompletionPort.emplace();
    } catch (const std::bad_alloc&) {
        printfc_f("\nError occurred while creating IOCP: %d.", plat::LastSocketError());
        return false;
    }
    // Without the work guard, run_one would return 0 at once on an io_context with nothing posted,
    // and every worker would end before the first connection.
    g_pWorkGuard.emplace(g_hIOCompletionPort->get_executor());
    g_hShutdownEvent = false;

    // For example, 4 processors give 8 workers, numbered 1 to 8.
    if (g_nProcessors == 0) {
        g_nProcessors = plat::ProcessorCount();
    }
    g_nThreads = static_cast<int>(2 * g_nProcessors);
    if (bDebug) {
        printfc_f("\nNumber of processors on host: %d", static_cast<int>(g_nProcessors));
        printfc_f("\nThe following number of worker threads will be created: %d",
                  g_nThreads.load());
    }
    // Numbering starts at 1 so that 0 in tls_nWorker can mean "not a worker thread".
    for (int i = 1; i <= g_nThreads; i++) {
        plat::Thread worker;
        if (!plat::ThreadStart(worker, WorkerThread,
                               reinterpret_cast<void*>(static_cast<intptr_t>(i)))) {
            // If the third start fails, g_nThreads becomes 2 and the pool runs with the two
            // workers it has; the function still returns true.
            g_nThreads = i - 1;
            break;
        }
        g_phWorkerThreads.push_back(worker);
    }
    return true;
}

unsigned WorkerThread(void* param) {
    tls_nWorker = static_cast<int>(reinterpret_cast<intptr_t>(param));
    asio::io_context* port = WorkerPort();
    // The flag is read only between handlers, so a worker blocked in run_one needs a posted
    // handler to notice the shutdown.
    while (!g_hShutdownEvent) {
        if (port->run_one() == 0) {
            break;
        }
    }
    return 0;
}

int CurrentWorker() {
    return tls_nWorker;
}

void StopWorkers() {
    if (asio::io_context* port = WorkerPort()) {
        // One wake-up without a connection for each worker.
        for (std::size_t i = 0; i < g_phWorkerThreads.size(); i++) {
            // Each empty handler unblocks one run_one; with the shutdown flag set, that worker
            // then leaves its loop.
            asio::post(*port, [] {});
        }
    }
    for (plat::Thread& worker : g_phWorkerThreads) {
        plat::ThreadJoin(worker);
        plat::ThreadClose(worker);
    }
    // Emptied so that a later InitializeIOCP starts with no stale handles.
    g_phWorkerThreads.clear();
}

void ReleaseWorkerPort() {
    // The guard holds an executor of the io_context, so it is destroyed before the io_context.
    g_pWorkGuard.reset();
    g_hIOCompletionPort.reset();
    g_nThreads = 0;
}

// ---------------------------------------------------------------------------
// Listening socket

static void TraceReceiveBuffer(asio::ip::tcp::acceptor& acceptor) {
    asio::socket_base::receive_buffer_size size;
    asio::error_code ec;
    // Uses the error_code overload, so a failed read prints nothing.
    acceptor.get_option(size, ec);
    if (!ec) {
        printfc_f("\nSize of receive buffer Value: %d\n", size.value());
    }
}

std::unique_ptr<TListenSocket> vorta_open(unsigned short port) {
    std::unique_ptr<TListenSocket> listen;
    try {
        listen = std::make_unique<TListenSocket>();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    asio::ip::tcp::acceptor& acceptor = listen->acceptor;
    asio::error_code ec;
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (ec) {
        std::fprintf(stderr, "TCP socket: %s\n", ec.message().c_str());
        return nullptr;
    }

    TraceReceiveBuffer(acceptor);
    // Placed between two traces so the log shows the buffer size before and after; if setting it
    // fails, the old size stays and nothing is printed.
    acceptor.set_option(asio::socket_base::receive_buffer_size(kReceiveBufferBytes), ec);
    if (!ec) {
        printfc_f("\nSet receive buffer Value: %d\n", kReceiveBufferBytes);
    }
    TraceReceiveBuffer(acceptor);

    // Lets the agent start again at once after it closed gateway connections
    // (their ports may still be in TIME_WAIT); only where the system asks for it.
    if (plat::ListenAddressReuse()) {
        acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    }

    // Binds to every IPv4 interface; with port 0 the system picks the port, which VortaListenPort
    // reads back.
    acceptor.bind(asio::ip::tcp::endpoint(asio::ip::address_v4::any(), port), ec);
    if (ec) {
        // The bind call's own result, as the system returns it on failure.
        const unsigned bind_result = static_cast<unsigned>(-1);
        if (k_monitor1 != 0) {
            printfc_f("\n\rBind UDP socket on port %u error %u [%X] !", port, bind_result,
                      bind_result);
        }
        return nullptr;
    }

    RefreshLocalAddress();

    printfc("\nlisten()\n");
    // Asks for the system's largest backlog.
    acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
        zapis_stat_com_f("\nlisten() failed, Err: %d \n", ec.value());
        return nullptr;
    }
    return listen;
}

void SetListenSocket(std::unique_ptr<TListenSocket> listen) {
    // The old socket passes to a temporary unique_ptr and is closed when the function returns;
    // passing null closes the current socket and leaves none open.
    std::unique_ptr<TListenSocket> previous(active_vorta_socket.exchange(listen.release()));
}

unsigned short VortaListenPort() {
    TListenSocket* listen = active_vorta_socket;
    if (listen == nullptr) {
        return 0;
    }
    asio::error_code ec;
    asio::ip::tcp::endpoint local = listen->acceptor.local_endpoint(ec);
    // A failed endpoint read yields 0, the same value as when no socket is open.
    return ec ? 0 : local.port();
}
