// The name tables and the field map: names at the indexes the files use,
// and every key reaching its own bytes of the record.
#include <string>
#include <vector>

#include "config/schema.h"
#include "config_fixture.h"

namespace cfgtest {
namespace {

// One expected entry of SectionNames: the name held at index for a file kind.
struct SectionName {
    std::uint8_t kind;
    int index;
    const char* name; // "" for an empty slot
};

// First and last names of each run plus the first empty slot of each kind. The indexes give the
// main file's layout, such as Serial at 1 to 8, Email at 13 to 22 and UPS at 63 to 94, with slots
// empty from 100; the group file holds Common, UPS, then Event_00 to Event_63 at 2 to 65.
const SectionName kSectionNames[] = {
    {MainFile, 0, "System"},       {MainFile, 1, "Serial_00"},
    {MainFile, 8, "Serial_07"},    {MainFile, 9, "Network"},
    {MainFile, 10, "EmailConfig"}, {MainFile, 11, "SMSConfig"},
    {MainFile, 12, "ModemConfig"}, {MainFile, 13, "Email_00"},
    {MainFile, 22, "Email_09"},    {MainFile, 23, "SMS_00"},
    {MainFile, 32, "SMS_09"},      {MainFile, 33, "Schedule_00"},
    {MainFile, 52, "Schedule_19"}, {MainFile, 53, "Mess_00"},
    {MainFile, 62, "Mess_09"},     {MainFile, 63, "UPS_00"},
    {MainFile, 70, "UPS_07"},      {MainFile, 94, "UPS_31"},
    {MainFile, 95, "MessConfig"},  {MainFile, 96, "OmbreltModemConfig"},
    {MainFile, 97, "WapConfig"},   {MainFile, 98, "FaxConfig"},
    {MainFile, 99, "VoiceConfig"}, {MainFile, 100, ""},
    {MainFile, 119, ""},           {JobsFile, 0, "Job_00"},
    {JobsFile, 29, "Job_29"},      {JobsFile, 30, ""},
    {JobsStsFile, 0, "Job_00"},    {JobsStsFile, 29, "Job_29"},
    {JobsStsFile, 30, ""},         {GroupFile, 0, "Common"},
    {GroupFile, 1, "UPS"},         {GroupFile, 2, "Event_00"},
    {GroupFile, 42, "Event_40"},   {GroupFile, 65, "Event_63"},
    {GroupFile, 66, ""},           {SensorFile, 0, "Sensor_00"},
    {SensorFile, 31, "Sensor_31"}, {SensorFile, 32, ""},
};

TEST(NameTables, SectionNamesAtTheirIndexes) {
    for (const SectionName& s : kSectionNames) {
        // Compared over kNameSize bytes, so the bytes after each name must be NUL too.
        EXPECT_EQ(FieldBytes(SectionNames[s.kind][s.index], kNameSize), Padded(s.name, kNameSize))
            << int(s.kind) << "/" << s.index;
    }
}

// Key counts of every key group and some names at their key indexes.
TEST(NameTables, KeyGroups) {
    // Key counts of the main file's key groups, in group order.
    const int kMainCounts[kKeyGroups] = {26, 6, 10, 11, 4, 9, 2, 2, 1, 1, 26, 1, 5, 2, 6, 5};
    // Counts of groups 0 to 2 for the other kinds; row 0, the main file, is unused, and every
    // group from 3 on must be empty for these kinds.
    const int kOtherCounts[kIniKinds][3] = {{}, {25, 0, 0}, {9, 8, 37}, {13, 0, 0}, {25, 0, 0}};
    auto count = [](int kind, int group) {
        int n = 0;
        // Counting stops at the first empty slot or after kKeySlots.
        while (n < kKeySlots && LineNames[kind][group][n][0] != '\0') {
            ++n;
        }
        return n;
    };
    for (int g = 0; g < kKeyGroups; ++g) {
        EXPECT_EQ(count(MainFile, g), kMainCounts[g]) << "group " << g;
    }
    for (int kind = 1; kind < kIniKinds; ++kind) {
        for (int g = 0; g < kKeyGroups; ++g) {
            EXPECT_EQ(count(kind, g), g < 3 ? kOtherCounts[kind][g] : 0) << kind << "/" << g;
        }
    }
    struct KeyName {
        int kind, group, index;
        const char* name;
    };
    // One name may sit in several groups, as Port at index 2 of group 2 and index 1 of group 13,
    // so a key index only has meaning together with its group.
    const KeyName kNames[] = {
        {MainFile, 0, 0, "Name"},
        {MainFile, 0, 4, "EventLog"},
        {MainFile, 0, 18, "DebugMode"},
        {MainFile, 0, 19, "PasswordProtection"},
        {MainFile, 0, 22, "DebugLog"},
        {MainFile, 0, 25, "Nodemon"},
        {MainFile, 2, 2, "Port"},
        {MainFile, 3, 6, "Timeout"},
        {MainFile, 5, 8, "IncommingAllowed"},
        {MainFile, 10, 7, "Device"},
        {MainFile, 10, 18, "UPSShutdownDelay"},
        {MainFile, 10, 19, "UPSReboot"},
        {MainFile, 10, 22, "KLDConnTime"},
        {MainFile, 10, 25, "SNMPSetComm"},
        {MainFile, 13, 1, "Port"},
        {MainFile, 15, 4, "Number"},
        {JobsFile, 0, 12, "Shutdown"},
        {JobsStsFile, 0, 24, "Message"},
        {GroupFile, 0, 8, "RedundancyLevel"},
        {GroupFile, 1, 0, "UPS_00"},
        {GroupFile, 1, 7, "UPS_07"},
        {GroupFile, 2, 0, "Type1"},
        {GroupFile, 2, 11, "Priority6"},
        {GroupFile, 2, 12, "Log"},
        {GroupFile, 2, 36, "Message"},
        {SensorFile, 0, 12, "DgOutputSensor"},
    };
    for (const KeyName& k : kNames) {
        EXPECT_EQ(FieldBytes(LineNames[k.kind][k.group][k.index], kNameSize),
                  Padded(k.name, kNameSize))
            << k.kind << "/" << k.group << "/" << k.index;
    }
}

TEST(NameTables, KeyGroupOfSections) {
    // Sections map to key groups: all Serial sections share group 1, Schedule_19 at 52 uses group
    // 8, UPS entries at 63 and 80 use group 10 and VoiceConfig at 99 group 15, while Event_63 at
    // 65 of the group file uses 2; an empty slot or the unknown kind 5 gives kNoKeyGroup.
    EXPECT_EQ(IniKeyGroup(MainFile, 1), 1);
    EXPECT_EQ(IniKeyGroup(MainFile, 4), 1); // Serial_03 shares the Serial_00 keys
    EXPECT_EQ(IniKeyGroup(MainFile, 52), 8);
    EXPECT_EQ(IniKeyGroup(MainFile, 63), 10);
    EXPECT_EQ(IniKeyGroup(MainFile, 80), 10);
    EXPECT_EQ(IniKeyGroup(MainFile, 99), 15);
    EXPECT_EQ(IniKeyGroup(MainFile, 100), kNoKeyGroup);
    EXPECT_EQ(IniKeyGroup(GroupFile, 65), 2);
    EXPECT_EQ(IniKeyGroup(SensorFile, 32), kNoKeyGroup);
    EXPECT_EQ(IniKeyGroup(5, 0), kNoKeyGroup);
}

// Slots hold a name followed only by NUL bytes, used slots come first.
TEST(NameTables, SlotsAreNulPaddedAndContiguous) {
    // A slot passes when its name is shorter than kNameSize and every byte after it is NUL, so a
    // name filling all kNameSize bytes fails.
    auto padded = [](const char* slot) {
        const std::size_t n = strnlen(slot, kNameSize);
        return n < static_cast<std::size_t>(kNameSize) &&
               std::string(slot + n, kNameSize - n) == std::string(kNameSize - n, '\0');
    };
    for (int k = 0; k < kIniKinds; ++k) {
        bool ended = false;
        for (int s = 0; s < kSectionSlots; ++s) {
            EXPECT_TRUE(padded(SectionNames[k][s]));
            const bool empty = SectionNames[k][s][0] == '\0';
            // Once an empty slot has been seen, no later slot may hold a name.
            EXPECT_FALSE(ended && !empty) << k << "/" << s;
            ended = ended || empty;
        }
        for (int g = 0; g < kKeyGroups; ++g) {
            bool keys_ended = false;
            for (int i = 0; i < kKeySlots; ++i) {
                EXPECT_TRUE(padded(LineNames[k][g][i]));
                const bool empty = LineNames[k][g][i][0] == '\0';
                EXPECT_FALSE(keys_ended && !empty) << k << "/" << g << "/" << i;
                keys_ended = keys_ended || empty;
            }
        }
    }
}

// Where each run of sections is held in the record: entry 0 and the size of
// one entry (group sections in group record 5).
struct Home {
    std::uint8_t kind;
    const char* run;
    // Address of the run's entry 0 within INI.
    const void* entry0;
    // Stride between entries, and so the bytes one entry may cover.
    std::size_t size;
};

// Group record 5 rather than 0, with g_index set to match, so a key written into any other group
// record falls outside the checked range.
constexpr int kGroupUnderTest = 5;
const TIniGroup& kGroup = INI.Group[kGroupUnderTest];

// Common's size is the offset of Event in TIniGroup, so Common keys must stay in the group
// record's bytes before the Event array; UPS covers the whole UPS array as one entry.
const Home kHomes[] = {
    {MainFile, "System", &INI.System, sizeof INI.System},
    {MainFile, "Serial", &INI.Serial, sizeof INI.Serial},
    {MainFile, "Network", &INI.Network, sizeof INI.Network},
    {MainFile, "EmailConfig", &INI.EmailConfig, sizeof INI.EmailConfig},
    {MainFile, "SMSConfig", &INI.SMSConfig, sizeof INI.SMSConfig},
    {MainFile, "ModemConfig", &INI.ModemConfig, sizeof INI.ModemConfig},
    {MainFile, "Email", &INI.Email[0], sizeof INI.Email[0]},
    {MainFile, "SMS", &INI.SMS[0], sizeof INI.SMS[0]},
    {MainFile, "Schedule", &INI.Schedule[0], sizeof INI.Schedule[0]},
    {MainFile, "Mess", &INI.Mess[0], sizeof INI.Mess[0]},
    {MainFile, "UPS", &INI.UPS[0], sizeof INI.UPS[0]},
    {MainFile, "MessConfig", &INI.MessConfig, sizeof INI.MessConfig},
    {MainFile, "OmbreltModemConfig", &INI.OmbreltModemConfig, sizeof INI.OmbreltModemConfig},
    {MainFile, "WapConfig", &INI.WapConfig, sizeof INI.WapConfig},
    {MainFile, "FaxConfig", &INI.FaxConfig, sizeof INI.FaxConfig},
    {MainFile, "VoiceConfig", &INI.VoiceConfig, sizeof INI.VoiceConfig},
    {JobsFile, "Job", &INI.Job[0], sizeof INI.Job[0]},
    {JobsStsFile, "Job", &INI.JobSTS[0], sizeof INI.JobSTS[0]},
    {GroupFile, "Common", &kGroup, offsetof(TIniGroup, Event)},
    {GroupFile, "UPS", &kGroup.UPS, sizeof kGroup.UPS},
    {GroupFile, "Event", &kGroup.Event[0], sizeof kGroup.Event[0]},
    {SensorFile, "Sensor", &INI.Sensor[0], sizeof INI.Sensor[0]},
};

// Linear search by kind and run name; it returns nullptr when none matches, which the test turns
// into a failure.
const Home* HomeOf(std::uint8_t kind, const char* run) {
    for (const Home& h : kHomes) {
        if (h.kind == kind && std::strcmp(h.run, run) == 0) {
            return &h;
        }
    }
    return nullptr;
}

// Every key of every stored section entry changes exactly the bytes of one
// field, inside the entry of its section, and no two keys share a byte.
TEST_F(ConfigTest, EveryKeyReachesItsOwnBytes) {
    // For each kind and section run, the first and last stored entries are filled key by key
    // through FillVar, and the bytes each key changes are found by comparing with a copy taken
    // just before it.
    const auto* record = reinterpret_cast<const unsigned char*>(&INI);
    std::vector<unsigned char> before(sizeof INI);
    const std::string text_value(300, 'Z');
    for (std::uint8_t kind = 0; kind < kIniKinds; ++kind) {
        const IniKindDef* schema = IniSchema(kind);
        ASSERT_NE(schema, nullptr);
        for (int r = 0; r < schema->section_count; ++r) {
            const IniSectionDef& sec = schema->sections[r];
            const Home* home = HomeOf(kind, sec.name);
            ASSERT_NE(home, nullptr) << int(kind) << " " << sec.name;
            // Entries 0 and stored - 1 relative to the run's first section; a run that stores one
            // entry tests entry 0 twice.
            for (int entry : {0, sec.stored - 1}) {
                const auto section = static_cast<std::uint8_t>(sec.first + entry);
                // Each entry starts from a zero record, so a changed byte that was already nonzero
                // must have been written by an earlier key of the same entry.
                ConfigReset();
                g_index = kind == GroupFile ? kGroupUnderTest : 0;
                std::size_t low = sizeof INI, high = 0;
                std::size_t changed_total = 0;
                const IniKeyGroupDef& group = schema->groups[sec.group];
                for (int k = 0; k < group.count; ++k) {
                    std::memcpy(before.data(), record, sizeof INI);
                    const bool text = group.keys[k].conv == IniConv::Text;
                    // Text keys get 300 Z, so a text field of up to that width is filled
                    // completely; other keys get -1, whose conversion sets every bit of an integer
                    // field, so each of its bytes changes.
                    p_s = text ? text_value.c_str() : "-1";
                    FillVar(kind, section, static_cast<std::uint8_t>(k));
                    std::size_t changed = 0;
                    for (std::size_t i = 0; i < sizeof INI; ++i) {
                        if (record[i] != before[i]) {
                            EXPECT_EQ(before[i], 0)
                                << "key " << group.keys[k].name << " overwrites another key";
                            low = std::min(low, i);
                            high = std::max(high, i + 1);
                            ++changed;
                        }
                    }
                    const bool low_byte = group.keys[k].conv == IniConv::U16Low;
                    // Keys under the JobShutdown rule change no byte in odd Job entries or in any
                    // JobSTS entry; a U16Low key changes one byte, and every other key its full
                    // width.
                    const bool zeroed =
                        group.keys[k].rule == IniRule::JobShutdown &&
                        ((kind == JobsFile && entry % 2 == 1) || kind == JobsStsFile);
                    const std::size_t expected = zeroed ? 0 : low_byte ? 1 : group.keys[k].width;
                    EXPECT_EQ(changed, expected) << int(kind) << "/" << SectionNames[kind][section]
                                                 << "/" << group.keys[k].name;
                    changed_total += changed;
                }
                // Each tested entry must take at least one byte, so no run maps to nothing.
                ASSERT_GT(changed_total, 0u) << SectionNames[kind][section];
                // The entry's bounds come from its home: entry 0 plus entry times the entry size;
                // the lowest and highest changed bytes must lie within them.
                const auto* start = static_cast<const unsigned char*>(home->entry0) +
                                    static_cast<std::size_t>(entry) * home->size;
                EXPECT_GE(record + low, start) << SectionNames[kind][section];
                EXPECT_LE(record + high, start + home->size) << SectionNames[kind][section];
            }
        }
    }
}

} // namespace
} // namespace cfgtest
