// The schema of the configuration files: for each file kind its sections,
// the key group of each section, and for each key its field in INI.
//
// This table is the only place that knows sections and keys: the name tables
// SectionNames and LineNames are generated from it, the reader matches names
// against those, and FillVar stores through it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "config/ini.h"

// How a value text becomes a field.
enum class IniConv : std::uint8_t {
    U8,     // low 8 bits of the number
    U16,    // low 16 bits of the number
    U16Low, // low 8 bits of the number, zero-extended into 16 bits
    Text,   // the text, cut to the width and NUL-filled
};

// Values that are not a plain conversion of the file's text.
enum class IniRule : std::uint8_t {
    Plain,
    ZeroIs9200,  // a 16-bit value of 0 is stored as 9200 (WapConfig Port)
    JobShutdown, // stored only where the section's job rule allows it
};

// Where a section range's jobs may hold a Shutdown value.
enum class IniShutdown : std::uint8_t {
    Store,    // every entry stores the value read (group events)
    JobsFile, // only jobs 0, 6, 8, 10, ... store it; the others store 0
    Never,    // every entry stores 0
};

struct IniKeyDef {
    const char* name;
    std::uint32_t offset; // within the section's entry
    std::uint16_t width;  // bytes of the field
    IniConv conv;
    IniRule rule;
};

struct IniKeyGroupDef {
    const IniKeyDef* keys;
    std::uint8_t count;
};

// A run of sections of one kind that share a name stem and a key group.
struct IniSectionDef {
    const char* name;     // the name, or the stem of numbered names
    bool numbered;        // names are stem + "_" + two digits from 00
    std::uint8_t first;   // section index of the first section
    std::uint8_t count;   // sections in the run
    std::uint8_t group;   // key group of every section of the run
    std::uint32_t base;   // offset of entry 0 in the kind's record
    std::uint32_t stride; // bytes from one entry to the next
    std::uint8_t stored;  // entries the record holds; later sections store nothing
    IniShutdown shutdown; // the Shutdown rule of the run's jobs
};

struct IniKindDef {
    const IniSectionDef* sections;
    std::uint8_t section_count;
    const IniKeyGroupDef* groups;
    std::uint8_t group_count;
    bool group_record; // offsets are within INI.Group[g_index], not INI
};

// The schema of file kind `kind`; nullptr when there is no such kind.
const IniKindDef* IniSchema(std::uint8_t kind);

// The section run that holds section index `section` of `kind`; nullptr when
// the kind has no such section.
const IniSectionDef* IniFindSection(std::uint8_t kind, std::uint8_t section);

// The key group of a section; kNoKeyGroup when the kind has no such section.
inline constexpr std::uint8_t kNoKeyGroup = 255;
std::uint8_t IniKeyGroup(std::uint8_t kind, std::uint8_t section);
