// text_buffer.cpp - TextBuffer assignment, formatting and release on the process heap.
#include "host/text_buffer.h"

#include <cstring>

#include "host/process_heap.h"
#include "host/text_format.h"

namespace corvane {

// Replaces the text of a TextBuffer by copying or formatting into a new heap block. Each operation
// first drops the old block if the buffer owns it and points Chars at an empty text, so a failed
// allocation still leaves a readable buffer. The two families report differently: assignment ends
// with Changed 1 even when the allocation fails, while formatting sets Changed only once a new
// block is in place.
const char kSharedEmptyText[1] = {'\0'};

namespace {

const char* EmptyOf(const TextBuffer& buffer) {
  return buffer.EmptyText != nullptr ? buffer.EmptyText : kSharedEmptyText;
}

// Leaves Chars and Owned as they were, so the caller must reset both at once or the block could be
// freed again.
void FreeOwnedBlock(TextBuffer& buffer) {
  if (buffer.Owned != 0 && buffer.Chars != nullptr) heap::Free(buffer.Chars);
}

int32_t BoundedLength(const char* text) {
  size_t n = 0;
  while (n < static_cast<size_t>(kMaxTextLength) && text[n] != '\0') ++n;
  return static_cast<int32_t>(n);
}

// Puts `length` (at most kMaxTextLength) characters of `text` into a block of their own, for an
// empty buffer; a failed allocation leaves it empty.
void PlaceBlock(TextBuffer& buffer, const char* text, int32_t length) {
  char* block = static_cast<char*>(heap::Allocate(static_cast<size_t>(length) + 1));
  // Changed stays 0 here because both callers clear it beforehand.
  if (block == nullptr) return;
  std::memcpy(block, text, static_cast<size_t>(length));
  block[length] = '\0';
  buffer.Chars = block;
  buffer.Owned = 1;
  buffer.Changed = 1;
}

}  // namespace

void AssignText(TextBuffer& buffer, const char* text) {
  const bool text_empty = text == nullptr || text[0] == '\0';
  const bool buffer_empty = buffer.Chars == nullptr || buffer.Chars[0] == '\0';
  // Empty onto empty is no change: Changed keeps its earlier value and an owned block stays in
  // place.
  if (text_empty && buffer_empty) return;
  if (text != nullptr) {
    AssignTextCount(buffer, text, BoundedLength(text));
    buffer.Changed = 1;
    return;
  }
  FreeOwnedBlock(buffer);
  buffer.Changed = 0;
  buffer.Chars = EmptyOf(buffer);
  buffer.Owned = 0;
  buffer.Changed = 1;
}

void AssignTextCount(TextBuffer& buffer, const char* text, int32_t count) {
  if (text == nullptr) return;
  FreeOwnedBlock(buffer);
  buffer.Chars = EmptyOf(buffer);
  buffer.Owned = 0;
  buffer.Changed = 0;
  if (count == 0) {
    buffer.Changed = 1;
    return;
  }
  const int32_t m = count < kMaxTextLength ? count : kMaxTextLength;
  // A negative count empties the buffer and still counts as a change.
  if (m < 0) {
    buffer.Changed = 1;
    return;
  }
  char* block = static_cast<char*>(heap::Allocate(static_cast<size_t>(m) + 1));
  if (block == nullptr) {
    buffer.Changed = 1;
    return;
  }
  for (int32_t i = 0; i < m && text[i] != '\0'; ++i) block[i] = text[i];
  block[m] = '\0';
  buffer.Chars = block;
  buffer.Owned = 1;
  buffer.Changed = 1;
}

// Room for the usual texts (labels, records, log lines, request URLs); a longer text is measured
// first and formatted into its block.
constexpr size_t kStackText = 1024;

void FormatTextV(TextBuffer& buffer, const char* format, va_list args) {
  ReleaseText(buffer);
  buffer.Changed = 0;
  if (format == nullptr) return;
  char scratch[kStackText];
  va_list first;
  // The measuring pass reads a copy, so args is still at its start for the second pass over a long
  // text.
  va_copy(first, args);
  const int32_t k = FormatV(scratch, sizeof scratch, format, first);
  va_end(first);
  if (k < 0 || k > kMaxTextLength) return;
  // k leaves out the terminating zero: 1023 characters fill scratch exactly, while 1024 were cut
  // short there and are formatted again into a block of 1025 bytes.
  if (static_cast<size_t>(k) < sizeof scratch) {
    PlaceBlock(buffer, scratch, k);
    return;
  }
  char* block = static_cast<char*>(heap::Allocate(static_cast<size_t>(k) + 1));
  if (block == nullptr) return;
  FormatV(block, static_cast<size_t>(k) + 1, format, args);
  buffer.Chars = block;
  buffer.Owned = 1;
  buffer.Changed = 1;
}

void PlaceFormattedText(TextBuffer& buffer, const char* text, int32_t length) {
  ReleaseText(buffer);
  buffer.Changed = 0;
  // A length out of range leaves the buffer empty with Changed 0, since the old text is already
  // released.
  if (length < 0 || length > kMaxTextLength) return;
  PlaceBlock(buffer, text, length);
}

void FormatText(TextBuffer& buffer, const char* format, ...) {
  va_list args;
  va_start(args, format);
  FormatTextV(buffer, format, args);
  va_end(args);
}

}  // namespace corvane
