// number_reader.h - reads the numbers of the zone service's answers.
//
// A field's number is read from its start: leading white space (space, \t, \n, \v, \f, \r) is
// skipped and the longest prefix that forms a number is taken; a field that does not begin with a
// number reads as 0. The decimal separator is always a point, whatever the process locale, and
// the result is the same on every platform.
//
// ReadDecimal accepts an optional sign, digits with an optional point (at least one digit on one
// side of it), and an optional exponent (e or E, optional sign, at least one digit; an exponent
// without digits is not part of the prefix). The value is the correctly rounded double (ties to
// even); a magnitude too large gives an infinity of the sign, one too small gives a zero of the
// sign. Hexadecimal forms, "inf" and "nan" are not numbers here.
//
// ReadWholeNumber accepts an optional sign and decimal digits. A value outside the 32-bit range
// saturates at INT32_MIN or INT32_MAX.
#ifndef CORVANE_HOST_NUMBER_READER_H
#define CORVANE_HOST_NUMBER_READER_H

#include <cstdint>

namespace corvane {

double ReadDecimal(const char* field);
int32_t ReadWholeNumber(const char* field);

}  // namespace corvane

#endif  // CORVANE_HOST_NUMBER_READER_H
