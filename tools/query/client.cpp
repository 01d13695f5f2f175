// The client's socket and the decoding of the agent's answers.
#include "client.h"

#include <chrono>
#include <cstdio>
#include <cstring>

#include "agent/answers.h"
#include "agent/packet.h"
#include "device/device.h"

namespace query {

namespace {

// The sleep between readability checks in ReceiveAnswer.
constexpr unsigned kPollMs = 1;
constexpr std::size_t kHostTextSize = 64;

bool ParseDotted(const std::string& text, std::uint32_t& addr) {
    unsigned parts[4];
    char tail = 0;
    if (std::sscanf(text.c_str(), "%3u.%3u.%3u.%3u%c", &parts[0], &parts[1], &parts[2], &parts[3],
                    &tail) != 4) {
        return false;
    }
    unsigned char bytes[4];
    for (int i = 0; i < 4; ++i) {
        if (parts[i] > 255) {
            return false;
        }
        bytes[i] = static_cast<unsigned char>(parts[i]);
    }
    std::memcpy(&addr, bytes, sizeof bytes);
    return true;
}

// Printable ASCII is kept as it is, and any other byte becomes \xHH, e.g. 0x1B becomes \x1B.
std::string Escaped(const unsigned char* data, std::size_t length) {
    std::string out;
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = data[i];
        if (c >= 0x20 && c < 0x7F) {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", c);
            out += hex;
        }
    }
    return out;
}

} // namespace

const char* FamilyName(unsigned type) {
    switch (type) {
    case kTypeKorax:
        return "KORAX";
    case kTypeVelda:
        return "VELDA";
    case kTypeVelda3:
        return "VELDA 3";
    default:
        return "unrecognised";
    }
}

// Dotted text is taken as it is, with no lookup. Any other name is looked up, and the text found
// must still parse as dotted.
bool ResolveHost(const std::string& host, std::uint32_t& addr) {
    if (ParseDotted(host, addr)) {
        return true;
    }
    // Zeroed so that a lookup which writes nothing leaves an empty string, and the function
    // returns false.
    char dotted[kHostTextSize] = {};
    plat::FirstIpv4Of(host.c_str(), dotted, sizeof dotted);
    return dotted[0] != '\0' && ParseDotted(dotted, addr);
}

bool ClientOpen(Client& client, std::uint32_t addr, unsigned short port) {
    plat::SocketLibInfo info;
    if (!plat::SocketLibStart(info)) {
        std::fprintf(stderr, "quorvant-query: the socket library cannot be started\n");
        return false;
    }
    client.socket = plat::UdpCreate();
    // A socket of 0 counts as none. On failure ClientClose runs, and it skips a zero socket.
    if (client.socket == 0 || plat::UdpBind(client.socket, 0) != 0) {
        char text[256];
        plat::SystemErrorText(plat::LastSocketError(), text, sizeof text);
        std::fprintf(stderr, "quorvant-query: cannot open a UDP socket: %s\n", text);
        ClientClose(client);
        return false;
    }
    client.agent.addr = addr;
    // The port is stored high byte first, like the address: 799 (0x031F) becomes 03 1F.
    const unsigned char port_bytes[2] = {static_cast<unsigned char>(port >> 8),
                                         static_cast<unsigned char>(port & 0xFF)};
    std::memcpy(&client.agent.port, port_bytes, sizeof port_bytes);
    return true;
}

// Safe to call more than once, because the socket is reset to 0 after closing.
void ClientClose(Client& client) {
    if (client.socket != 0) {
        plat::SocketClose(client.socket);
        client.socket = 0;
    }
}

bool SendRequest(const Client& client, std::uint16_t code, std::uint16_t device) {
    // The request is a bare header of zeros except the code, the device and the RR marker. It
    // succeeds only when the whole header was sent.
    unsigned char request[kHeaderSize] = {};
    put_le16(request + offsetof(DataNet, Ident), code);
    put_le16(request + offsetof(DataNet, Dev), device);
    put_le16(request + offsetof(DataNet, RR), kRrRequest);
    return plat::UdpSend(client.socket, request, sizeof request, client.agent) ==
           static_cast<long>(sizeof request);
}

bool ReceiveAnswer(const Client& client, std::uint16_t code, std::uint16_t device,
                   unsigned timeout_ms, Bytes& answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
    // Uses a full-size buffer for each call and trims it to the datagram size on success.
    answer.assign(kPacketBufferSize, 0);
    for (;;) {
        // Polls every kPollMs. The deadline is checked only while nothing is readable, and on
        // time-out the answer is cleared so callers see it empty.
        while (!plat::UdpReadable(client.socket)) {
            if (std::chrono::steady_clock::now() >= deadline) {
                answer.clear();
                return false;
            }
            plat::SleepMs(kPollMs);
        }
        plat::Ipv4Peer from;
        const long got = plat::UdpReceive(client.socket, answer.data(), answer.size(), from);
        // Datagrams shorter than a header, or from another address or port, are dropped, and
        // waiting goes on.
        if (got < static_cast<long>(kHeaderSize) || from.addr != client.agent.addr ||
            from.port != client.agent.port) {
            continue;
        }
        const std::uint16_t ident = get_le16(&answer[offsetof(DataNet, Ident)]);
        // Keeps only an answer for this device whose ident is either the requested code or the
        // error answer code. Anything else is dropped.
        if (get_le16(&answer[offsetof(DataNet, RR)]) != kRrAnswer ||
            get_le16(&answer[offsetof(DataNet, Dev)]) != device ||
            (ident != code && ident != kErrorAnswer)) {
            continue;
        }
        // Trimmed to the datagram's size, which is why each decoder checks the length it needs.
        answer.resize(static_cast<std::size_t>(got));
        return true;
    }
}

Field Text(const std::string& name, const unsigned char* data, std::size_t width) {
    Field f;
    f.name = name;
    // Stops at the first zero byte within width, so a full-width field with no zero is taken
    // whole.
    f.text = Escaped(data, strnlen(reinterpret_cast<const char*>(data), width));
    return f;
}

Field Number(const std::string& name, long long value, const std::string& unit) {
    Field f;
    f.name = name;
    f.number = value;
    f.is_number = true;
    f.unit = unit;
    return f;
}

// The number 0 stays in the field, but both formatters check is_null first and never print it.
Field Null(const std::string& name, const std::string& unit) {
    Field f = Number(name, 0, unit);
    f.is_null = true;
    return f;
}

// Writes two uppercase hex digits per byte with no separator, so bytes 01 AB give "01AB".
Field Hex(const std::string& name, const unsigned char* data, std::size_t width) {
    Field f;
    f.name = name;
    for (std::size_t i = 0; i < width; ++i) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X", data[i]);
        f.text += hex;
    }
    return f;
}

// Needs an answer of at least header size, which ReceiveAnswer enforces for the answers it
// returns.
Fields DecodeHeader(const Bytes& a) {
    return {Number("ident", get_le16(&a[offsetof(DataNet, Ident)])),
            Number("device_number", get_le16(&a[offsetof(DataNet, Dev)])),
            Number("size", get_le32(&a[offsetof(DataNet, Size)])),
            Number("password", get_le16(&a[offsetof(DataNet, Password)]))};
}

Fields DecodeIdent(const Bytes& a) {
    Fields f;
    // A shorter answer gives an empty list rather than partial fields, and each decoder below does
    // the same.
    if (a.size() < static_cast<std::size_t>(kIdentAnswerLength)) {
        return f;
    }
    f.push_back(Text("name", &a[kIdentName], kIdentNameWidth));
    f.push_back(Text("ip_address", &a[kIdentIpAddress], kIdentIpAddressWidth));
    f.push_back(Number("device_number", get_le16(&a[kIdentDeviceNumber])));
    f.push_back(Number("address", a[kIdentAddress]));
    f.push_back(Number("device_type", a[kIdentDeviceType]));
    Field family;
    family.name = "family";
    family.text = FamilyName(a[kIdentDeviceType]);
    f.push_back(family);
    f.push_back(Number("connection", a[kIdentConnection]));
    Field via;
    via.name = "reached_through";
    via.text = a[kIdentConnection] == kConnectionGateway ? "KLD347 gateway" : "other";
    f.push_back(via);
    f.push_back(Text("model_code", &a[kIdentModelCode], kIdentModelCodeWidth));
    f.push_back(Number("password", get_le16(&a[offsetof(DataNet, Password)])));
    return f;
}

Fields DecodeStatus(const Bytes& a) {
    Fields f;
    if (a.size() < static_cast<std::size_t>(kStatusAnswerLength)) {
        return f;
    }
    f.push_back(Number("status_code", a[kStatusCode]));
    f.push_back(Hex("summary_bits", &a[kStatusSummaryBits], 1));
    f.push_back(Text("status_text", &a[kStatusText], kStatusTextWidth));
    f.push_back(Text("condition_text", &a[kStatusCondition], kStatusConditionWidth));
    f.push_back(Number("password", get_le16(&a[offsetof(DataNet, Password)])));
    return f;
}

Fields DecodeBrowse(const Bytes& a) {
    Fields f;
    if (a.size() < static_cast<std::size_t>(kBrowseAnswerLength)) {
        return f;
    }
    const unsigned char* r = &a[kBrowseRecord];
    f.push_back(Number("slot", get_le16(r + kBrowseSlot)));
    f.push_back(Text("name", r + kBrowseName, kBrowseNameWidth));
    f.push_back(Number("device_type", r[kBrowseDeviceType]));
    f.push_back(Number("connection", r[kBrowseConnection]));
    f.push_back(Text("serial", r + kBrowseSerial, kBrowseSerialWidth));
    f.push_back(Text("model_code", r + kBrowseModelCode, kBrowseModelCodeWidth));
    f.push_back(Text("condition_text", r + kBrowseCondition, kBrowseConditionWidth));
    f.push_back(Text("status_text", r + kBrowseStatusText, kBrowseStatusTextWidth));
    f.push_back(Text("agent_address", r + kBrowseLocalIp, kBrowseLocalIpWidth));
    // The password here is a single byte of the record, unlike the 16-bit header password in the
    // other answers.
    f.push_back(Number("password", r[kBrowsePasswordOffset]));
    return f;
}

Fields DecodeError(const Bytes& a) {
    Fields f;
    if (a.size() < static_cast<std::size_t>(kErrorAnswerLength)) {
        return f;
    }
    f.push_back(Number("request_code", a[kErrorRequestCode]));
    f.push_back(Number("error_code", a[kErrorCode]));
    Field meaning;
    meaning.name = "error";
    // Only the unknown-request code has a meaning; every other code is reported as "unknown
    // error".
    meaning.text =
        a[kErrorCode] == kErrorUnknownRequest ? "request code not recognised" : "unknown error";
    f.push_back(meaning);
    return f;
}

Fields DecodeDeviceData(const Bytes& a) {
    Fields f;
    if (a.size() < static_cast<std::size_t>(kDevDataAnswerLength)) {
        return f;
    }
    // The block is the first part of a device record, byte for byte.
    TDevice device{};
    std::memcpy(&device, &a[kDevDataBlock], kDeviceBlockSize);
    const auto* d = reinterpret_cast<const unsigned char*>(&device);
#define AT(field) (d + offsetof(TDevice, field))
#define U16(field) get_le16(AT(field))
// #field makes the member's name the field's name, and sizeof makes TEXT and HEX cover the whole
// member.
#define TEXT(field) Text(#field, AT(field), sizeof device.field)
#define NUM(field, unit) Number(#field, U16(field), unit)
#define HEX(field) Hex(#field, AT(field), sizeof device.field)
    f.push_back(Number("hdr_status_code", device.hdr_status_code));
    f.push_back(Hex("hdr_summary_bits", AT(hdr_summary_bits), 1));
    f.push_back(TEXT(hdr_condition_text));
    f.push_back(TEXT(hdr_status_text));
    f.push_back(NUM(rating_code, "tenths of kVA (+3000 three-phase)"));
    f.push_back(TEXT(rating_text_1ph));
    f.push_back(TEXT(rating_text_3ph));
    f.push_back(NUM(firmware_number, ""));
    f.push_back(NUM(rated_power, "kVA"));
    f.push_back(NUM(rated_active_power, "kW"));
    const std::uint16_t voltages[3] = {U16(voltage_1), U16(voltage_2), U16(voltage_3)};
    const std::uint16_t currents[3] = {U16(current_1), U16(current_2), U16(current_3)};
    const std::uint16_t powers[3] = {U16(power_1), U16(power_2), U16(power_3)};
    const std::uint16_t loads[3] = {U16(load_percent_1), U16(load_percent_2), U16(load_percent_3)};
    for (int p = 0; p < 3; ++p) {
        const std::string n = std::to_string(p + 1);
        f.push_back(Number("voltage_" + n, voltages[p], "V"));
        // 0xFFFF marks a value the unit did not report, so it becomes a null field.
        // remaining_minutes below follows the same rule.
        f.push_back(currents[p] == 0xFFFF ? Null("current_" + n, "A")
                                          : Number("current_" + n, currents[p], "A"));
        f.push_back(Number("power_" + n, powers[p]));
        f.push_back(Number("load_percent_" + n, loads[p], "%"));
    }
    const std::uint16_t remaining = U16(remaining_minutes);
    f.push_back(remaining == 0xFFFF ? Null("remaining_minutes", "min")
                                    : Number("remaining_minutes", remaining, "min"));
    f.push_back(HEX(clock_bytes));
    f.push_back(TEXT(clock_text));
    f.push_back(TEXT(date_chars));
    f.push_back(TEXT(date_text));
    f.push_back(NUM(status_word, ""));
    f.push_back(HEX(alarm_bytes));
    f.push_back(TEXT(alarm_text));
    f.push_back(HEX(state_bytes));
    f.push_back(TEXT(state_text));
    f.push_back(HEX(status_flags));
    f.push_back(Number("any_alarm", device.any_alarm));
    f.push_back(Number("any_state", device.any_state));
    f.push_back(TEXT(ident_text_a));
    f.push_back(TEXT(ident_text_b));
    f.push_back(TEXT(version_text));
    f.push_back(Number("rs_flag_a", device.rs_flag_a));
    f.push_back(NUM(rs_flag_b, ""));
    f.push_back(NUM(rs_flag_c, ""));
    f.push_back(TEXT(option_code));
    f.push_back(NUM(option_digit, ""));
    f.push_back(Number("configured_flag", device.configured_flag));
    // The raw readings, as the unit reported them.
    const std::size_t reading_offsets[] = {
        offsetof(TDevice, reading_01), offsetof(TDevice, reading_02), offsetof(TDevice, reading_03),
        offsetof(TDevice, reading_04), offsetof(TDevice, reading_05), offsetof(TDevice, reading_06),
        offsetof(TDevice, reading_07), offsetof(TDevice, reading_08), offsetof(TDevice, reading_09),
        offsetof(TDevice, reading_10), offsetof(TDevice, reading_11), offsetof(TDevice, reading_12),
        offsetof(TDevice, reading_13), offsetof(TDevice, reading_14), offsetof(TDevice, reading_15),
        offsetof(TDevice, reading_16), offsetof(TDevice, reading_17), offsetof(TDevice, reading_18),
        offsetof(TDevice, reading_19), offsetof(TDevice, reading_20), offsetof(TDevice, reading_21),
        offsetof(TDevice, reading_22), offsetof(TDevice, reading_23), offsetof(TDevice, reading_24),
        offsetof(TDevice, reading_25), offsetof(TDevice, reading_26), offsetof(TDevice, reading_27),
        offsetof(TDevice, reading_28), offsetof(TDevice, reading_29), offsetof(TDevice, reading_30),
        offsetof(TDevice, reading_31), offsetof(TDevice, reading_32), offsetof(TDevice, reading_33),
        offsetof(TDevice, reading_34), offsetof(TDevice, reading_35), offsetof(TDevice, reading_36),
        offsetof(TDevice, reading_37)};
    // The readings are named by position with two digits, reading_01 to reading_37, matching the
    // 37 offsets above.
    for (std::size_t i = 0; i < std::size(reading_offsets); ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "reading_%02zu", i + 1);
        f.push_back(Number(name, get_le16(d + reading_offsets[i])));
    }
    f.push_back(NUM(reading_12_scale, ""));
    f.push_back(HEX(korax_frame));
#undef AT
#undef U16
#undef TEXT
#undef NUM
#undef HEX
    return f;
}

// A null field prints as "not reported". A number is followed by its unit after a space, except
// "%", so output reads "40%" but "230 V". Text is quoted.
std::string FormatText(const Fields& fields, const std::string& indent) {
    std::string out;
    for (const Field& f : fields) {
        out += indent + f.name + ": ";
        if (f.is_null) {
            out += "not reported";
        } else if (f.is_number) {
            out += std::to_string(f.number);
            if (!f.unit.empty()) {
                out += f.unit == "%" ? "" : " ";
                out += f.unit;
            }
        } else {
            out += "\"" + f.text + "\"";
        }
        out += "\n";
    }
    return out;
}

// Text from Text() already shows control bytes as \xHH. Its backslash is doubled here, so the text
// \x1B appears in JSON as "\\x1B".
std::string JsonString(const std::string& text) {
    std::string out = "\"";
    for (const char ch : text) {
        const unsigned char c = static_cast<unsigned char>(ch);
        if (c == '"' || c == '\\') {
            out.push_back('\\');
            out.push_back(ch);
        } else if (c < 0x20 || c >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\u%04X", c);
            out += hex;
        } else {
            out.push_back(ch);
        }
    }
    return out + "\"";
}

// Builds a one-line object in field order. Units are dropped, and null fields become JSON null.
std::string FormatJson(const Fields& fields) {
    std::string out = "{";
    for (std::size_t i = 0; i < fields.size(); ++i) {
        const Field& f = fields[i];
        if (i > 0) {
            out += ", ";
        }
        out += JsonString(f.name) + ": ";
        if (f.is_null) {
            out += "null";
        } else if (f.is_number) {
            out += std::to_string(f.number);
        } else {
            out += JsonString(f.text);
        }
    }
    return out + "}";
}

} // namespace query
