// data_buffer.h - the 2048-character buffer of one call that holds the outgoing data text or the
// service's answer: at most 2047 characters and the terminating zero. Nothing is ever written past
// it: an append that would not fit appends nothing and says so.
#ifndef CORVANE_EXCHANGE_DATA_BUFFER_H
#define CORVANE_EXCHANGE_DATA_BUFFER_H

#include <cstddef>
#include <cstdint>

#include "protocol/zone_protocol.h"

namespace corvane {

class DataBuffer {
 public:
  static constexpr size_t kCapacity = protocol::kDataBufferBytes;
  static constexpr size_t kMaxLength = protocol::kMaxDataLength;

  // Empty; its 2048 characters are set up only by the operations that fill it (StartDataText,
  // AssignBounded), so that a tick that uses no buffer does not clear one.
  DataBuffer() { chars_[0] = '\0'; }

  // Every character zero; the text counts as finished again.
  void Clear();
  // ":" followed by zeros: the start of every data text.
  void StartDataText();
  // Appends the whole text when it fits; otherwise appends nothing and returns false.
  bool Append(const char* text);
  // Marks the data text as not built whole (a record could not be made), so that it is not sent.
  void MarkUnfinished() { finished_ = false; }
  bool finished() const { return finished_; }
  size_t Room() const { return kMaxLength - length_; }
  size_t length() const { return length_; }
  const char* text() const { return chars_; }
  char* chars() { return chars_; }
  // Makes the buffer hold the first `length` characters of its text (length <= the current one).
  void Truncate(size_t length);
  // Copies `text` in, cut to kMaxLength characters; returns the length of `text` as far as it
  // was measured (kMaxLength + 1 means "longer than fits").
  size_t AssignBounded(const char* text);

 private:
  char chars_[kCapacity];
  size_t length_ = 0;
  bool finished_ = true;
};

// Replaces the record separators ':' and '^' of a text the study sends inside a record, so that
// the text cannot change how the service splits the data text.
inline constexpr char kSeparatorReplacement = '_';
void ReplaceSeparators(char* text);

}  // namespace corvane

#endif  // CORVANE_EXCHANGE_DATA_BUFFER_H
