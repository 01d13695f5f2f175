// The operators' metrics export: one scrape of the agent, printed in the
// Prometheus text exposition format (version 0.0.4).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "client.h"

namespace query {

// What one scrape found.
struct Scrape {
    bool browse_answered = false;
    // Datagrams from the agent's address and port that were not answers of
    // the agent protocol (wrong header, wrong length).
    unsigned garbage = 0;
    std::string exposition;
};

// Asks the agent for its browse list and, for each of `devices` (gateway
// device numbers), its identification and device data, all within one
// `timeout_ms`.
Scrape ScrapeAgent(const Client& client, const std::vector<std::uint16_t>& devices,
                   unsigned timeout_ms);

// Builds the exposition from the answers of one scrape. `browse` holds the
// browse datagrams (none when the browse request was not answered); `ident`
// and `data` one answer per device (empty when it did not come).
std::string BuildExposition(const std::vector<Bytes>& browse,
                            const std::vector<std::uint16_t>& devices,
                            const std::vector<Bytes>& ident, const std::vector<Bytes>& data);

// The answers of one agent; `agent` labels its samples when it is not empty,
// so that one exposition can cover several agents.
struct AgentAnswers {
    std::string agent;
    std::vector<Bytes> browse;
    std::vector<std::uint16_t> devices;
    std::vector<Bytes> ident;
    std::vector<Bytes> data;
};
std::string BuildExposition(const std::vector<AgentAnswers>& agents);

// A label value with backslash, double quote and line feed escaped.
std::string EscapeLabel(const std::string& value);

// The content type of the exposition served over HTTP.
inline constexpr const char kExpositionContentType[] = "text/plain; version=0.0.4; charset=utf-8";

} // namespace query

namespace query {

// Splits "ADDRESS:PORT" (an IPv4 address, or an IPv6 one in brackets, and a
// port from 1 to 65535). False when the text is not one.
bool ParseListen(const std::string& text, std::string& address, unsigned short& port);

// What the answer to one HTTP request head is: its status code, and whether
// the body is the exposition (GET or HEAD of /metrics).
struct HttpVerdict {
    int status = 400;
    bool head_only = false;
};
HttpVerdict JudgeRequest(const std::string& head);

// Serves GET /metrics on `listen_address`:`listen_port` until SIGINT or
// SIGTERM, each scrape asking the agent afresh. Returns the exit status.
int ServeMetrics(const std::string& listen_address, unsigned short listen_port,
                 std::uint32_t agent_addr, unsigned short agent_port,
                 const std::vector<std::uint16_t>& devices, unsigned timeout_ms);

} // namespace query
