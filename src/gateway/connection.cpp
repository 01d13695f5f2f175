// The gateway connections: the client list and one connection's receives,
// sends and completions, run by the workers.
#include "gateway/connection.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "diag/comm_trace.h"
#include "diag/trace.h"
#include "gateway/exchange.h"
#include "gateway/listener.h"

TConnectionLimits g_ConnectionLimits;
std::vector<std::unique_ptr<CClientContext>> g_ClientContext;
std::mutex g_csClientList;

// A failing accept fails again at every try while its cause lasts: one trace
// line per interval, with the number of failures it stands for.
static constexpr std::chrono::seconds kAcceptFailureTraceInterval{1};
static std::int64_t g_nAcceptFailureTracedMs = 0; // the accept thread's own
static unsigned g_nAcceptFailuresUntraced = 0;

static std::int64_t SteadyMs() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

static void OnCompletion(CClientContext* context, const asio::error_code& ec,
                         std::size_t transferred);
static std::size_t OpenConnectionCount();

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

static void TraceAcceptFailure(const asio::error_code& result) {
    const std::int64_t now = SteadyMs();
    const std::int64_t interval =
        std::chrono::duration_cast<std::chrono::milliseconds>(kAcceptFailureTraceInterval).count();
    if (g_nAcceptFailureTracedMs != 0 && now - g_nAcceptFailureTracedMs < interval) {
        g_nAcceptFailuresUntraced++;
        return;
    }
    if (g_nAcceptFailuresUntraced == 0) {
        printfc_f("\nError occurred while accepting socket: %d.", result.value());
    } else {
        printfc_f("\nError occurred while accepting socket: %d (%u more failures not traced).",
                  result.value(), g_nAcceptFailuresUntraced);
    }
    g_nAcceptFailureTracedMs = now;
    g_nAcceptFailuresUntraced = 0;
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
        TraceAcceptFailure(accept_result);
        // Out of descriptors: the connection idle longest gives its own to
        // the next accept, so that the real gateway gets in.
        if (accept_result == asio::error::no_descriptors ||
            accept_result == asio::error::no_buffer_space) {
            CloseLongestIdleConnection("out of descriptors");
        }
        return;
    }
    char peer_text[kPeerTextSize];
    PeerText(peer, peer_text, sizeof(peer_text));
    printfc_f("\nClient connected from: %s", peer_text);

    std::unique_ptr<CClientContext> owned;
    try {
        owned = std::make_unique<CClientContext>(std::move(incoming));
    } catch (const std::bad_alloc&) {
        asio::error_code ignored;
        incoming.close(ignored);
        return;
    }
    CClientContext* context = owned.get();
    context->m_PeerAddr = peer;
    std::memcpy(context->m_szPeerName, peer_text, sizeof(peer_text));
    context->m_nLastByteMs = SteadyMs();
    // A gateway that lost its power or its network never closes: the
    // system's probes notice it.
    asio::error_code keep_alive_result;
    context->m_hSocket.set_option(asio::socket_base::keep_alive(true), keep_alive_result);
    if (keep_alive_result) {
        printfc_f("\nKeep-alive not set on the connection from %s: %d", peer_text,
                  keep_alive_result.value());
    }
    if (OpenConnectionCount() >= g_ConnectionLimits.max_open) {
        CloseLongestIdleConnection("connection limit reached");
    }
    {
        std::lock_guard lock(g_csClientList);
        g_ClientContext.push_back(std::move(owned));
    }
    // The accepted socket already belongs to the workers' io_context; the
    // association cannot fail separately.
    printfc("\nAssociate With IOCP Ok");
    // From here on a worker owns the context: it may already be freed when
    // the call returns.
    PostReceive(context);
}

// Takes the context out of the list; empty when it was not listed.
static std::unique_ptr<CClientContext> TakeFromClientList(CClientContext* context) {
    auto it = std::find_if(g_ClientContext.begin(), g_ClientContext.end(),
                           [context](const auto& listed) { return listed.get() == context; });
    if (it == g_ClientContext.end()) {
        return nullptr;
    }
    std::unique_ptr<CClientContext> taken = std::move(*it);
    g_ClientContext.erase(it);
    return taken;
}

// Closes a context's socket before the context goes. The callers are the
// context's own completion (nothing else is pending) or the tear-down after
// the workers ended (a pending completion is never run, only destroyed with
// the io_context).
static void CloseContext(CClientContext& context) {
    asio::error_code ignored;
    context.m_hSocket.close(ignored);
}

void RemoveFromClientListAndFreeMemory(CClientContext* context) {
    std::lock_guard lock(g_csClientList);
    if (std::unique_ptr<CClientContext> taken = TakeFromClientList(context)) {
        CloseContext(*taken);
    }
}

void CleanClientList() {
    std::lock_guard lock(g_csClientList);
    for (const std::unique_ptr<CClientContext>& context : g_ClientContext) {
        CloseContext(*context);
    }
    g_ClientContext.clear();
}

std::size_t ClientListSize() {
    std::lock_guard lock(g_csClientList);
    return g_ClientContext.size();
}

// The connections whose socket is still open.
static std::size_t OpenConnectionCount() {
    std::lock_guard lock(g_csClientList);
    return static_cast<std::size_t>(
        std::count_if(g_ClientContext.begin(), g_ClientContext.end(),
                      [](const auto& listed) { return !listed->m_bClosedForLimit; }));
}

// Closes the socket of a listed connection; the client list's lock is held.
// Its pending operation completes with an error and the worker that runs it
// frees the context.
static void CloseForLimit(CClientContext& context, std::int64_t now, const char* reason) {
    std::lock_guard socket_lock(context.m_csSocket);
    printfc_f("\nGateway connection from %s closed (%s): no byte for %lld ms", context.m_szPeerName,
              reason, static_cast<long long>(now - context.m_nLastByteMs.load()));
    context.m_bClosedForLimit = true;
    asio::error_code ignored;
    context.m_hSocket.close(ignored);
}

void CloseIdleConnections() {
    const std::int64_t now = SteadyMs();
    const std::int64_t limit = g_ConnectionLimits.idle.count();
    std::lock_guard lock(g_csClientList);
    for (const std::unique_ptr<CClientContext>& context : g_ClientContext) {
        if (!context->m_bClosedForLimit && now - context->m_nLastByteMs > limit) {
            CloseForLimit(*context, now, "idle limit");
        }
    }
}

bool CloseLongestIdleConnection(const char* reason) {
    const std::int64_t now = SteadyMs();
    std::lock_guard lock(g_csClientList);
    CClientContext* longest = nullptr;
    for (const std::unique_ptr<CClientContext>& context : g_ClientContext) {
        if (context->m_bClosedForLimit) {
            continue;
        }
        if (longest == nullptr || context->m_nLastByteMs < longest->m_nLastByteMs) {
            longest = context.get();
        }
    }
    if (longest == nullptr) {
        return false;
    }
    CloseForLimit(*longest, now, reason);
    return true;
}

void ConnectionReset() {
    g_ConnectionLimits = TConnectionLimits{};
    g_nAcceptFailureTracedMs = 0;
    g_nAcceptFailuresUntraced = 0;
}

static void CompletedReceive(CClientContext* context, std::size_t transferred) {
    const int worker = CurrentWorker();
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
    const int worker = CurrentWorker();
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
        // The worker that posted the failed operation may still hold the
        // socket's lock: the context goes only after it let go.
        { std::lock_guard wait_for_poster(context->m_csSocket); }
        RemoveFromClientListAndFreeMemory(context);
        return;
    }
    // Released only after the next operation is posted; the context may be
    // freed by another worker as soon as it is.
    std::lock_guard socket_lock(context->m_csSocket);
    if (context->m_nOperation == kOpReceive) {
        context->m_nLastByteMs = SteadyMs();
    }
    printfc_f("\nThread %d: Completion status %u", CurrentWorker(),
              static_cast<unsigned>(context->m_nOperation));
    if (context->m_nOperation == kOpReceive) {
        CompletedReceive(context, transferred);
    } else {
        CompletedSend(context, transferred);
    }
}
