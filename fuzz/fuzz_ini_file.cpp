// One configuration file through the INI reader.
//
// Input: the first byte chooses the file kind (its value modulo 5) and, for
// group files, the group being read (its value divided by 5, also beyond
// the ten groups the record holds); the rest is the file's content.
//
// After each file: the reader read it whole, wrote no byte of INI outside
// the fields of that kind's keys (of the group being read), and reading the
// same file again gives the same record.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "config/ini.h"
#include "config/schema.h"
#include "fuzz_check.h"
#include "support/reset.h"
#include "support/temp_folder.h"

namespace {

// The folder of the one input file, removed at exit.
std::optional<support::TempFolder> g_folder;
std::string g_path;
// For each kind and group (the last: a group beyond the record's), the runs
// of INI bytes none of its keys may write, as (offset, length).
using Runs = std::vector<std::pair<std::size_t, std::size_t>>;
Runs g_untouched[kIniKinds][kGroupFiles + 1];
const unsigned char g_zeros[sizeof(TIni)] = {};
TIni g_first;

void MarkFields(std::uint8_t kind, int group_index, unsigned char* mask) {
    const IniKindDef* schema = IniSchema(kind);
    if (schema->group_record && group_index >= kGroupFiles)
        return; // no group record to write
    const std::size_t group_base =
        schema->group_record ? offsetof(TIni, Group) + group_index * sizeof(TIniGroup) : 0;
    for (int s = 0; s < schema->section_count; ++s) {
        const IniSectionDef& sec = schema->sections[s];
        const IniKeyGroupDef& keys = schema->groups[sec.group];
        for (int entry = 0; entry < sec.stored; ++entry) {
            for (int k = 0; k < keys.count; ++k) {
                const std::size_t at = group_base + sec.base +
                                       static_cast<std::size_t>(entry) * sec.stride +
                                       keys.keys[k].offset;
                FUZZ_CHECK(at + keys.keys[k].width <= sizeof(TIni));
                std::memset(mask + at, 1, keys.keys[k].width);
            }
        }
    }
}

void Setup() {
    support::ResetProcessState();
    // A memory-backed folder where there is one: every input is written and
    // read twice.
    const char* base = access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    g_folder.emplace("fuzz-ini", base);
    g_path = (*g_folder / "fuzz.ini").string();
    std::vector<unsigned char> mask(sizeof(TIni));
    for (std::uint8_t kind = 0; kind < kIniKinds; ++kind) {
        for (int group = 0; group <= kGroupFiles; ++group) {
            std::fill(mask.begin(), mask.end(), 0);
            MarkFields(kind, group, mask.data());
            Runs& runs = g_untouched[kind][group];
            for (std::size_t i = 0; i < mask.size();) {
                std::size_t end = i;
                while (end < mask.size() && mask[end] == mask[i])
                    ++end;
                if (mask[i] == 0)
                    runs.emplace_back(i, end - i);
                i = end;
            }
        }
    }
}

void Cleanup() {
    g_folder.reset();
}

int Load(std::uint8_t kind, std::uint8_t group_index) {
    ConfigReset();
    g_index = group_index;
    return EncodeINIFile(kind, g_path.c_str());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    Setup();
    std::atexit(Cleanup);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1)
        return 0;
    const auto kind = static_cast<std::uint8_t>(data[0] % kIniKinds);
    const auto group_index = static_cast<std::uint8_t>(data[0] / kIniKinds);

    std::FILE* file = std::fopen(g_path.c_str(), "wb");
    FUZZ_CHECK(file != nullptr);
    FUZZ_CHECK(std::fwrite(data + 1, 1, size - 1, file) == size - 1);
    std::fclose(file);

    FUZZ_CHECK(Load(kind, group_index) == 0);
    const auto* record = reinterpret_cast<const unsigned char*>(&INI);
    const int mask_group = group_index < kGroupFiles ? group_index : kGroupFiles;
    for (const auto& [offset, length] : g_untouched[kind][mask_group])
        FUZZ_CHECK(std::memcmp(record + offset, g_zeros, length) == 0);
    std::memcpy(&g_first, &INI, sizeof INI);

    FUZZ_CHECK(Load(kind, group_index) == 0);
    FUZZ_CHECK(std::memcmp(&g_first, &INI, sizeof INI) == 0);
    return 0;
}
