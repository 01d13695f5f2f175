// NUT client lines through the bridge's parser and command handling, one
// connection per input, its lines split at line feeds.
//
// After each line: a line the parser accepts has words that, quoted and
// joined again, parse to the same words; every answer is whole lines of
// printable text; an error answer is one line with one of the protocol's
// words; only a wrong password earns the delay, and only with ACCESS-DENIED;
// a connection logs in to a served unit at most once, and the login count
// goes back to zero when the connection ends.
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "agent/packet.h"
#include "bridge/nut_protocol.h"
#include "bridge/nut_session.h"
#include "device/device.h"
#include "fuzz_check.h"

namespace {

const char* const kErrorWords[] = {
    "ACCESS-DENIED",
    "UNKNOWN-UPS",
    "VAR-NOT-SUPPORTED",
    "CMD-NOT-SUPPORTED",
    "INVALID-ARGUMENT",
    "INSTCMD-FAILED",
    "SET-FAILED",
    "READONLY",
    "TOO-LONG",
    "FEATURE-NOT-SUPPORTED",
    "FEATURE-NOT-CONFIGURED",
    "ALREADY-SSL-MODE",
    "DRIVER-NOT-CONNECTED",
    "DATA-STALE",
    "ALREADY-LOGGED-IN",
    "INVALID-PASSWORD",
    "ALREADY-SET-PASSWORD",
    "INVALID-USERNAME",
    "ALREADY-SET-USERNAME",
    "USERNAME-REQUIRED",
    "PASSWORD-REQUIRED",
    "UNKNOWN-COMMAND",
    "INVALID-VALUE",
};

query::Bytes Ident(std::uint16_t device, std::uint8_t type) {
    query::Bytes a(kIdentAnswerLength, 0);
    put_le16(&a[0], kGetIdentif);
    put_le16(&a[2], device);
    put_le16(&a[14], kRrAnswer);
    std::memcpy(&a[16], "Unit", 4);
    a[89] = type;
    std::memset(&a[123], 'M', 20); // a model code that fills its field
    return a;
}

query::Bytes Data(std::uint16_t device, const TDevice& d) {
    query::Bytes a(kDevDataAnswerLength, 0);
    put_le16(&a[0], kGetDevData);
    put_le16(&a[2], device);
    put_le16(&a[14], kRrAnswer);
    std::memcpy(&a[kHeaderSize], &d, kDeviceBlockSize);
    return a;
}

// A KORAX unit on battery with alarms, a VELDA unit with raw status bytes,
// and a unit that never answered.
std::unique_ptr<bridge::Cache> MakeCache() {
    bridge::Agent agent;
    agent.label = "127.0.0.1:5000";
    auto cache = std::make_unique<bridge::Cache>(
        std::vector<bridge::Agent>{agent},
        std::vector<bridge::Unit>{
            {0, 1, "Rack \"1\"\\", "rack"}, {0, 2, "Office", "office"}, {0, 3, "Silent", "silent"}},
        std::chrono::hours(24));
    TDevice korax{};
    korax.hdr_summary_bits = 0xFF;
    korax.alarm_bytes[2] = 0x80;
    std::memset(korax.alarm_text, '\n', sizeof korax.alarm_text); // no terminator, line feeds
    std::memset(korax.version_text, '"', sizeof korax.version_text);
    korax.rating_code = 3999;
    TDevice velda{};
    std::memset(velda.state_bytes, 0xFF, sizeof velda.state_bytes);
    velda.current_1 = 0xFFFF;
    const auto now = bridge::Clock::now();
    for (const auto& [index, device, type, record] :
         {std::tuple{0, 1, kTypeKorax, korax}, std::tuple{1, 2, kTypeVelda, velda}}) {
        auto entry = std::make_shared<bridge::UnitEntry>();
        entry->ident = Ident(static_cast<std::uint16_t>(device), type);
        entry->data = Data(static_cast<std::uint16_t>(device), record);
        entry->serial = "SN\x01";
        entry->data_time = now;
        cache->Store(static_cast<std::size_t>(index), entry);
    }
    return cache;
}

bool KnownError(std::string_view word) {
    for (const char* known : kErrorWords) {
        if (word == known) {
            return true;
        }
    }
    return false;
}

void CheckRoundTrip(std::string_view line) {
    const bridge::NutRequest request = bridge::ParseNutLine(line);
    if (request.error != bridge::NutError::None) {
        FUZZ_CHECK(request.error == bridge::NutError::InvalidArgument);
        FUZZ_CHECK(request.words.empty());
        return;
    }
    std::string again;
    for (const std::string& word : request.words) {
        again += (again.empty() ? "" : " ") + bridge::NutQuote(word);
    }
    const bridge::NutRequest reparsed = bridge::ParseNutLine(again);
    FUZZ_CHECK(reparsed.error == bridge::NutError::None);
    FUZZ_CHECK(reparsed.words == request.words);
}

void CheckReply(const bridge::NutReply& reply) {
    const std::string& text = reply.text;
    FUZZ_CHECK(text.empty() || text.back() == '\n');
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        FUZZ_CHECK(c == '\n' || (u >= 0x20 && u != 0x7F));
    }
    if (text.rfind("ERR ", 0) == 0) {
        FUZZ_CHECK(text.find('\n') == text.size() - 1);
        FUZZ_CHECK(KnownError(std::string_view(text).substr(4, text.size() - 5)));
    }
    if (reply.penalty) {
        FUZZ_CHECK(text == "ERR ACCESS-DENIED\n");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static const std::unique_ptr<bridge::Cache> cache = MakeCache();
    bridge::Users users;
    users["mon"] = {"pw", bridge::Role::Secondary};
    users["boss"] = {"two words", bridge::Role::Primary};
    bridge::NutState state(*cache, users);
    bridge::NutSession session;
    session.id = 1;
    session.peer = "127.0.0.1";

    const std::string_view input(reinterpret_cast<const char*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\n', start);
        if (end == std::string_view::npos) {
            end = input.size();
        }
        const std::string_view line = input.substr(start, end - start);
        CheckRoundTrip(line);
        const std::string login_before = session.login;
        const bridge::NutReply reply = bridge::HandleNutLine(state, session, line);
        CheckReply(reply);
        // One login per connection, to a served unit, counted once.
        FUZZ_CHECK(login_before.empty() || session.login == login_before);
        if (!session.login.empty()) {
            FUZZ_CHECK(cache->Find(session.login) >= 0);
            FUZZ_CHECK(state.logins.size() == 1);
            FUZZ_CHECK(state.logins[session.login].size() == 1);
        } else {
            FUZZ_CHECK(state.logins.empty());
        }
        for (const std::string& unit : state.fsd) {
            FUZZ_CHECK(cache->Find(unit) >= 0);
        }
        if (reply.close) {
            break;
        }
        start = end + 1;
    }
    bridge::EndNutSession(state, session);
    FUZZ_CHECK(state.logins.empty());
    return 0;
}
