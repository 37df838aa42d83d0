// data_buffer.cpp - the bounded data buffer.
#include "exchange/data_buffer.h"

#include <cstring>

namespace corvane {

void DataBuffer::Clear() {
  std::memset(chars_, 0, kCapacity);
  length_ = 0;
  finished_ = true;
}

void DataBuffer::StartDataText() {
  Clear();
  chars_[0] = ':';
  length_ = 1;
}

bool DataBuffer::Append(const char* text) {
  if (text == nullptr) return true;
  size_t n = 0;
  while (text[n] != '\0') {
    if (n >= Room()) return false;
    ++n;
  }
  std::memcpy(chars_ + length_, text, n);
  length_ += n;
  chars_[length_] = '\0';
  return true;
}

void DataBuffer::Truncate(size_t length) {
  if (length >= length_) return;
  std::memset(chars_ + length, 0, length_ - length);
  length_ = length;
}

size_t DataBuffer::AssignBounded(const char* text) {
  Clear();
  // The text is a terminated one (the caller reads it to its end anyway); the C runtime's strlen
  // measures it many characters a step.
  const size_t whole = std::strlen(text);
  const size_t n = whole > kMaxLength ? kMaxLength + 1 : whole;
  const size_t kept = n > kMaxLength ? kMaxLength : n;
  std::memcpy(chars_, text, kept);
  length_ = kept;
  return n;
}

void ReplaceSeparators(char* text) {
  for (char* c = text; *c != '\0'; ++c) {
    if (*c == protocol::kRecordSeparator || *c == protocol::kFieldSeparator) {
      *c = kSeparatorReplacement;
    }
  }
}

}  // namespace corvane
