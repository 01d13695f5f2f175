// Small helpers of the device subsystem: bounded text copies and
// little-endian words.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

// Copies a text of at most `src_width` characters (it ends at its first NUL)
// into a field of `dst_width` bytes, cutting it to the field and filling the
// rest of the field with NUL bytes. A text that fills the field keeps no NUL.
inline void CopyTextField(char* dst, size_t dst_width, const char* src, size_t src_width) {
    size_t n = strnlen(src, src_width);
    if (n > dst_width) {
        n = dst_width;
    }
    memcpy(dst, src, n);
    memset(dst + n, 0, dst_width - n);
}

// The length of a fixed-width text field, for "%.*s".
inline int FieldLength(const char* field, size_t width) {
    return static_cast<int>(strnlen(field, width));
}

// The 16-bit little-endian value at `pos`.
inline std::uint16_t Le16(const unsigned char* data, size_t pos) {
    return static_cast<std::uint16_t>(data[pos] | (data[pos + 1] << 8));
}
