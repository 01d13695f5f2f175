// quorvant-query: a monitoring client of the agent's UDP protocol.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace query {

using Bytes = std::vector<unsigned char>;

// Exit statuses.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNoAnswer = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitErrorAnswer = 3;
inline constexpr int kExitSocket = 4;

// A UDP client bound to an ephemeral port, talking to one agent.
struct Client {
    plat::Socket socket = 0;
    plat::Ipv4Peer agent;
};

// Resolves a dotted address or a host name to an IPv4 address in network
// byte order. False when it cannot be resolved.
bool ResolveHost(const std::string& host, std::uint32_t& addr);
// Opens the client's socket; false (with a message on stderr) on failure.
bool ClientOpen(Client& client, std::uint32_t addr, unsigned short port);
void ClientClose(Client& client);
// Sends one request (header only).
bool SendRequest(const Client& client, std::uint16_t code, std::uint16_t device);
// Waits up to `timeout_ms` for an answer from the agent to (code, device):
// RR 1, the same Dev, Ident the code or the error answer. Other datagrams
// are skipped. False on time-out.
bool ReceiveAnswer(const Client& client, std::uint16_t code, std::uint16_t device,
                   unsigned timeout_ms, Bytes& answer);

// ---- decoding and output ----

// One decoded value: a name, its text or number, and a unit when known.
struct Field {
    std::string name;
    std::string text; // for strings
    long long number = 0;
    bool is_number = false;
    bool is_null = false; // a number the unit does not report
    std::string unit;
};
using Fields = std::vector<Field>;

Field Text(const std::string& name, const unsigned char* data, std::size_t width);
// The device family of a device-type code, as the answers print it.
const char* FamilyName(unsigned type);
Field Number(const std::string& name, long long value, const std::string& unit = "");
Field Null(const std::string& name, const std::string& unit = "");
Field Hex(const std::string& name, const unsigned char* data, std::size_t width);

// Decoded header fields common to every answer.
Fields DecodeHeader(const Bytes& answer);
Fields DecodeIdent(const Bytes& answer);
Fields DecodeStatus(const Bytes& answer);
Fields DecodeDeviceData(const Bytes& answer);
Fields DecodeBrowse(const Bytes& answer);
Fields DecodeError(const Bytes& answer);

// Prints fields as "name: value unit" lines, or as one JSON object.
std::string FormatText(const Fields& fields, const std::string& indent = "");
std::string FormatJson(const Fields& fields);
std::string JsonString(const std::string& text);

} // namespace query
