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

std::vector<std::unique_ptr<CClientContext>> g_ClientContext;
std::mutex g_csClientList;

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
    if (it == g_ClientContext.end())
        return nullptr;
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
    if (std::unique_ptr<CClientContext> taken = TakeFromClientList(context))
        CloseContext(*taken);
}

void CleanClientList() {
    std::lock_guard lock(g_csClientList);
    for (const std::unique_ptr<CClientContext>& context : g_ClientContext)
        CloseContext(*context);
    g_ClientContext.clear();
}

std::size_t ClientListSize() {
    std::lock_guard lock(g_csClientList);
    return g_ClientContext.size();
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
        RemoveFromClientListAndFreeMemory(context);
        return;
    }
    printfc_f("\nThread %d: Completion status %u", CurrentWorker(),
              static_cast<unsigned>(context->m_nOperation));
    if (context->m_nOperation == kOpReceive)
        CompletedReceive(context, transferred);
    else
        CompletedSend(context, transferred);
}
