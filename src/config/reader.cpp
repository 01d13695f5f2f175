// The INI reader: a line parser driven by the name tables.
#include <cstdio>
#include <cstring>

#include "config/folders.h"
#include "config/ini.h"
#include "config/schema.h"

std::uint8_t actual_section = kNoSection;
const char* p_s = nullptr;
std::uint8_t g_index = 0;
IniReaderObserver ini_reader_observer = nullptr;

namespace {

constexpr std::size_t kLineBufferSize = 300;
constexpr int kLineReadMax = 298; // characters of one read
constexpr std::size_t kPathSize = 256;
constexpr std::uint8_t kNoKey = 255;

// Reads one line as fgets would in text mode: at most `max` characters, up
// to and including the first LF, with CR LF taken as one LF whatever the
// platform. A lone CR stays. The number of bytes read, or -1 on a read
// error.
int ReadLine(std::FILE* file, char* line, int max) {
    int n = 0;
    while (n < max) {
        int c = std::getc(file);
        if (c == EOF) {
            break;
        }
        if (c == '\r') {
            const int next = std::getc(file);
            if (next == '\n') {
                c = '\n';
            } else if (next != EOF) {
                std::ungetc(next, file);
            }
        }
        line[n++] = static_cast<char>(c);
        if (c == '\n') {
            break;
        }
    }
    return std::ferror(file) ? -1 : n;
}

// Exact match of `name` (`length` bytes) with a NUL-padded slot; an empty
// slot or name matches nothing.
bool SlotMatches(const char* slot, const char* name, std::size_t length) {
    return length > 0 && length < static_cast<std::size_t>(kNameSize) &&
           std::memcmp(slot, name, length) == 0 && slot[length] == '\0';
}

IniLineClass ReadHeader(std::uint8_t kind, const char* line) {
    const char* end = std::strchr(line, ']');
    if (end == nullptr) {
        return IniLineClass::NoClosingBracket;
    }
    const char* name = line + 1;
    const std::size_t length = static_cast<std::size_t>(end - name);
    for (int s = 0; s < kSectionSlots; ++s) {
        if (SlotMatches(SectionNames[kind][s], name, length)) {
            actual_section = static_cast<std::uint8_t>(s);
            return IniLineClass::Section;
        }
    }
    return IniLineClass::UnknownSection;
}

IniLineClass ReadKeyLine(std::uint8_t kind, char* line, std::uint8_t& key) {
    if (actual_section == kNoSection) {
        return IniLineClass::BeforeSection;
    }
    char* equals = std::strchr(line, '=');
    if (equals == nullptr) {
        return IniLineClass::NoEquals;
    }
    const std::size_t length = static_cast<std::size_t>(equals - line);
    if (length == 0) {
        return IniLineClass::EmptyKey;
    }
    const std::uint8_t group = IniKeyGroup(kind, actual_section);
    if (group == kNoKeyGroup) {
        return IniLineClass::UnknownKey;
    }
    for (int k = 0; k < kKeySlots; ++k) {
        if (!SlotMatches(LineNames[kind][group][k], line, length)) {
            continue;
        }
        char* value = equals + 1;
        if (*value == '"') {
            ++value;
        }
        char* end = std::strchr(value, '"');
        if (end == nullptr) {
            end = std::strchr(value, '\n');
        }
        if (end != nullptr) {
            *end = '\0';
        }
        key = static_cast<std::uint8_t>(k);
        p_s = value;
        FillVar(kind, actual_section, key);
        p_s = nullptr;
        return IniLineClass::Key;
    }
    return IniLineClass::UnknownKey;
}

IniLineClass ReadLineOf(std::uint8_t kind, char* line, std::uint8_t& key) {
    switch (static_cast<unsigned char>(line[0])) {
    case '[':
        return ReadHeader(kind, line);
    case '\0':
    case 0x07:
    case '\n':
    case ' ':
    case ';':
        return IniLineClass::Skipped;
    default:
        return ReadKeyLine(kind, line, key);
    }
}

void NoteFile(std::uint8_t kind, const char* path, bool opened) {
    if (ini_reader_observer == nullptr) {
        return;
    }
    IniLineEvent event{};
    event.kind = kind;
    event.path = path;
    event.line_class = opened ? IniLineClass::FileRead : IniLineClass::FileMissing;
    event.text = "";
    event.section = kNoSection;
    event.key = kNoKey;
    ini_reader_observer(event);
}

// Path of a data folder file; false when it does not fit.
bool DataPath(char (&path)[kPathSize], const char* name) {
    return DataFilePath(path, sizeof path, name);
}

} // namespace

int EncodeINIFile(std::uint8_t kind, const char* path) {
    if (kind >= kIniKinds || path == nullptr) {
        return 1;
    }
    std::FILE* file = std::fopen(path, "rb");
    if (file == nullptr) {
        NoteFile(kind, path, false);
        return 1;
    }
    NoteFile(kind, path, true);
    actual_section = kNoSection;
    char line[kLineBufferSize];
    // Where the reads are in the file, for the observer: a line longer than
    // one read comes in pieces, each classified on its own.
    unsigned line_number = 1;
    unsigned piece = 0;
    while (!std::feof(file)) {
        std::memset(line, 0, sizeof line);
        const int length = ReadLine(file, line, kLineReadMax);
        if (length < 0) {
            break; // a read error would never reach the end of the file
        }
        // Taken before the line is read: storing a value cuts the line.
        const bool line_ended = length > 0 && line[length - 1] == '\n';
        std::uint8_t key = kNoKey;
        const IniLineClass line_class = ReadLineOf(kind, line, key);
        if (ini_reader_observer != nullptr && length > 0) {
            const IniLineEvent event{kind,
                                     path,
                                     line_number,
                                     piece,
                                     line_class,
                                     line,
                                     static_cast<std::size_t>(length),
                                     actual_section,
                                     key};
            ini_reader_observer(event);
        }
        if (line_ended) {
            ++line_number;
            piece = 0;
        } else if (length > 0) {
            ++piece;
        }
    }
    std::fclose(file);
    return 0;
}

int LoadGroupsINI() {
    char path[kPathSize];
    const bool fits = DataPath(path, kGroupIniTemplate);
    // "xx" are the fifth and sixth characters from the end of the path.
    const std::size_t digits = fits ? std::strlen(path) - 6 : 0;
    int result = 1;
    for (int g = 0; g < kGroupFiles; ++g) {
        g_index = static_cast<std::uint8_t>(g);
        if (!fits) {
            NoteFile(GroupFile, kGroupIniTemplate, false);
            result = 1;
            continue;
        }
        path[digits] = static_cast<char>('0' + g / 10);
        path[digits + 1] = static_cast<char>('0' + g % 10);
        result = EncodeINIFile(GroupFile, path);
    }
    return result;
}

namespace {

int LoadFile(std::uint8_t kind, const char* name) {
    char path[kPathSize];
    if (!DataPath(path, name)) {
        // A path that does not fit is a file that cannot be opened.
        NoteFile(kind, name, false);
        return 1;
    }
    return EncodeINIFile(kind, path);
}

} // namespace

int LoadINI() {
    std::memset(&INI, 0, sizeof INI);
    int result = LoadFile(MainFile, kMainIniName);
    if (result != 0) {
        return result;
    }
    // The other files are optional: only a failure beyond "cannot open" stops.
    result = LoadFile(JobsFile, kJobsIniName);
    if (result > 1) {
        return result;
    }
    result = LoadFile(JobsStsFile, kJobsStsIniName);
    if (result > 1) {
        return result;
    }
    result = LoadGroupsINI();
    if (result > 1) {
        return result;
    }
    result = LoadFile(SensorFile, kSensorIniName);
    return result > 1 ? result : 0;
}
