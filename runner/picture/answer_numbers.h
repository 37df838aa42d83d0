// answer_numbers.h - the numbers of a zone answer's fields, read as the study reads them, for the
// session page's tables.
//
// Part of the session runner's pictures (runner/picture/); changed by whoever maintains the
// session runner.
//
// A field's number is read from its start: leading white space (space, \t, \n, \v, \f, \r) is
// skipped and the longest prefix that forms a number is taken; a field that does not begin with
// a number (the empty field too) reads as 0. The decimal separator is a point, whatever the
// locale.
//
// A decimal: an optional sign, digits with an optional point (a digit on one side of it at
// least), and an optional exponent (e or E, optional sign, a digit at least; an exponent without
// digits is not part of the number); the correctly rounded double (ties to even). A magnitude too
// large gives an infinity of the sign, one too small a zero of the sign. Hexadecimal forms, "inf"
// and "nan" are no numbers.
//
// A whole number: an optional sign and decimal digits; a value outside the 32-bit range
// saturates at INT32_MIN or INT32_MAX.
#ifndef CORVANE_RUNNER_PICTURE_ANSWER_NUMBERS_H
#define CORVANE_RUNNER_PICTURE_ANSWER_NUMBERS_H

#include <cstdint>
#include <string_view>

namespace corvane::runner {

double ReadDecimalField(std::string_view field);
int32_t ReadWholeNumberField(std::string_view field);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_ANSWER_NUMBERS_H
