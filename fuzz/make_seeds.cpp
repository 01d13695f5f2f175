// Writes the seed corpora of the fuzz targets into <fuzz folder>/corpus:
// gateway frames from the gateway simulator's encoder, one agent request
// of each kind, a configuration file of each kind that sets every key of
// the schema once, and NUT client sessions.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "agent/packet.h"
#include "config/ini.h"
#include "config/schema.h"
#include "gwsim/encoder.h"

namespace {

using Bytes = std::vector<unsigned char>;
namespace fs = std::filesystem;

// Set once by main from its one argument; every corpus folder and the dictionary go under it, and
// the sample configuration is looked up beside it, in its parent folder.
fs::path g_root;

// Creates corpus/<target> under the root, with any missing parent folders, then writes the content
// byte for byte as the file name, so a file from an earlier run with the same name is replaced.
void Write(const char* target, const std::string& name, const Bytes& content) {
    const fs::path folder = g_root / "corpus" / target;
    fs::create_directories(folder);
    std::ofstream out(folder / name, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
}

// Puts one byte ahead of the content, for targets whose first input byte picks a mode; Prefixed(2,
// {a, b}) gives {2, a, b}.
Bytes Prefixed(unsigned char first, const Bytes& rest) {
    Bytes out{first};
    out.insert(out.end(), rest.begin(), rest.end());
    return out;
}

Bytes Text(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// The gateway target's first byte: family (0-3), what the connection said
// before (0-3), units ready.
unsigned char Choice(unsigned family, unsigned history, bool ready) {
    // Family goes in bits 0-1, history in bits 2-3 and readiness in bit 4; Choice(1, 2, true) is 1
    // | 8 | 16 = 0x19.
    return static_cast<unsigned char>(family | (history << 2) | (ready ? 0x10 : 0));
}

void GatewaySeeds() {
    const char* target = "fuzz_gateway_frame";
    gwsim::UnitState unit;
    const gwsim::Condition conditions[] = {gwsim::Condition::Online,     gwsim::Condition::Battery,
                                           gwsim::Condition::LowBattery, gwsim::Condition::Bypass,
                                           gwsim::Condition::Overload,   gwsim::Condition::Standby};
    // One state object is reused, so family and phases are set again before each encoding; each
    // condition gives four seeds: Korax with one and three phases, Velda with one phase, and
    // three-phase Velda through VeldaRs.
    for (gwsim::Condition condition : conditions) {
        unit.condition = condition;
        const std::string name = gwsim::ConditionName(condition);
        unit.family = gwsim::Family::Korax;
        unit.phases = 1;
        Write(target, "korax-" + name, Prefixed(Choice(0, 1, false), gwsim::EncodeKorax(unit)));
        unit.phases = 3;
        Write(target, "korax3-" + name, Prefixed(Choice(0, 2, true), gwsim::EncodeKorax(unit)));
        unit.family = gwsim::Family::Velda;
        unit.phases = 1;
        Write(target, "velda-" + name, Prefixed(Choice(1, 1, false), gwsim::EncodeVelda(unit)));
        unit.phases = 3;
        Write(target, "velda3-rs-" + name, Prefixed(Choice(1, 2, true), gwsim::VeldaRs(unit)));
    }
    // Back to the default state, so the seeds below don't inherit Standby, Velda or three phases
    // from the last pass of the loop.
    unit = gwsim::UnitState{};
    Write(target, "velda-gi", Prefixed(Choice(1, 1, false), gwsim::VeldaGi(unit)));
    Write(target, "velda-gn", Prefixed(Choice(1, 1, false), gwsim::VeldaGn(unit)));
    Write(target, "velda-re", Prefixed(Choice(1, 1, false), gwsim::VeldaRe(unit)));
    Write(target, "velda-rc", Prefixed(Choice(1, 1, false), gwsim::VeldaRc("Online")));
    Write(target, "velda-variant3", Prefixed(Choice(2, 1, true), gwsim::EncodeVelda(unit)));
    Write(target, "unknown-family", Prefixed(Choice(3, 1, true), gwsim::EncodeKorax(unit)));
    Write(target, "data-without-device", Prefixed(Choice(0, 3, true), gwsim::EncodeKorax(unit)));
    // Two runs of 'A' bytes, 29 and 30 long, with no frame structure at all.
    Write(target, "short-29", Prefixed(Choice(0, 1, true), Bytes(29, 0x41)));
    Write(target, "long-30", Prefixed(Choice(0, 1, true), Bytes(30, 0x41)));
    const char* idents[] = {"12(", "7(", "300(", "13(", "(", " +12(", "-65524(", "12(34("};
    int n = 0;
    // Each ident text is written twice, under family 0 with history 0 and under family 1 with
    // history 1; n runs across both, so the files are named ident-0 to ident-15.
    for (const char* ident : idents) {
        Write(target, "ident-" + std::to_string(n++), Prefixed(Choice(0, 0, true), Text(ident)));
        Write(target, "ident-" + std::to_string(n++), Prefixed(Choice(1, 1, true), Text(ident)));
    }
}

// A header with no payload: code at bytes 0-1, device at 2-3, 1 at 6-7 and rr at 14-15, all
// little-endian; every other byte is zero.
Bytes Request(std::uint16_t ident, std::uint16_t dev, std::uint16_t rr = kRrRequest) {
    Bytes out(kHeaderSize, 0);
    put_le16(&out[0], ident);
    put_le16(&out[2], dev);
    put_le16(&out[6], 1);
    put_le16(&out[14], rr);
    return out;
}

void RequestSeeds() {
    const char* target = "fuzz_udp_request";
    // Codes 2 and 257 are not among the four the UDP target maps to answer lengths, so they lead
    // to the error answer; devices 12, 7 and 65534 are ready gateway units in that target's table.
    const std::uint16_t codes[] = {kGetIdentif, kGetStatus, kGetDevData, kGetBrowseData, 2, 257};
    const std::uint16_t devices[] = {12, 7, 65534};
    for (std::uint16_t code : codes) {
        for (std::uint16_t dev : devices)
            Write(target, "rq-" + std::to_string(code) + "-" + std::to_string(dev),
                  Request(code, dev));
    }
    // These four are each meant to get no answer: the unit that is not ready, the serial-line
    // unit, no device, and a header that says answer rather than request.
    Write(target, "not-ready", Request(kGetStatus, 9));
    Write(target, "serial-unit", Request(kGetStatus, 5));
    Write(target, "no-device", Request(kGetStatus, kDevNone));
    Write(target, "answer", Request(kGetStatus, 12, kRrAnswer));
    // Three bytes only; the UDP target zero-fills the rest of the header, so the device reads as
    // 12 but rr reads as 0.
    Write(target, "short", Bytes{kGetStatus, 0, 12});
    // A valid identification request, followed by 0x55 bytes up to 64 in all.
    Bytes padded = Request(kGetIdentif, 12);
    padded.resize(64, 0x55);
    Write(target, "with-payload", padded);
}

// A file of `kind` that opens every section run's first section and sets
// each of its keys: numbers to a value past 16 bits, texts to one longer
// than the field.
std::string FileSettingEveryKey(std::uint8_t kind) {
    // The comment line and section headers end in CR LF and key lines in LF alone, so every file
    // has both line ends; a 20-byte text key gets 22 'T's.
    const IniKindDef* schema = IniSchema(kind);
    std::string out = "; every key of the file kind once\r\n";
    for (int s = 0; s < schema->section_count; ++s) {
        const IniSectionDef& sec = schema->sections[s];
        out += "[" + std::string(SectionNames[kind][sec.first]) + "]\r\n";
        const IniKeyGroupDef& keys = schema->groups[sec.group];
        for (int k = 0; k < keys.count; ++k) {
            const IniKeyDef& key = keys.keys[k];
            if (key.conv == IniConv::Text)
                out += std::string(key.name) + "=\"" + std::string(key.width + 2, 'T') + "\"\n";
            else
                out += std::string(key.name) + "=" + std::to_string(70000 + k) + "\n";
        }
    }
    return out;
}

void IniSeeds(const fs::path& sample) {
    const char* target = "fuzz_ini_file";
    std::ifstream in(sample, std::ios::binary);
    const std::string content((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
    // As the target's first byte, MainFile selects that kind; read as value / 5, it also gives
    // group 0.
    Write(target, "balvix-sample", Prefixed(MainFile, Text(content)));
    for (std::uint8_t kind = 0; kind < kIniKinds; ++kind)
        Write(target, "every-key-" + std::to_string(kind),
              Prefixed(kind, Text(FileSettingEveryKey(kind))));
    // Group file 3 (first byte 2 + 5 * 3) and one past the ten groups.
    Write(target, "group-3",
          Prefixed(GroupFile + kIniKinds * 3, Text(FileSettingEveryKey(GroupFile))));
    // GroupFile + 5 * 10 reads back as group 10, beyond the record's groups, where the target
    // expects the reader to write nothing at all.
    Write(target, "group-beyond", Prefixed(GroupFile + kIniKinds * 10, Text("[Common]\nName=x\n")));
    // The last line has no line feed.
    Write(target, "no-newline", Prefixed(MainFile, Text("[Network]\nPort=5002")));
    // A 400-byte value followed by one more key in the same section.
    Write(target, "long-line",
          Prefixed(MainFile, Text("[System]\nName=" + std::string(400, 'N') + "\nEventLog=1\n")));
}

// The dictionary of the configuration target: every section header and
// every key of the schema, with its "=".
void IniDictionary() {
    // Uses libFuzzer's dictionary format: one quoted entry per line, with '#' starting a comment.
    std::ofstream out(g_root / "fuzz_ini_file.dict", std::ios::binary);
    out << "# Section headers and keys of every file kind (written by fuzz_make_seeds).\n";
    // Generic tokens: brackets, "=", an opening quote after "=", CR LF written as escaped bytes,
    // and ";".
    out << "\"[\"\n\"]\"\n\"=\"\n\"=\\\"\"\n\"\\x0d\\x0a\"\n\";\"\n";
    std::vector<std::string> seen;
    // Skips entries already written, so a key or header shared by several kinds appears only once;
    // the search is linear over the entries seen.
    auto add = [&](const std::string& entry) {
        for (const std::string& s : seen) {
            if (s == entry)
                return;
        }
        seen.push_back(entry);
        out << "\"" << entry << "\"\n";
    };
    for (std::uint8_t kind = 0; kind < kIniKinds; ++kind) {
        const IniKindDef* schema = IniSchema(kind);
        for (int s = 0; s < schema->section_count; ++s) {
            const IniSectionDef& sec = schema->sections[s];
            add("[" + std::string(SectionNames[kind][sec.first]) + "]");
            // For a run of numbered sections, the last header is added as well as the first.
            if (sec.count > 1)
                add("[" + std::string(SectionNames[kind][sec.first + sec.count - 1]) + "]");
            const IniKeyGroupDef& keys = schema->groups[sec.group];
            for (int k = 0; k < keys.count; ++k)
                add(std::string(keys.keys[k].name) + "=");
        }
    }
}

} // namespace

// What NUT clients send: upsc, upsmon as secondary and primary, and the
// rest of the command set.
void NutSeeds() {
    // The whole session is one input, which the NUT target splits at line feeds; the primary
    // user's password has a space and is sent unquoted.
    const char* target = "fuzz_nut_command";
    const std::pair<const char*, const char*> sessions[] = {
        {"upsc-list", "LIST UPS\n"},
        {"upsc-unit", "LIST VAR rack\nGET VAR rack ups.status\nLOGOUT\n"},
        {"upsmon-secondary", "USERNAME mon\nPASSWORD pw\nLOGIN rack\nGET VAR rack ups.status\n"},
        {"upsmon-primary", "USERNAME boss\nPASSWORD two words\nPRIMARY office\nLOGIN office\n"
                           "GET NUMLOGINS office\nFSD office\nGET VAR office ups.status\n"},
        {"wrong-password", "USERNAME mon\nPASSWORD nope\nLOGIN rack\n"},
        {"stale", "GET VAR silent ups.status\nLIST VAR silent\n"},
        {"metadata", "GET TYPE rack ups.model\nGET DESC rack ups.load\nGET UPSDESC rack\n"
                     "LIST CMD rack\nLIST RW rack\nLIST ENUM rack ups.status\n"
                     "LIST RANGE office ups.load\nLIST CLIENT rack\nGET CMDDESC rack x\n"},
        {"misc", "VER\nNETVER\nPROTVER\nHELP\nSTARTTLS\nSET VAR rack ups.status \"OB\"\n"
                 "INSTCMD rack load.off\n"},
        {"quoting", "GET VAR \"rack\" \"ups.\\status\"\nPASSWORD \"unterminated\n"},
    };
    for (const auto& [name, text] : sessions) {
        Write(target, name, Text(text));
    }
}

// Exits with 2 unless exactly one folder is given; g_root must be set before any of the seed
// writers run.
int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <fuzz folder>\n", argv[0]);
        return 2;
    }
    g_root = argv[1];
    GatewaySeeds();
    RequestSeeds();
    // The sample is read from examples/Balvix beside the fuzz folder.
    IniSeeds(g_root.parent_path() / "examples" / "Balvix" / "balvix.ini");
    IniDictionary();
    NutSeeds();
    return 0;
}
