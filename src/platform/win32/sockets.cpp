// Windows Sockets 2: the socket library, the agent's polled UDP socket and
// the options of listening sockets.
#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdio>
#include <cstring>

#include "platform/platform.h"

namespace plat {

namespace {

constexpr WORD kRequestedVersion = MAKEWORD(2, 2);

// Socket carries the SOCKET value as an integer, with 0 meaning no socket: UdpCreate returns 0 on
// failure and SocketClose skips it.
SOCKET AsSocket(Socket s) {
    return static_cast<SOCKET>(s);
}

// A name made of digits and dots only is an address already, not a host name.
bool DigitsAndDotsOnly(const char* text) {
    return text[0] != '\0' && strspn(text, "0123456789.") == strlen(text);
}

} // namespace

bool SocketLibStart(SocketLibInfo& info) {
    WSADATA data = {};
    // On failure nothing in info is written, so has_details keeps the caller's value.
    if (WSAStartup(kRequestedVersion, &data) != 0) {
        return false;
    }
    // As MAKEWORD packs it, the high byte holds the minor number and the low byte the major;
    // wHighVersion is the highest the library supports, wVersion the one in use.
    info.version_high = HIBYTE(data.wHighVersion);
    info.version_low = LOBYTE(data.wHighVersion);
    info.in_use_high = HIBYTE(data.wVersion);
    info.in_use_low = LOBYTE(data.wVersion);
    // szSystemStatus need not end in a NUL, so strnlen bounds the copy, and snprintf cuts it to
    // fit info.status.
    snprintf(info.status, sizeof(info.status), "%.*s",
             static_cast<int>(strnlen(data.szSystemStatus, sizeof(data.szSystemStatus))),
             data.szSystemStatus);
    info.max_sockets = data.iMaxSockets;
    info.max_udp = data.iMaxUdpDg;
    info.has_details = true;
    return true;
}

void SocketLibStop() {
    WSACleanup();
}

int LastSocketError() {
    return WSAGetLastError();
}

void LocalHostName(char* out, size_t size) {
    if (size == 0) {
        return;
    }
    // gethostname takes an int length, so larger sizes are clamped rather than wrapped by the
    // cast.
    int capacity = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    if (gethostname(out, capacity) != 0) {
        out[0] = '\0';
    }
    out[size - 1] = '\0';
}

void FirstIpv4Of(const char* host, char* out, size_t size) {
    if (size == 0) {
        return;
    }
    // The output is emptied first, so every early return leaves an empty string.
    out[0] = '\0';
    if (host == nullptr || DigitsAndDotsOnly(host)) {
        return;
    }
    addrinfo hints = {};
    hints.ai_family = AF_INET;
    addrinfo* found = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &found) != 0 || found == nullptr) {
        return;
    }
    // The first IPv4 entry with an address wins; the break still reaches freeaddrinfo.
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        if (entry->ai_family == AF_INET && entry->ai_addr != nullptr) {
            const auto* address = reinterpret_cast<const sockaddr_in*>(entry->ai_addr);
            Ipv4Text(address->sin_addr.s_addr, out, size);
            break;
        }
    }
    freeaddrinfo(found);
}

Socket UdpCreate() {
    SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET) {
        return 0;
    }
    u_long non_blocking = 1;
    BOOL broadcast = TRUE;
    // Non-blocking keeps recvfrom from waiting, and SO_BROADCAST lets UdpSend reach broadcast
    // addresses; if either setting fails, the socket is closed and 0 returned.
    if (ioctlsocket(s, FIONBIO, &non_blocking) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&broadcast),
                   sizeof(broadcast)) != 0) {
        closesocket(s);
        return 0;
    }
    return static_cast<Socket>(s);
}

int UdpBind(Socket s, unsigned short port) {
    sockaddr_in local = {};
    local.sin_family = AF_INET;
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    local.sin_port = htons(port);
    // Returns bind's own result, 0 or SOCKET_ERROR, with the reason in LastSocketError.
    return bind(AsSocket(s), reinterpret_cast<const sockaddr*>(&local), sizeof(local));
}

void SocketClose(Socket s) {
    if (s != 0) {
        closesocket(AsSocket(s));
    }
}

bool UdpReadable(Socket s) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(AsSocket(s), &readable);
    // A zero time-out turns select into a poll that never waits.
    timeval no_wait = {0, 0};
    // The first argument is ignored by Windows Sockets.
    return select(0, &readable, nullptr, nullptr, &no_wait) > 0;
}

long UdpReceive(Socket s, unsigned char* buffer, size_t size, Ipv4Peer& from) {
    sockaddr_in peer = {};
    int peer_length = sizeof(peer);
    int capacity = size > 0x7fffffff ? 0x7fffffff : static_cast<int>(size);
    int received = recvfrom(AsSocket(s), reinterpret_cast<char*>(buffer), capacity, 0,
                            reinterpret_cast<sockaddr*>(&peer), &peer_length);
    if (received == SOCKET_ERROR) {
        // A datagram longer than the buffer is cut and the rest discarded.
        return WSAGetLastError() == WSAEMSGSIZE ? -2 : -1;
    }
    // Address and port stay in network byte order, the form UdpSend takes back.
    from.addr = peer.sin_addr.s_addr;
    from.port = peer.sin_port;
    return received;
}

long UdpSend(Socket s, const unsigned char* data, size_t length, const Ipv4Peer& to) {
    sockaddr_in peer = {};
    peer.sin_family = AF_INET;
    peer.sin_addr.s_addr = to.addr;
    peer.sin_port = to.port;
    int count = length > 0x7fffffff ? 0x7fffffff : static_cast<int>(length);
    int sent = sendto(AsSocket(s), reinterpret_cast<const char*>(data), count, 0,
                      reinterpret_cast<const sockaddr*>(&peer), sizeof(peer));
    return sent == SOCKET_ERROR ? -1 : sent;
}

void Ipv4Text(std::uint32_t addr_network_order, char* out, size_t size) {
    if (size == 0) {
        return;
    }
    in_addr address = {};
    address.s_addr = addr_network_order;
    if (inet_ntop(AF_INET, &address, out, size) == nullptr) {
        out[0] = '\0';
    }
}

// Winsock's SO_REUSEADDR lets a second socket bind a port in use; the
// default already allows a bind past TIME_WAIT.
bool ListenAddressReuse() {
    // False tells the caller not to set SO_REUSEADDR on listening sockets.
    return false;
}

} // namespace plat
