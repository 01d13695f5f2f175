// Linux backend: the socket library, the agent's polled UDP socket and the
// options of listening sockets.
#include <arpa/inet.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/platform.h"

namespace plat {

namespace {
bool DigitsAndDotsOnly(const char* text) {
    if (text[0] == '\0') {
        return false;
    }
    for (const char* p = text; *p != '\0'; ++p) {
        if ((*p < '0' || *p > '9') && *p != '.') {
            return false;
        }
    }
    return true;
}
} // namespace

// Linux sockets need no start-up and report no library details.
bool SocketLibStart(SocketLibInfo& info) {
    info = SocketLibInfo{};
    return true;
}
void SocketLibStop() {}
// This is the calling thread's errno, so read it straight after the failing socket call, before
// anything else can change it.
int LastSocketError() {
    return errno;
}

void LocalHostName(char* out, size_t size) {
    if (size == 0) {
        return;
    }
    // gethostname may leave the text unterminated when it is cut short, so the last byte is forced
    // to the terminator below; on failure the result is empty.
    if (gethostname(out, size) != 0) {
        out[0] = '\0';
    }
    out[size - 1] = '\0';
}

void FirstIpv4Of(const char* host, char* out, size_t size) {
    if (size == 0) {
        return;
    }
    out[0] = '\0';
    // Only names are resolved: a null, empty or digits-and-dots host leaves the result empty.
    if (host == nullptr || host[0] == '\0' || DigitsAndDotsOnly(host)) {
        return;
    }
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(host, nullptr, &hints, &result) != 0 || result == nullptr) {
        return;
    }
    // Only the first IPv4 address in the results is used; a failed lookup or conversion leaves the
    // result empty.
    char text[INET_ADDRSTRLEN] = {};
    auto* sin = reinterpret_cast<sockaddr_in*>(result->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, text, sizeof text) != nullptr) {
        std::snprintf(out, size, "%s", text);
    }
    freeaddrinfo(result);
}

Socket UdpCreate() {
    int fd = socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return 0;
    }
    int on = 1;
    if (setsockopt(fd, SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
        int saved = errno;
        close(fd);
        errno = saved;
        return 0;
    }
    // Descriptor 0 means "no socket" to the agent: never hand it out.
    if (fd == 0) {
        // F_DUPFD_CLOEXEC gives the lowest free descriptor from 1 up and keeps close-on-exec;
        // descriptor 0 is then closed.
        int moved = fcntl(fd, F_DUPFD_CLOEXEC, 1);
        close(fd);
        if (moved < 0) {
            return 0;
        }
        fd = moved;
    }
    return fd;
}

int UdpBind(Socket s, unsigned short port) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_ANY);
    addr.sin_port = htons(port);
    // Binds on every local IPv4 address and returns bind's 0 or -1, with the reason in errno.
    return bind(static_cast<int>(s), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
}

void SocketClose(Socket s) {
    if (s != 0) {
        close(static_cast<int>(s));
    }
}

bool UdpReadable(Socket s) {
    pollfd p{};
    p.fd = static_cast<int>(s);
    p.events = POLLIN;
    // A zero timeout makes this a check that returns at once; an error and an empty queue both
    // give false.
    return poll(&p, 1, 0) > 0 && (p.revents & POLLIN) != 0;
}

long UdpReceive(Socket s, unsigned char* buffer, size_t size, Ipv4Peer& from) {
    sockaddr_in addr{};
    socklen_t addr_length = sizeof addr;
    // MSG_TRUNC makes the call report the datagram's real length, so an
    // over-long one is recognised instead of being taken cut short.
    ssize_t n = recvfrom(static_cast<int>(s), buffer, size, MSG_TRUNC | MSG_DONTWAIT,
                         reinterpret_cast<sockaddr*>(&addr), &addr_length);
    if (n < 0) {
        return -1;
    }
    // Address and port stay in network byte order, the form UdpSend takes them in.
    from.addr = addr.sin_addr.s_addr;
    from.port = addr.sin_port;
    // Example: with a 512-byte buffer, a 600-byte datagram gives n = 600, so -2 is returned while
    // the sender is still filled in.
    if (static_cast<size_t>(n) > size) {
        return -2;
    }
    return static_cast<long>(n);
}

long UdpSend(Socket s, const unsigned char* data, size_t length, const Ipv4Peer& to) {
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = to.addr;
    addr.sin_port = to.port;
    ssize_t n = sendto(static_cast<int>(s), data, length, MSG_NOSIGNAL,
                       reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    // Returns the bytes sent, or -1 with the reason in errno.
    return n < 0 ? -1 : static_cast<long>(n);
}

void Ipv4Text(std::uint32_t addr_network_order, char* out, size_t size) {
    in_addr a{};
    a.s_addr = addr_network_order;
    char text[INET_ADDRSTRLEN] = {};
    // On a failed conversion the output becomes empty text.
    if (inet_ntop(AF_INET, &a, text, sizeof text) == nullptr) {
        text[0] = '\0';
    }
    std::snprintf(out, size, "%s", text);
}

// Returns true, unlike the Windows backend: on Linux SO_REUSEADDR lets a listener bind again a
// port whose old connections are still in TIME_WAIT.
bool ListenAddressReuse() {
    return true;
}

} // namespace plat
