// The configuration record and the INI reader that fills it.
//
// The agent reads the Balvix product's INI files once at start: the main
// file, both job files, the ten group files and the sensor file. Every key of
// every file has one field in `INI`; number fields keep the low 8 or 16 bits
// of the decimal value, text fields are NUL-padded and have no terminator
// when the text fills them, so every reader bounds them by their width.
#pragma once

#include <cstddef>
#include <cstdint>

// ---------------------------------------------------------------------------
// File kinds and the name tables

enum IniFileKind : std::uint8_t {
    MainFile = 0,    // "balvix.ini", the only file that must exist
    JobsFile = 1,    // "jobs.ini"
    GroupFile = 2,   // "group_00.ini" to "group_09.ini"
    SensorFile = 3,  // "sensor.ini"
    JobsStsFile = 4, // "jobsSTS.ini"
};

inline constexpr int kIniKinds = 5;
inline constexpr int kSectionSlots = 120; // section slots per file kind
inline constexpr int kKeyGroups = 16;     // key groups per file kind
inline constexpr int kKeySlots = 37;      // key slots per key group
inline constexpr int kNameSize = 50;      // bytes of one section or key name
inline constexpr std::uint8_t kNoSection = 255;
inline constexpr int kGroupFiles = 10;

inline constexpr const char kMainIniName[] = "balvix.ini";
inline constexpr const char kJobsIniName[] = "jobs.ini";
inline constexpr const char kJobsStsIniName[] = "jobsSTS.ini";
inline constexpr const char kGroupIniTemplate[] = "group_xx.ini";
inline constexpr const char kSensorIniName[] = "sensor.ini";

// Section names by file kind and section index; empty slots match nothing.
extern const char (&SectionNames)[kIniKinds][kSectionSlots][kNameSize];
// Key names by file kind, key group and key index; empty slots match nothing.
extern const char (&LineNames)[kIniKinds][kKeyGroups][kKeySlots][kNameSize];

// ---------------------------------------------------------------------------
// The configuration record

struct TIniSystem {
    char Name[32];
    char Location[32];
    char Contact[32];
    std::uint8_t Language;
    std::uint8_t EventLog; // 0 turns the event log off
    std::uint16_t DataLog;
    std::uint16_t DataLogRate;
    std::uint16_t DataLogMin;
    std::uint16_t DataLogMax;
    std::uint8_t SaveFiles;
    std::uint8_t ShutdownType;
    std::uint8_t HibernateSupport;
    std::uint8_t DelayOfAlarm;
    std::uint8_t EnabledGroups;
    std::uint8_t DeviceActions;
    std::uint8_t LostCommRaiseAlarm;
    std::uint8_t DisableShutdownForSingleUPS;
    std::uint8_t DebugLog; // non-zero switches the debug log on
    std::uint8_t AutoClose;
    std::uint8_t DisableJobs;
    std::uint8_t IgnoreRemoteUPSCommands;
    std::uint8_t OEMMode;
    std::uint8_t DebugMode;           // debug level
    std::uint16_t PasswordProtection; // a number, sent to agent clients
    std::uint8_t DelayApplication;
    std::uint8_t Nodemon;
};

struct TIniSerial {
    char Device[24];
    std::uint16_t Baudrate;
    std::uint8_t Bits;
    std::uint8_t Stop;
    std::uint8_t Parity;
    std::uint8_t CheckRate;
};

struct TIniNetwork {
    std::uint8_t CheckRate;
    std::uint8_t Server;
    std::uint8_t SNMP;
    std::uint16_t Port; // the product's port; the agent's UDP port is Port - 2
    std::uint8_t HTTP;
    char HTTPPath[256];
    char RemoteIPAddress[32];
    std::uint16_t RemoteDevice;
    std::uint8_t RemoteConnection;
    std::uint8_t RemoteAutoStart;
};

struct TIniEmail {
    char Name[32];
    char EmailAddress[80];
};

struct TIniSMS {
    char Name[32];
    char TelNumber[32];
};

struct TIniMess {
    char Name[50];
};

struct TIniSchedule {
    char Data[20];
};

// One monitored UPS; an empty Name marks a free slot.
struct TIniUPS {
    char Name[20];
    char Type[20];            // model text
    char Serial[16];          // serial number text
    std::uint16_t Connection; // readers use its low byte
    char Port[24];
    std::uint8_t Address;
    char IPAddress[20];
    std::uint16_t Device;
    std::uint8_t Message;
    std::uint8_t MessageDelay;
    std::uint16_t MessageRate;
    std::uint8_t MessageType;
    std::uint8_t SystemShutdown;
    std::uint8_t SystemShutDelayAllow;
    std::uint8_t SystemShutLeadAllow;
    std::uint16_t SystemShutdownDelay;
    std::uint16_t SystemShutdownLead;
    std::uint8_t UPSShutdown;
    std::uint8_t UPSReboot;
    std::uint16_t UPSShutdownDelay;
    std::uint16_t Password; // a number
    std::uint8_t HaveSensor;
    std::uint16_t KLDConnTime; // gateway connection time
    std::uint16_t KLDTimeout;  // gateway time-out
    char SNMPGetComm[32];
    char SNMPSetComm[32];
};

// A job: the switch fields hold only the low byte of the value read.
struct TIniJob {
    std::uint16_t Log;
    std::uint16_t LogDelay;
    std::uint16_t Execute;
    std::uint16_t ExecuteDelay;
    std::uint16_t ExecuteInterval;
    char File[260];
    std::uint16_t LocalMessage;
    std::uint16_t LocalMessageDelay;
    std::uint16_t LocalMessageInterval;
    std::uint16_t NetMessage;
    std::uint16_t NetMessageDelay;
    std::uint16_t NetMessageInterval;
    std::uint16_t Shutdown;
    std::uint16_t ShutdownDelay;
    std::uint16_t Email;
    std::uint16_t EmailDelay;
    std::uint16_t SMS;
    std::uint16_t SMSDelay;
    std::uint16_t Call;
    std::uint16_t CallDelay;
    std::uint16_t Fax;
    std::uint16_t FaxDelay;
    std::uint16_t Voice;
    std::uint16_t VoiceDelay;
    char Message[120];
};

// A group event: its types and priorities (low byte each), then its job.
struct TIniEvent {
    std::uint16_t Type1;
    std::uint16_t Type2;
    std::uint16_t Type3;
    std::uint16_t Type4;
    std::uint16_t Type5;
    std::uint16_t Type6;
    std::uint16_t Priority1;
    std::uint16_t Priority2;
    std::uint16_t Priority3;
    std::uint16_t Priority4;
    std::uint16_t Priority5;
    std::uint16_t Priority6;
    TIniJob Job;
};

inline constexpr int kGroupUpsEntries = 8;
inline constexpr int kGroupEvents = 64;

struct TIniGroup {
    char Name[32];
    std::uint16_t UPS[kGroupUpsEntries]; // the group's UPS list
    std::uint8_t AllowedBatteryShutdown;
    std::uint8_t AllowedSystemShutdown;
    std::uint8_t AllowedUPSShutdown;
    std::uint8_t AllowedUPSReboot;
    std::uint16_t BatteryRuntimeShutdown;
    std::uint16_t SystemShutdownDelay;
    std::uint16_t UPSShutdownDelay;
    std::uint8_t RedundancyLevel;
    TIniEvent Event[kGroupEvents];
};

struct TIniEmailConfig {
    std::uint8_t Allowed;
    std::uint8_t Timeout;
    char Server[32];
    char Domain[32];
    std::uint16_t Port;
    char Name[32];
    char Address[80];
    char Subject[128];
    std::uint8_t AuthAllowed;
    char Login[64];
    char Password[64];
};

struct TIniSMSConfig {
    std::uint8_t Allowed;
    std::uint8_t Type;
    char Port[24];
    char SMSCentre[26];
};

struct TIniModemConfig {
    std::uint8_t Allowed;
    std::uint8_t IncommingAllowed;
    char Port[24];
    char Number1[26];
    char Number2[26];
    std::uint8_t Repeat;
    std::uint8_t Delay;
    char InitString[26];
    char DialString[26];
};

struct TIniMessConfig {
    std::uint8_t Type;
};

struct TIniWapConfig {
    std::uint8_t Allowed;
    std::uint16_t Port; // 0 in the file reads as 9200
};

struct TIniFaxConfig {
    std::uint8_t Allowed;
    std::uint8_t LocalRemote;
    char Fax[128];
    char Name[32];
    char Company[32];
    char Number[26];
};

struct TIniVoiceConfig {
    std::uint8_t Allowed;
    std::uint8_t ModemID;
    std::uint8_t Delay;
    std::uint8_t Retry;
    char Number[26];
};

struct TIniOmbreltModemConfig {
    char Port[24];
    char Number[26];
    std::uint16_t DeviceNo;
    char InitString[26];
    char DialString[26];
};

struct TIniSensor {
    char Name[32];
    std::uint8_t SensorType;
    std::uint8_t IndexUPS;
    std::uint8_t IndexSensor;
    std::uint8_t HumThrUp;
    std::uint8_t HumThrDown;
    std::uint16_t TempThrUp;
    std::uint16_t TempThrDown;
    std::uint8_t DgInputNormalOpen;
    std::uint8_t DgOutputEnableUps;
    std::uint8_t DgOutputUps;
    std::uint8_t DgOutputEnableSensor;
    std::uint8_t DgOutputSensor;
};

inline constexpr int kIniEmails = 10;
inline constexpr int kIniSMS = 10;
inline constexpr int kIniMess = 10;
inline constexpr int kIniSchedules = 16;
inline constexpr int kIniUPS = 32;
inline constexpr int kIniJobs = 30;
inline constexpr int kIniSensors = 32;

struct TIni {
    TIniSystem System;
    TIniSerial Serial;
    TIniNetwork Network;
    TIniEmail Email[kIniEmails];
    TIniSMS SMS[kIniSMS];
    TIniMess Mess[kIniMess];
    TIniSchedule Schedule[kIniSchedules];
    TIniUPS UPS[kIniUPS];
    TIniJob Job[kIniJobs];
    TIniJob JobSTS[kIniJobs];
    TIniGroup Group[kGroupFiles];
    TIniEmailConfig EmailConfig;
    TIniSMSConfig SMSConfig;
    TIniModemConfig ModemConfig;
    TIniMessConfig MessConfig;
    TIniWapConfig WapConfig;
    TIniFaxConfig FaxConfig;
    TIniVoiceConfig VoiceConfig;
    TIniOmbreltModemConfig OmbreltModemConfig;
    TIniSensor Sensor[kIniSensors];
};

// The one configuration record: written while loading at start, before any
// other thread exists, and read-only afterwards.
extern TIni INI;

// ---------------------------------------------------------------------------
// Reader state, used only while loading

// Index of the current section in the kind's SectionNames row; kNoSection
// before the first recognised header of a file.
extern std::uint8_t actual_section;
// The value text of the key line being stored; FillVar reads it. Valid only
// during that call.
extern const char* p_s;
// The number 0 to 9 of the group file being read.
extern std::uint8_t g_index;

// ---------------------------------------------------------------------------
// Reader diagnostics
//
// The reader ignores what it does not recognise without a word. An operator
// checking a configuration wants to know why a line had no effect, so the
// reader can report how it classified every line to an observer. Normally
// there is none and the reader does exactly what it does without it.

enum class IniLineClass : std::uint8_t {
    FileRead,         // the file was opened (line number 0)
    FileMissing,      // the file cannot be opened, or its path does not fit
    Section,          // a header that selected a section
    Key,              // a key line whose value was stored
    UnknownSection,   // a header naming no section of the file's kind
    NoClosingBracket, // "[" without "]"
    Skipped,          // empty line, comment, or a blank or control character first
    BeforeSection,    // a key line before the file's first recognised header
    NoEquals,         // a key line without "="
    EmptyKey,         // "=" first
    UnknownKey,       // a key the current section does not know
};

struct IniLineEvent {
    std::uint8_t kind;    // file kind
    const char* path;     // the file's path
    unsigned line_number; // from 1; 0 for the file events
    unsigned piece;       // 0, or the piece of a line longer than one read
    IniLineClass line_class;
    const char* text;     // the bytes read, the line end included
    std::size_t length;   // bytes read; the text may hold NUL bytes
    std::uint8_t section; // the current section after the line
    std::uint8_t key;     // key index for Key, else 255
};

using IniReaderObserver = void (*)(const IniLineEvent& event);

// Called for every line the reader reads and for every file it tries to
// open; null in normal operation.
extern IniReaderObserver ini_reader_observer;

// ---------------------------------------------------------------------------
// Loading

// Clears INI and reads every configuration file from the data folder.
// 0 when the main file was read, 1 when it cannot be opened (then nothing
// else is read).
int LoadINI();
// Reads "group_00.ini" to "group_09.ini" into INI.Group; the result of the
// last file, 0 or 1.
int LoadGroupsINI();
// Reads one file of the given kind into INI. 1 when it cannot be opened
// (nothing changes), else 0 once the whole file has been read.
int EncodeINIFile(std::uint8_t kind, const char* path);
// Stores the value text in p_s into the field of (kind, section, key); a
// combination that names no field stores nothing.
void FillVar(std::uint8_t kind, std::uint8_t section, std::uint8_t key);

// Zeroes INI and the reader state (tests).
void ConfigReset();
