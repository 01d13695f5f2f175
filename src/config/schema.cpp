// The schema tables and the name tables generated from them.
#include "config/schema.h"

#include <array>
#include <type_traits>

namespace {

// The conversion a field's type calls for; 16-bit fields that take only the
// low byte say so in their table line.
template <typename T> constexpr IniConv ConvOf() {
    // Types are matched exactly, so a char, bool or signed integer field is neither U8 nor U16 and
    // falls into the text branch, where the static_assert stops the build unless the field is a
    // char array.
    if constexpr (std::is_same_v<T, std::uint8_t>) {
        return IniConv::U8;
    } else if constexpr (std::is_same_v<T, std::uint16_t>) {
        return IniConv::U16;
    } else {
        static_assert(std::is_array_v<T> && std::is_same_v<std::remove_extent_t<T>, char>,
                      "a configuration field is uint8_t, uint16_t or char[n]");
        return IniConv::Text;
    }
}

// Key name = field name. KEY_LOW marks a 16-bit field that receives the low byte.
#define KEY(S, F)                                                                                  \
    IniKeyDef {                                                                                    \
#F, offsetof(S, F), sizeof(S::F), ConvOf < decltype(S::F)>(), IniRule::Plain               \
    }
// Records width 2 with U16Low, so FillVar stores a full 16-bit value whose high byte is zero:
// "300" gives 300 mod 256 = 44, and "-1" gives 255.
#define KEY_LOW(S, F)                                                                              \
    IniKeyDef {                                                                                    \
#F, offsetof(S, F), sizeof(S::F), IniConv::U16Low, IniRule::Plain                          \
    }

// ---- balvix.ini, key groups 0 to 15 in key-index order

constexpr IniKeyDef kSystemKeys[] = {
    KEY(TIniSystem, Name),
    KEY(TIniSystem, Location),
    KEY(TIniSystem, Contact),
    KEY(TIniSystem, Language),
    KEY(TIniSystem, EventLog),
    KEY(TIniSystem, DataLog),
    KEY(TIniSystem, DataLogRate),
    KEY(TIniSystem, DataLogMin),
    KEY(TIniSystem, DataLogMax),
    KEY(TIniSystem, SaveFiles),
    KEY(TIniSystem, EnabledGroups),
    KEY(TIniSystem, DeviceActions),
    KEY(TIniSystem, LostCommRaiseAlarm),
    KEY(TIniSystem, DisableShutdownForSingleUPS),
    KEY(TIniSystem, AutoClose),
    KEY(TIniSystem, DisableJobs),
    KEY(TIniSystem, IgnoreRemoteUPSCommands),
    KEY(TIniSystem, OEMMode),
    KEY(TIniSystem, DebugMode),
    KEY(TIniSystem, PasswordProtection),
    KEY(TIniSystem, ShutdownType),
    KEY(TIniSystem, HibernateSupport),
    KEY(TIniSystem, DebugLog),
    KEY(TIniSystem, DelayOfAlarm),
    KEY(TIniSystem, DelayApplication),
    KEY(TIniSystem, Nodemon),
};

// As in every key table, a key's position is its key index. The reader finds the name at slot k of
// LineNames and FillVar takes keys[k], so the order of these lines decides the slot, not the order
// of the struct. Here all eight Serial_nn sections use these keys, but with stride 0 and one
// stored entry only Serial_00 writes INI.Serial.
constexpr IniKeyDef kSerialKeys[] = {
    KEY(TIniSerial, Device), KEY(TIniSerial, Baudrate), KEY(TIniSerial, Bits),
    KEY(TIniSerial, Stop),   KEY(TIniSerial, Parity),   KEY(TIniSerial, CheckRate),
};

constexpr IniKeyDef kNetworkKeys[] = {
    KEY(TIniNetwork, CheckRate),
    KEY(TIniNetwork, Server),
    KEY(TIniNetwork, Port),
    KEY(TIniNetwork, SNMP),
    KEY(TIniNetwork, HTTP),
    KEY(TIniNetwork, HTTPPath),
    KEY(TIniNetwork, RemoteIPAddress),
    KEY(TIniNetwork, RemoteDevice),
    KEY(TIniNetwork, RemoteConnection),
    KEY(TIniNetwork, RemoteAutoStart),
};

constexpr IniKeyDef kEmailConfigKeys[] = {
    KEY(TIniEmailConfig, Allowed),     KEY(TIniEmailConfig, Server),
    KEY(TIniEmailConfig, Domain),      KEY(TIniEmailConfig, Port),
    KEY(TIniEmailConfig, Name),        KEY(TIniEmailConfig, Address),
    KEY(TIniEmailConfig, Timeout),     KEY(TIniEmailConfig, Subject),
    KEY(TIniEmailConfig, AuthAllowed), KEY(TIniEmailConfig, Login),
    KEY(TIniEmailConfig, Password),
};

constexpr IniKeyDef kSMSConfigKeys[] = {
    KEY(TIniSMSConfig, Allowed),
    KEY(TIniSMSConfig, Port),
    KEY(TIniSMSConfig, SMSCentre),
    KEY(TIniSMSConfig, Type),
};

constexpr IniKeyDef kModemConfigKeys[] = {
    KEY(TIniModemConfig, Allowed),          KEY(TIniModemConfig, Port),
    KEY(TIniModemConfig, Number1),          KEY(TIniModemConfig, Number2),
    KEY(TIniModemConfig, Repeat),           KEY(TIniModemConfig, Delay),
    KEY(TIniModemConfig, InitString),       KEY(TIniModemConfig, DialString),
    KEY(TIniModemConfig, IncommingAllowed),
};

// Group 6: section Email_nn writes at base + nn * sizeof(TIniEmail) + the key's offset, which is
// element nn of INI.Email.
constexpr IniKeyDef kEmailKeys[] = {KEY(TIniEmail, Name), KEY(TIniEmail, EmailAddress)};
constexpr IniKeyDef kSMSKeys[] = {KEY(TIniSMS, Name), KEY(TIniSMS, TelNumber)};
// Schedule_16 to Schedule_19 also find this key, but FillVar returns without storing because their
// entry is not below the 16 stored entries.
constexpr IniKeyDef kScheduleKeys[] = {KEY(TIniSchedule, Data)};
constexpr IniKeyDef kMessKeys[] = {KEY(TIniMess, Name)};

// Twenty-six keys, within the 37 slots a key group may have.
constexpr IniKeyDef kUPSKeys[] = {
    KEY(TIniUPS, Name),
    KEY(TIniUPS, Type),
    KEY(TIniUPS, Serial),
    KEY(TIniUPS, Connection),
    KEY(TIniUPS, Port),
    KEY(TIniUPS, Address),
    KEY(TIniUPS, IPAddress),
    KEY(TIniUPS, Device),
    KEY(TIniUPS, Message),
    KEY(TIniUPS, MessageDelay),
    KEY(TIniUPS, MessageRate),
    KEY(TIniUPS, MessageType),
    KEY(TIniUPS, SystemShutdown),
    KEY(TIniUPS, SystemShutDelayAllow),
    KEY(TIniUPS, SystemShutLeadAllow),
    KEY(TIniUPS, SystemShutdownDelay),
    KEY(TIniUPS, SystemShutdownLead),
    KEY(TIniUPS, UPSShutdown),
    KEY(TIniUPS, UPSShutdownDelay),
    KEY(TIniUPS, UPSReboot),
    KEY(TIniUPS, Password),
    KEY(TIniUPS, HaveSensor),
    KEY(TIniUPS, KLDConnTime),
    KEY(TIniUPS, KLDTimeout),
    KEY(TIniUPS, SNMPGetComm),
    KEY(TIniUPS, SNMPSetComm),
};

constexpr IniKeyDef kMessConfigKeys[] = {KEY(TIniMessConfig, Type)};

constexpr IniKeyDef kOmbreltModemConfigKeys[] = {
    KEY(TIniOmbreltModemConfig, Port),       KEY(TIniOmbreltModemConfig, Number),
    KEY(TIniOmbreltModemConfig, DeviceNo),   KEY(TIniOmbreltModemConfig, InitString),
    KEY(TIniOmbreltModemConfig, DialString),
};

// Written out to attach ZeroIs9200. FillVar turns "0", an empty value, text with no digits, and
// "65536" (whose low 16 bits are 0) into 9200.
constexpr IniKeyDef kWapConfigKeys[] = {
    KEY(TIniWapConfig, Allowed),
    IniKeyDef{"Port", offsetof(TIniWapConfig, Port), sizeof(TIniWapConfig::Port), IniConv::U16,
              IniRule::ZeroIs9200},
};

constexpr IniKeyDef kFaxConfigKeys[] = {
    KEY(TIniFaxConfig, Allowed), KEY(TIniFaxConfig, LocalRemote), KEY(TIniFaxConfig, Fax),
    KEY(TIniFaxConfig, Name),    KEY(TIniFaxConfig, Company),     KEY(TIniFaxConfig, Number),
};

constexpr IniKeyDef kVoiceConfigKeys[] = {
    KEY(TIniVoiceConfig, Allowed), KEY(TIniVoiceConfig, ModemID), KEY(TIniVoiceConfig, Delay),
    KEY(TIniVoiceConfig, Retry),   KEY(TIniVoiceConfig, Number),
};

// ---- jobs.ini and jobsSTS.ini, and the tail of every group event

constexpr IniKeyDef kJobKeys[] = {
    KEY_LOW(TIniJob, Log),
    KEY(TIniJob, LogDelay),
    KEY_LOW(TIniJob, Execute),
    KEY(TIniJob, ExecuteDelay),
    KEY(TIniJob, ExecuteInterval),
    KEY(TIniJob, File),
    KEY_LOW(TIniJob, LocalMessage),
    KEY(TIniJob, LocalMessageDelay),
    KEY(TIniJob, LocalMessageInterval),
    KEY_LOW(TIniJob, NetMessage),
    KEY(TIniJob, NetMessageDelay),
    KEY(TIniJob, NetMessageInterval),
    IniKeyDef{"Shutdown", offsetof(TIniJob, Shutdown), sizeof(TIniJob::Shutdown), IniConv::U16Low,
              IniRule::JobShutdown},
    KEY(TIniJob, ShutdownDelay),
    KEY_LOW(TIniJob, Email),
    KEY(TIniJob, EmailDelay),
    KEY_LOW(TIniJob, SMS),
    KEY(TIniJob, SMSDelay),
    KEY_LOW(TIniJob, Call),
    KEY(TIniJob, CallDelay),
    KEY_LOW(TIniJob, Fax),
    KEY(TIniJob, FaxDelay),
    KEY_LOW(TIniJob, Voice),
    KEY(TIniJob, VoiceDelay),
    KEY(TIniJob, Message),
};
// Sizes kEventKeys. With 12 event keys and 25 job keys, an event's group fills exactly the 37 key
// slots, so one more job key makes SchemaIsSound fail.
constexpr std::size_t kJobKeyCount = std::size(kJobKeys);

// ---- group files

constexpr IniKeyDef kCommonKeys[] = {
    KEY(TIniGroup, Name),
    KEY(TIniGroup, AllowedBatteryShutdown),
    KEY(TIniGroup, AllowedSystemShutdown),
    KEY(TIniGroup, AllowedUPSShutdown),
    KEY(TIniGroup, AllowedUPSReboot),
    KEY(TIniGroup, BatteryRuntimeShutdown),
    KEY(TIniGroup, SystemShutdownDelay),
    KEY(TIniGroup, UPSShutdownDelay),
    KEY(TIniGroup, RedundancyLevel),
};

// [UPS] key UPS_0k fills element k of the group's UPS list.
#define GROUP_UPS(k)                                                                               \
    IniKeyDef {                                                                                    \
        "UPS_0" #k, offsetof(TIniGroup, UPS) + (k) * sizeof(std::uint16_t), sizeof(std::uint16_t), \
            IniConv::U16, IniRule::Plain                                                           \
    }
// Names UPS_00 to UPS_07 under the group file's single unnumbered [UPS] header. For example,
// UPS_03 writes the two bytes at offsetof(TIniGroup, UPS) + 6.
constexpr IniKeyDef kGroupUPSKeys[] = {
    GROUP_UPS(0), GROUP_UPS(1), GROUP_UPS(2), GROUP_UPS(3),
    GROUP_UPS(4), GROUP_UPS(5), GROUP_UPS(6), GROUP_UPS(7),
};
// Keeps the key count equal to the array length, so no UPS_0k key writes past the UPS list.
static_assert(std::size(kGroupUPSKeys) == kGroupUpsEntries);

// All twelve are KEY_LOW, so a value such as "257" is stored as 1.
constexpr IniKeyDef kEventHeadKeys[] = {
    KEY_LOW(TIniEvent, Type1),     KEY_LOW(TIniEvent, Type2),     KEY_LOW(TIniEvent, Type3),
    KEY_LOW(TIniEvent, Type4),     KEY_LOW(TIniEvent, Type5),     KEY_LOW(TIniEvent, Type6),
    KEY_LOW(TIniEvent, Priority1), KEY_LOW(TIniEvent, Priority2), KEY_LOW(TIniEvent, Priority3),
    KEY_LOW(TIniEvent, Priority4), KEY_LOW(TIniEvent, Priority5), KEY_LOW(TIniEvent, Priority6),
};

constexpr IniKeyDef kSensorKeys[] = {
    KEY(TIniSensor, Name),
    KEY(TIniSensor, SensorType),
    KEY(TIniSensor, IndexUPS),
    KEY(TIniSensor, IndexSensor),
    KEY(TIniSensor, HumThrUp),
    KEY(TIniSensor, HumThrDown),
    KEY(TIniSensor, TempThrUp),
    KEY(TIniSensor, TempThrDown),
    KEY(TIniSensor, DgInputNormalOpen),
    KEY(TIniSensor, DgOutputEnableUps),
    KEY(TIniSensor, DgOutputUps),
    KEY(TIniSensor, DgOutputEnableSensor),
    KEY(TIniSensor, DgOutputSensor),
};

#undef KEY
#undef KEY_LOW
#undef GROUP_UPS

// An event's keys: its own, then the job keys moved to the event's job.
constexpr auto BuildEventKeys() {
    // The head keys come first at indexes 0 to 11, and the job keys follow at 12 to 36. The job
    // keys are shared with jobs.ini; only their offsets change.
    std::array<IniKeyDef, std::size(kEventHeadKeys) + kJobKeyCount> keys{};
    std::size_t n = 0;
    for (const IniKeyDef& k : kEventHeadKeys) {
        keys[n++] = k;
    }
    for (IniKeyDef k : kJobKeys) {
        // Moves each job field into the event's embedded TIniJob. For example, Log of Event_02 in
        // group file 4 lands at offsetof(TIni, Group) + 4 * sizeof(TIniGroup) +
        // offsetof(TIniGroup, Event) + 2 * sizeof(TIniEvent) + offsetof(TIniEvent, Job) +
        // offsetof(TIniJob, Log). Shutdown keeps its JobShutdown rule, but the Event sections use
        // IniShutdown::Store, so an event's Shutdown value is always kept.
        k.offset += offsetof(TIniEvent, Job);
        keys[n++] = k;
    }
    return keys;
}
constexpr auto kEventKeys = BuildEventKeys();

// ---- key groups and sections of each kind

template <std::size_t N> constexpr IniKeyGroupDef Group(const IniKeyDef (&keys)[N]) {
    // The key count is narrowed to one byte; SchemaIsSound then bounds it by kKeySlots.
    return {keys, static_cast<std::uint8_t>(N)};
}

// A group's position here is the group number that the section list below names, so these sixteen
// lines and those numbers must change together.
constexpr IniKeyGroupDef kMainGroups[] = {
    Group(kSystemKeys),
    Group(kSerialKeys),
    Group(kNetworkKeys),
    Group(kEmailConfigKeys),
    Group(kSMSConfigKeys),
    Group(kModemConfigKeys),
    Group(kEmailKeys),
    Group(kSMSKeys),
    Group(kScheduleKeys),
    Group(kMessKeys),
    Group(kUPSKeys),
    Group(kMessConfigKeys),
    Group(kOmbreltModemConfigKeys),
    Group(kWapConfigKeys),
    Group(kFaxConfigKeys),
    Group(kVoiceConfigKeys),
};

// Serial_00 to Serial_07 and Schedule_00 to Schedule_19 are all sections of
// the file, but the record holds only Serial_00 and Schedule_00 to _15; the
// other sections are recognised and store nothing.
constexpr int kSerialSections = 8;
constexpr int kScheduleSections = 20;

// Arguments in order: name, numbered, first (set later by BuildSections), count, group, base
// offset in TIni, stride, stored, shutdown rule. This makes one unnumbered section with stride 0
// and one stored entry.
#define ONE(name, group, field)                                                                    \
    IniSectionDef {                                                                                \
        name, false, 0, 1, group, offsetof(TIni, field), 0, 1, IniShutdown::Store                  \
    }
// A run Name_00 onward whose entry i is written at base + i * element size; only entries below
// `stored` write anything.
#define MANY(name, count, group, field, stored)                                                    \
    IniSectionDef {                                                                                \
        name, true, 0, count, group, offsetof(TIni, field), sizeof(TIni::field[0]), stored,        \
            IniShutdown::Store                                                                     \
    }

// Section indexes follow from the order and counts; BuildSections numbers them.
constexpr IniSectionDef kMainSectionList[] = {
    ONE("System", 0, System),
    IniSectionDef{"Serial", true, 0, kSerialSections, 1, offsetof(TIni, Serial), 0, 1,
                  IniShutdown::Store},
    ONE("Network", 2, Network),
    ONE("EmailConfig", 3, EmailConfig),
    ONE("SMSConfig", 4, SMSConfig),
    ONE("ModemConfig", 5, ModemConfig),
    MANY("Email", kIniEmails, 6, Email, kIniEmails),
    MANY("SMS", kIniSMS, 7, SMS, kIniSMS),
    MANY("Schedule", kScheduleSections, 8, Schedule, kIniSchedules),
    MANY("Mess", kIniMess, 9, Mess, kIniMess),
    MANY("UPS", kIniUPS, 10, UPS, kIniUPS),
    ONE("MessConfig", 11, MessConfig),
    ONE("OmbreltModemConfig", 12, OmbreltModemConfig),
    ONE("WapConfig", 13, WapConfig),
    ONE("FaxConfig", 14, FaxConfig),
    ONE("VoiceConfig", 15, VoiceConfig),
};

// Job_00 to Job_29 go into INI.Job. The JobsFile rule stores 0 as the Shutdown value of jobs 2, 4
// and every odd job.
constexpr IniSectionDef kJobsSectionList[] = {
    IniSectionDef{"Job", true, 0, kIniJobs, 0, offsetof(TIni, Job), sizeof(TIniJob), kIniJobs,
                  IniShutdown::JobsFile},
};
// The same names and keys as jobs.ini, but written into INI.JobSTS. The Never rule stores 0 for
// every Shutdown value.
constexpr IniSectionDef kJobsStsSectionList[] = {
    IniSectionDef{"Job", true, 0, kIniJobs, 0, offsetof(TIni, JobSTS), sizeof(TIniJob), kIniJobs,
                  IniShutdown::Never},
};
// Shared by both job kinds; only their section base differs.
constexpr IniKeyGroupDef kJobGroups[] = {Group(kJobKeys)};

// Group files: offsets are within the group record of the file.
constexpr IniSectionDef kGroupSectionList[] = {
    IniSectionDef{"Common", false, 0, 1, 0, 0, 0, 1, IniShutdown::Store},
    IniSectionDef{"UPS", false, 0, 1, 1, 0, 0, 1, IniShutdown::Store},
    IniSectionDef{"Event", true, 0, kGroupEvents, 2, offsetof(TIniGroup, Event), sizeof(TIniEvent),
                  kGroupEvents, IniShutdown::Store},
};
// kEventKeys is a std::array, which the Group template does not accept, so its entry is written
// out with its 37 keys.
constexpr IniKeyGroupDef kGroupGroups[] = {
    Group(kCommonKeys),
    Group(kGroupUPSKeys),
    IniKeyGroupDef{kEventKeys.data(), static_cast<std::uint8_t>(kEventKeys.size())},
};

// Sensor_00 to Sensor_31 go into INI.Sensor[0] to [31].
constexpr IniSectionDef kSensorSectionList[] = {
    MANY("Sensor", kIniSensors, 0, Sensor, kIniSensors),
};
constexpr IniKeyGroupDef kSensorGroups[] = {Group(kSensorKeys)};

#undef ONE
#undef MANY

// Gives each run its first section index: runs are contiguous from 0.
template <std::size_t N> constexpr auto BuildSections(const IniSectionDef (&list)[N]) {
    std::array<IniSectionDef, N> out{};
    int next = 0;
    // Main file runs: System 0, Serial 1 to 8, Network 9, EmailConfig 10 to ModemConfig 12, Email
    // 13 to 22, SMS 23 to 32, Schedule 33 to 52, Mess 53 to 62, UPS 63 to 94, and MessConfig 95 to
    // VoiceConfig 99.
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = list[i];
        // Fits one byte because SchemaIsSound keeps each kind's total within 120 slots.
        out[i].first = static_cast<std::uint8_t>(next);
        next += list[i].count;
    }
    return out;
}
constexpr auto kMainSections = BuildSections(kMainSectionList);
constexpr auto kJobsSections = BuildSections(kJobsSectionList);
constexpr auto kJobsStsSections = BuildSections(kJobsStsSectionList);
constexpr auto kGroupSections = BuildSections(kGroupSectionList);
constexpr auto kSensorSections = BuildSections(kSensorSectionList);

template <std::size_t S, std::size_t G>
constexpr IniKindDef Kind(const std::array<IniSectionDef, S>& sections,
                          const IniKeyGroupDef (&groups)[G], bool group_record) {
    // group_record is true only for group files. FillVar then adds the record of group g_index and
    // stores nothing when g_index is 10 or more.
    return {sections.data(), static_cast<std::uint8_t>(S), groups, static_cast<std::uint8_t>(G),
            group_record};
}

// Rows are indexed by IniFileKind values, so sensor comes before the STS jobs, not in the order
// the files are loaded.
constexpr IniKindDef kSchema[kIniKinds] = {
    Kind(kMainSections, kMainGroups, false),     // MainFile
    Kind(kJobsSections, kJobGroups, false),      // JobsFile
    Kind(kGroupSections, kGroupGroups, true),    // GroupFile
    Kind(kSensorSections, kSensorGroups, false), // SensorFile
    Kind(kJobsStsSections, kJobGroups, false),   // JobsStsFile
};

// ---- consistency of the schema, checked by the compiler

constexpr int SectionCount(const IniKindDef& kind) {
    int n = 0;
    for (int i = 0; i < kind.section_count; ++i) {
        n += kind.sections[i].count;
    }
    return n;
}
// Main file: 1 + 8 + 4 single sections + 10 + 10 + 20 + 10 + 32 + 5 single sections = 100. Group
// file: Common, UPS and 64 events = 66. A changed section count fails here first.
static_assert(SectionCount(kSchema[MainFile]) == 100);
static_assert(SectionCount(kSchema[JobsFile]) == 30);
static_assert(SectionCount(kSchema[GroupFile]) == 66);
static_assert(SectionCount(kSchema[SensorFile]) == 32);
static_assert(SectionCount(kSchema[JobsStsFile]) == 30);

// Requires a non-empty name shorter than room, which leaves at least one NUL in the 50-byte slot;
// SlotMatches relies on it by testing slot[length].
constexpr bool NameFits(const char* name, int room) {
    int n = 0;
    while (name[n] != '\0') {
        ++n;
    }
    return n > 0 && n < room;
}

constexpr bool SchemaIsSound() {
    for (const IniKindDef& kind : kSchema) {
        if (kind.group_count > kKeyGroups || SectionCount(kind) > kSectionSlots) {
            return false;
        }
        for (int g = 0; g < kind.group_count; ++g) {
            const IniKeyGroupDef& group = kind.groups[g];
            if (group.count > kKeySlots) {
                return false;
            }
            for (int k = 0; k < group.count; ++k) {
                const IniKeyDef& key = group.keys[k];
                // A uint8_t field wrongly marked KEY_LOW has width 1 against the expected 2 and
                // fails. Text fields always pass this width test.
                const int expected = key.conv == IniConv::U8     ? 1
                                     : key.conv == IniConv::Text ? key.width
                                                                 : 2;
                if (!NameFits(key.name, kNameSize) || key.width != expected) {
                    return false;
                }
            }
        }
        // Numbered names get a room of 47, so the stem has at most 46 characters; adding "_nn"
        // gives 49, which still leaves the NUL.
        for (int s = 0; s < kind.section_count; ++s) {
            const IniSectionDef& sec = kind.sections[s];
            // Numbered names take "_nn" after the stem.
            if (sec.group >= kind.group_count || sec.stored > sec.count ||
                !NameFits(sec.name, sec.numbered ? kNameSize - 3 : kNameSize)) {
                return false;
            }
        }
    }
    return true;
}
// Any breach stops the build instead of letting a name, key index or section index run past its
// table.
static_assert(SchemaIsSound());

// ---- the name tables

struct TSectionNameTable {
    char v[kIniKinds][kSectionSlots][kNameSize];
};
struct TLineNameTable {
    char v[kIniKinds][kKeyGroups][kKeySlots][kNameSize];
};

// Writes no NUL: the tables start zeroed, so the rest of the slot is padding. The number is
// written as two digits for 0 to 99; the longest run here has 64 entries.
constexpr void PutName(char* slot, const char* name, bool numbered, int number) {
    int n = 0;
    for (; name[n] != '\0'; ++n) {
        slot[n] = name[n];
    }
    if (numbered) {
        slot[n++] = '_';
        slot[n++] = static_cast<char>('0' + number / 10);
        slot[n++] = static_cast<char>('0' + number % 10);
    }
}

constexpr TSectionNameTable BuildSectionNames() {
    TSectionNameTable t{};
    for (int k = 0; k < kIniKinds; ++k) {
        const IniKindDef& kind = kSchema[k];
        for (int s = 0; s < kind.section_count; ++s) {
            const IniSectionDef& sec = kind.sections[s];
            for (int i = 0; i < sec.count; ++i) {
                // Slot first + i is the section index the reader stores in actual_section and
                // FillVar resolves through IniFindSection; for example, "[UPS_05]" in the main
                // file is slot 68. Slots after the last run stay empty and match nothing.
                PutName(t.v[k][sec.first + i], sec.name, sec.numbered, i);
            }
        }
    }
    return t;
}

constexpr TLineNameTable BuildLineNames() {
    TLineNameTable t{};
    for (int k = 0; k < kIniKinds; ++k) {
        const IniKindDef& kind = kSchema[k];
        for (int g = 0; g < kind.group_count; ++g) {
            for (int i = 0; i < kind.groups[g].count; ++i) {
                // Slot [kind][group][i] pairs with keys[i], so the index the reader finds is the
                // one FillVar looks up.
                PutName(t.v[k][g][i], kind.groups[g].keys[i].name, false, 0);
            }
        }
    }
    return t;
}

// Both tables are built during compilation; the line table alone holds 5 * 16 * 37 * 50 = 148000
// bytes, mostly zeros.
constexpr TSectionNameTable kSectionNameTable = BuildSectionNames();
constexpr TLineNameTable kLineNameTable = BuildLineNames();

} // namespace

// The references bind the extern names declared in ini.h to the tables built here, without copying
// them.
const char (&SectionNames)[kIniKinds][kSectionSlots][kNameSize] = kSectionNameTable.v;
const char (&LineNames)[kIniKinds][kKeyGroups][kKeySlots][kNameSize] = kLineNameTable.v;

const IniKindDef* IniSchema(std::uint8_t kind) {
    // Returns null for a kind of 5 or more.
    return kind < kIniKinds ? &kSchema[kind] : nullptr;
}

const IniSectionDef* IniFindSection(std::uint8_t kind, std::uint8_t section) {
    if (kind >= kIniKinds) {
        return nullptr;
    }
    const IniKindDef& schema = kSchema[kind];
    for (int s = 0; s < schema.section_count; ++s) {
        const IniSectionDef& sec = schema.sections[s];
        // A linear scan over the runs. kNoSection (255) matches no run, since no kind has more
        // than 100 sections. Main section 40 returns the Schedule run, and FillVar takes entry 40
        // - 33 = 7.
        if (section >= sec.first && section - sec.first < sec.count) {
            return &sec;
        }
    }
    return nullptr;
}

std::uint8_t IniKeyGroup(std::uint8_t kind, std::uint8_t section) {
    const IniSectionDef* sec = IniFindSection(kind, section);
    // Returns kNoKeyGroup for a section outside every run, and ReadKeyLine then reports
    // UnknownKey.
    return sec != nullptr ? sec->group : kNoKeyGroup;
}
