// Decoding of the gateway's data blocks into the device records: VELDA
// blocks are scanned for text frames, KORAX blocks go whole to the KORAX
// computation.
#include <cstring>

#include "device/device.h"
#include "device/fields.h"
#include "diag/comm_trace.h"
#include "diag/trace.h"

namespace {

constexpr size_t kFrameBufferSize = 2500;

constexpr unsigned char kStx = 0x02;
constexpr unsigned char kEtx = 0x03;
constexpr unsigned char kNak = 0x15;

constexpr size_t kPosKind = 3;
constexpr size_t kPosLength = 5;
constexpr size_t kPosData = 7;

// Digit characters: each base-16 digit is sent as 0x30 + its value.
constexpr unsigned kDigitBase = 0x30;

// RS frames: the L value from which the second and third phase are sent.
constexpr std::uint16_t kRsLengthVoltages = 37;
constexpr std::uint16_t kRsLengthThreePhase = 43;
constexpr std::uint16_t kMinutesUnknownFrame = 0xFFF;
constexpr std::uint16_t kMinutesNotReported = 0xFFFF;
constexpr std::uint16_t kNotAvailable = 0xFFFF;

// RC frames: the number of packed bytes.
constexpr size_t kRcPackedBytes = 22;

constexpr int kTraceLevelComm = 2;

// The value of the digit-character field frame[first..last], computed for
// any byte values; callers keep the bits they need.
std::uint32_t DigitField(const unsigned char* frame, size_t first, size_t last) {
    std::uint32_t value = 0;
    for (size_t pos = first; pos <= last; ++pos) {
        value = value * 16u + (static_cast<std::uint32_t>(frame[pos]) - kDigitBase);
    }
    return value;
}

std::uint16_t Field16(const unsigned char* frame, size_t first, size_t last) {
    return static_cast<std::uint16_t>(DigitField(frame, first, last));
}

std::uint8_t Bit(unsigned char byte, unsigned bit) {
    return (byte >> bit) & 1u;
}

void DecodeGI(const unsigned char* f, TDevice& dev) {
    printfc("\nG/I...");
    memcpy(dev.ident_text_a, f + 7, 16);
    dev.ident_text_a[16] = '\0';
    memcpy(dev.ident_text_b, f + 23, 15);
    dev.ident_text_b[15] = '\0';
    dev.ident_pad = 0;
    memcpy(dev.version_text, f + 39, 12);
    dev.version_text[12] = '\0';
    memcpy(dev.option_code, f + 51, 11);
    dev.option_code[11] = '\0';
    dev.option_digit = static_cast<std::uint16_t>(f[58] - kDigitBase);
}

void DecodeGN(const unsigned char* f, TDevice& dev) {
    printfc("G/N...");
    // The powers are five-digit (20-bit) numbers; option code '1' units
    // send them in the unit the clients show, the others in hundredths.
    constexpr std::uint32_t k20Bits = 0xFFFFF;
    std::uint32_t power = DigitField(f, 7, 11) & k20Bits;
    std::uint32_t active = DigitField(f, 12, 16) & k20Bits;
    if (dev.option_code[0] != '1') {
        power /= 100;
        active /= 100;
    }
    dev.rated_power = static_cast<std::uint16_t>(power);
    dev.rated_active_power = static_cast<std::uint16_t>(active);
    dev.reading_35 = Field16(f, 17, 19);
    dev.reading_18 = Field16(f, 20, 22);
    dev.reading_36 = Field16(f, 23, 25);
    dev.reading_37 = Field16(f, 26, 28);
}

void DecodeRS(unsigned char* f, TDevice& dev) {
    printfc("R/S...");
    // Bit 2 of the second status character rules out bit 3 (the unit cannot
    // be line-interactive and on bypass at once).
    if (f[8] & 0x04) {
        f[8] &= static_cast<unsigned char>(~0x08);
    }

    memcpy(dev.state_bytes, f + kPosData, 5);
    dev.state_bytes[5] = 0;
    dev.rs_flag_a = Bit(f[7], 2);
    dev.rs_flag_b = Bit(f[8], 1);
    dev.rs_flag_c = Bit(f[8], 0);

    dev.reading_02 = Field16(f, 12, 14);
    dev.voltage_1 = Field16(f, 15, 17);
    dev.reading_09 = (f[7] & 0x08) ? Field16(f, 18, 20) : 0;
    dev.reading_03 = Field16(f, 21, 23);
    dev.load_percent_1 = Field16(f, 24, 25);
    dev.reading_34 = Field16(f, 26, 28);
    dev.reading_31 = Field16(f, 29, 31);
    dev.reading_11 = Field16(f, 32, 35);
    dev.reading_10 = Field16(f, 36, 37);
    std::uint16_t minutes = Field16(f, 38, 40);
    dev.remaining_minutes = minutes == kMinutesUnknownFrame ? kMinutesNotReported : minutes;
    dev.reading_15 = Field16(f, 41, 42);

    std::uint16_t length = Field16(f, kPosLength, kPosLength + 1);
    if (length < kRsLengthVoltages) {
        dev.voltage_2 = 0;
        dev.voltage_3 = 0;
    } else {
        dev.voltage_2 = Field16(f, 43, 45);
        dev.voltage_3 = Field16(f, 46, 48);
    }
    if (length < kRsLengthThreePhase) {
        dev.reading_04 = 0;
        dev.load_percent_2 = 0;
        dev.reading_32 = 0;
        dev.reading_05 = 0;
        dev.load_percent_3 = 0;
        dev.reading_33 = 0;
    } else {
        dev.reading_04 = Field16(f, 49, 51);
        dev.load_percent_2 = Field16(f, 52, 53);
        dev.reading_32 = Field16(f, 54, 56);
        dev.reading_05 = Field16(f, 57, 59);
        dev.load_percent_3 = Field16(f, 60, 61);
        dev.reading_33 = Field16(f, 62, 64);
    }
}

void DecodeRE(const unsigned char* f, TDevice& dev) {
    printfc("R/E...");
    dev.current_1 = kNotAvailable;
    dev.current_2 = kNotAvailable;
    dev.current_3 = kNotAvailable;
    dev.power_1 = Field16(f, 23, 26);
    dev.power_2 = Field16(f, 27, 30);
    dev.power_3 = Field16(f, 31, 34);
}

void DecodeRC(const unsigned char* f, TDevice& dev) {
    printfc("R/C...");
    for (size_t k = 0; k < kRcPackedBytes; ++k) {
        auto high = static_cast<std::uint8_t>(f[kPosData + 2 * k] << 4);
        auto low = static_cast<std::uint8_t>(f[kPosData + 1 + 2 * k] - kDigitBase);
        dev.state_text[k] = static_cast<char>(high | low);
    }
    dev.state_text[23] = 0;
    dev.state_text[24] = 0;
}

// Evaluates one frame held in the (zero-padded) frame buffer.
void EvaluateFrame(unsigned char* f, TDevice& dev) {
    if (f[0] != kStx || f[kPosKind] == kNak) {
        return;
    }
    const char a = static_cast<char>(f[kPosKind]);
    const char b = static_cast<char>(f[kPosKind + 1]);
    if (a == 'G' && b == 'I') {
        DecodeGI(f, dev);
    } else if (a == 'G' && b == 'N') {
        DecodeGN(f, dev);
    } else if (a == 'R' && b == 'S') {
        DecodeRS(f, dev);
    } else if (a == 'R' && b == 'E') {
        DecodeRE(f, dev);
    } else if (a == 'R' && b == 'C') {
        DecodeRC(f, dev);
    }
}

// Splits a VELDA block into frames at each ETX and evaluates them. Bytes
// after the last ETX are dropped. A frame that would outgrow the frame
// buffer is dropped whole.
void ScanVeldaBlock(const unsigned char* data, std::uint16_t length, TDevice& dev) {
    unsigned char frame[kFrameBufferSize] = {};
    size_t pos = 0;
    bool overlong = false;
    for (size_t i = 0; i < length; ++i) {
        const unsigned char byte = data[i];
        if (pos < kFrameBufferSize) {
            frame[pos] = byte;
        } else {
            overlong = true;
        }
        if (byte == kEtx) {
            if (!overlong) {
                EvaluateFrame(frame, dev);
            }
            memset(frame, 0, sizeof frame);
            pos = 0;
            overlong = false;
        } else if (pos < kFrameBufferSize) {
            ++pos;
        }
    }
}

} // namespace

void analyze_datavorta(const unsigned char* data, std::uint16_t slot, TDevice* record,
                       std::uint16_t length) {
    if (slot >= kMaxDevices || record == nullptr) {
        return;
    }
    if (data == nullptr) {
        length = 0;
    }

    if (k_monitor1 >= kTraceLevelComm) {
        zapis_stat_com_f(
            "Receive RS TCP DATA (VORTA) packet for device %u [%.*s] - index in SM_DEV: %u ... ",
            unsigned{slot}, FieldLength(record->name, sizeof record->name), record->name,
            unsigned{slot});
    }

    {
        std::lock_guard<std::mutex> lock(SM_DEV_LOCK[slot]);
        switch (record->device_type) {
        case kTypeKorax: {
            // The KORAX computation reads a whole frame whatever was received;
            // what the gateway did not send reads as zero.
            unsigned char block[kKoraxFrameSize] = {};
            if (data != nullptr) {
                memcpy(block, data, length < sizeof block ? length : sizeof block);
            }
            printfc("Analisi dati ricevuti...");
            prepocet_KORAX_stat(slot, block, nullptr);
            printfc("OK!");
            break;
        }
        case kTypeVelda:
            ScanVeldaBlock(data, length, *record);
            printfc("Analisi dati ricevuti...");
            prepocet_Velda_stat(slot);
            printfc("OK!");
            break;
        default:
            // Unrecognised model codes and the VELDA "3" variant are not decoded.
            break;
        }
    }

    ready_status[slot] = 1;
    // The block came in over the gateway link, so the link works whatever
    // opening its port reported; clearing the error lets the link
    // supervision check the units' time-outs again.
    vorta_error = 0;
}
