// The configuration check: what the agent would read and build at start,
// printed for an operator before a restart.
//
// It reads the files through the agent's own reader, with an observer that
// sees how every line was classified, so what it reports is what the agent
// does. It starts no thread, opens no port and writes no file: its output
// goes to the console or standard output only, never through the trace.
#include "service/check.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "config/folders.h"
#include "config/ini.h"
#include "config/schema.h"
#include "device/device.h"
#include "diag/trace.h"
#include "gateway/address_rule.h"
#include "platform/platform.h"
#include "service/service.h"

namespace {

// One formatted piece of the report at most this long; the lines are shorter.
constexpr std::size_t kOutSize = 1024;

// Bytes of an ignored line shown in the report; the rest is elided.
constexpr std::size_t kShownLineMax = 72;
// Room for the shown bytes, each escaped as \xNN at worst, and the elision.
constexpr std::size_t kShownTextSize = kShownLineMax * 4 + 8;
constexpr std::size_t kConnectionTextSize = 48;
constexpr std::size_t kModelCodeSize = sizeof(TIniUPS::Type);

// What the check has seen; reset at its start.
struct CheckCounts {
    unsigned files_read;
    unsigned lines_ignored;
};
CheckCounts g_counts;

int NameLength(const char* name) {
    return static_cast<int>(strnlen(name, kNameSize));
}

// The line as printable text: the line end dropped, quotes, backslashes and
// bytes outside printable ASCII escaped, cut after kShownLineMax bytes.
void ShowText(const char* text, std::size_t length, char (&out)[kShownTextSize]) {
    if (length > 0 && text[length - 1] == '\n') {
        --length;
    }
    std::size_t used = 0;
    out[0] = '\0';
    for (std::size_t i = 0; i < length && i < kShownLineMax; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        const int n =
            c == '"' || c == '\\'   ? std::snprintf(out + used, sizeof out - used, "\\%c", c)
            : c >= 0x20 && c < 0x7F ? std::snprintf(out + used, sizeof out - used, "%c", c)
                                    : std::snprintf(out + used, sizeof out - used, "\\x%02X", c);
        if (n < 0 || used + static_cast<std::size_t>(n) >= sizeof out) {
            return;
        }
        used += static_cast<std::size_t>(n);
    }
    if (length > kShownLineMax) {
        std::snprintf(out + used, sizeof out - used, "...");
    }
}

const char* SkippedReason(const IniLineEvent& event) {
    switch (static_cast<unsigned char>(event.text[0])) {
    case '\n':
        return "empty line";
    case ';':
        return "comment";
    case ' ':
        return "starts with a space";
    default:
        return "starts with a control character";
    }
}

void PrintLinePlace(const IniLineEvent& event) {
    PrintOut("%s:%u: ", event.path, event.line_number);
    if (event.piece > 0) {
        // A line longer than one read is classified piece by piece.
        PrintOut("(part %u of a long line) ", event.piece + 1);
    }
}

void PrintIgnored(const IniLineEvent& event, const char* reason) {
    char shown[kShownTextSize];
    ShowText(event.text, event.length, shown);
    PrintLinePlace(event);
    PrintOut("ignored, %s: \"%s\"\n", reason, shown);
    ++g_counts.lines_ignored;
}

void PrintKey(const IniLineEvent& event) {
    const char* section = SectionNames[event.kind][event.section];
    const std::uint8_t group = IniKeyGroup(event.kind, event.section);
    const char* key = LineNames[event.kind][group][event.key];
    PrintLinePlace(event);
    PrintOut("key %.*s in [%.*s]", NameLength(key), key, NameLength(section), section);
    if (bDebug.load() != 0) {
        // With a trace option the value stored is shown as the reader cut
        // it: it ends where the reader put its NUL.
        const char* equals = static_cast<const char*>(std::memchr(event.text, '=', event.length));
        if (equals != nullptr) {
            const char* value = equals + 1;
            const std::size_t rest = event.length - static_cast<std::size_t>(value - event.text);
            if (rest > 0 && *value == '"') {
                ++value;
            }
            char shown[kShownTextSize];
            ShowText(value, strnlen(value, rest), shown);
            PrintOut(" = \"%s\"", shown);
        }
    }
    PrintOut("\n");
}

void PrintUnknownKey(const IniLineEvent& event) {
    const char* section = SectionNames[event.kind][event.section];
    char reason[kNameSize + 48];
    std::snprintf(reason, sizeof reason, "unknown key in [%.*s]", NameLength(section), section);
    PrintIgnored(event, reason);
}

void Observe(const IniLineEvent& event) {
    switch (event.line_class) {
    case IniLineClass::FileRead:
        ++g_counts.files_read;
        PrintOut("\nfile %s: read\n", event.path);
        break;
    case IniLineClass::FileMissing:
        PrintOut("\nfile %s: missing%s\n", event.path,
                 event.kind == MainFile ? "" : " (optional, skipped)");
        break;
    case IniLineClass::Section: {
        const char* section = SectionNames[event.kind][event.section];
        PrintLinePlace(event);
        PrintOut("section [%.*s]\n", NameLength(section), section);
        break;
    }
    case IniLineClass::Key:
        PrintKey(event);
        break;
    case IniLineClass::UnknownSection:
        PrintIgnored(event, "unknown section");
        break;
    case IniLineClass::NoClosingBracket:
        PrintIgnored(event, "section header without \"]\"");
        break;
    case IniLineClass::Skipped:
        PrintIgnored(event, SkippedReason(event));
        break;
    case IniLineClass::BeforeSection:
        PrintIgnored(event, "before any section");
        break;
    case IniLineClass::NoEquals:
        PrintIgnored(event, "no \"=\"");
        break;
    case IniLineClass::EmptyKey:
        PrintIgnored(event, "empty key");
        break;
    case IniLineClass::UnknownKey:
        PrintUnknownKey(event);
        break;
    }
}

// A fixed-width text field for a table column: at most `width` bytes, each
// byte outside printable ASCII shown as "?" so that the columns stay put.
void ColumnText(const char* field, std::size_t width, char* out, std::size_t size) {
    std::size_t n = 0;
    for (; n < width && n + 1 < size && field[n] != '\0'; ++n) {
        const auto c = static_cast<unsigned char>(field[n]);
        out[n] = c >= 0x20 && c < 0x7F ? static_cast<char>(c) : '?';
    }
    out[n] = '\0';
}

const char* FamilyName(std::uint8_t device_type) {
    switch (device_type) {
    case kTypeKorax:
        return "KORAX";
    case kTypeVelda:
        return "VELDA";
    case kTypeVelda3:
        return "VELDA (variant 3)";
    default:
        return "invalid model code";
    }
}

void ConnectionText(const TIniUPS& unit, char (&out)[kConnectionTextSize]) {
    const unsigned connection = unit.Connection & 0xFFu;
    char ip[sizeof unit.IPAddress + 1];
    ColumnText(unit.IPAddress, sizeof unit.IPAddress, ip, sizeof ip);
    std::uint32_t address = 0;
    if (connection != kConnectionGateway) {
        std::snprintf(out, sizeof out, "%u (not KLD347)", connection);
        return;
    }
    // The peer rule the gateway link applies to the unit.
    switch (GatewayRuleOf(unit.IPAddress, sizeof unit.IPAddress, &address)) {
    case GatewayRule::AnyPeer:
        std::snprintf(out, sizeof out, "%u KLD347, any peer", connection);
        break;
    case GatewayRule::OnePeer:
        std::snprintf(out, sizeof out, "%u KLD347 %s", connection, ip);
        break;
    case GatewayRule::NoPeer:
        std::snprintf(out, sizeof out, "%u KLD347, no peer (\"%s\")", connection, ip);
        break;
    }
}

void PrintDeviceTable() {
    PrintOut("\ndevice table:\n");
    PrintOut("slot  %-20s  %6s  %-28s  %-20s  %-18s  %6s  %8s\n", "name", "device", "connection",
             "model code", "family", "poll", "time-out");
    unsigned configured = 0;
    for (int slot = 0; slot < kIniUPS; ++slot) {
        const TIniUPS& unit = INI.UPS[slot];
        if (unit.Name[0] == '\0') {
            continue;
        }
        ++configured;
        // The model code field may be full without a terminator.
        char code[kModelCodeSize + 1] = {};
        std::memcpy(code, unit.Type, kModelCodeSize);
        FindUpsModelTxt(code);
        char shown_code[kModelCodeSize + 1];
        ColumnText(code, kModelCodeSize, shown_code, sizeof shown_code);
        char name[sizeof unit.Name + 1];
        ColumnText(unit.Name, sizeof unit.Name, name, sizeof name);
        char connection[kConnectionTextSize];
        ConnectionText(unit, connection);
        char timeout[16];
        if (unit.KLDTimeout == 0) {
            std::snprintf(timeout, sizeof timeout, "never");
        } else {
            std::snprintf(timeout, sizeof timeout, "%us", unsigned{unit.KLDTimeout});
        }
        PrintOut("%4d  %-20s  %6u  %-28s  %-20s  %-18s  %5us  %8s\n", slot, name,
                 unsigned{unit.Device}, connection, shown_code, FamilyName(FindModel.device_type),
                 unsigned{unit.KLDConnTime}, timeout);
    }
    if (configured == 0) {
        PrintOut("(no unit configured)\n");
    }
}

} // namespace

void PrintOut(const char* format, ...) {
    char text[kOutSize];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (n > 0) {
        plat::ConsoleWrite(text, std::min(static_cast<std::size_t>(n), sizeof text - 1));
    }
}

int CheckConfiguration() {
    g_counts = {};
    SetFolders(ProgramPath);
    PrintOut("data folder: %s\n", DataFolder());

    ini_reader_observer = Observe;
    const int result = LoadINI();
    ini_reader_observer = nullptr;

    if (result != 0) {
        PrintOut("\n%s cannot be opened: the agent would stop with exit code %d.\n", kMainIniName,
                 kExitNoConfig);
        return kExitNoConfig;
    }
    PrintDeviceTable();
    PrintOut("\n%s loads: %u file%s read, %u line%s ignored.\n", kMainIniName, g_counts.files_read,
             g_counts.files_read == 1 ? "" : "s", g_counts.lines_ignored,
             g_counts.lines_ignored == 1 ? "" : "s");
    return kExitNormal;
}
