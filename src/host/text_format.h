// text_format.h - printf-style formatting that gives the same bytes on every platform.
//
// The study formats every text it writes (labels, records of the data text, log lines, the
// request URL) with this engine instead of the C runtime's printf: the result never depends on
// the process locale (the decimal separator is always a point) and is the same under glibc and
// under the Windows C runtime. Floating-point conversions are exact: the decimal digits are those
// of the binary value, correctly rounded (a tie, which only an exactly representable value can
// make, rounds to the even digit).
//
// Supported conversions: %d %i %u %x %X %c %s %f %%, with the flags '-', '+', ' ', '0', a width
// and a precision (each may be '*'), and the length modifiers hh, h, l, ll, z. Anything else is a
// format error. A null %s argument prints as "(null)".
//
// The engine never allocates: it measures or writes into a caller's block.
#ifndef CORVANE_HOST_TEXT_FORMAT_H
#define CORVANE_HOST_TEXT_FORMAT_H

#include <cstdarg>
#include <cstddef>
#include <cstdint>

namespace corvane {

// Formats into out (room for capacity bytes, the terminating zero included; out may be null when
// capacity is 0) and returns the length of the whole formatted text, which may be larger than
// what fitted, as vsnprintf does. The written text is always zero-terminated when capacity > 0.
// Returns -1 on a format error or when the length would exceed 2147483646.
int32_t FormatV(char* out, size_t capacity, const char* format, va_list args);

int32_t Format(char* out, size_t capacity, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 3, 4)))
#endif
    ;

}  // namespace corvane

#endif  // CORVANE_HOST_TEXT_FORMAT_H
