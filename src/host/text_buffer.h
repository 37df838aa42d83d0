// text_buffer.h - the operations on TextBuffer, the heap-backed text object that crosses the
// boundary in both directions.
//
// A buffer the study makes starts empty: Chars and EmptyText point at the library's one shared
// empty text, Owned and Changed are 0. A buffer owns its block only when Owned is set; only then
// does an operation free it. Lengths are capped at kMaxTextLength characters. A failed allocation
// leaves the buffer empty and writes no message.
#ifndef CORVANE_HOST_TEXT_BUFFER_H
#define CORVANE_HOST_TEXT_BUFFER_H

#include <cstdarg>
#include <cstdint>

#include "host/process_heap.h"
#include "host/study_context.h"

namespace corvane {

inline constexpr int32_t kMaxTextLength = 0x7FFFFFFE;

// The library's shared empty text: one zero byte that is never freed.
extern const char kSharedEmptyText[1];

// A buffer that starts empty, owning nothing.
inline TextBuffer MakeTextBuffer() {
  TextBuffer buffer;
  buffer.Chars = kSharedEmptyText;
  buffer.Owned = 0;
  buffer.Changed = 0;
  buffer.EmptyText = kSharedEmptyText;
  return buffer;
}

// The buffer holds a copy of `text`, or is emptied for null.
void AssignText(TextBuffer& buffer, const char* text);
// The buffer holds a copy of the first `count` characters of `text` (fewer when the text ends
// before); a null text leaves the buffer as it was.
void AssignTextCount(TextBuffer& buffer, const char* text, int32_t count);
// The buffer holds the formatted text (see text_format.h), whatever it held before; a format
// error or a failed allocation leaves it empty with Changed 0.
void FormatText(TextBuffer& buffer, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 2, 3)))
#endif
    ;
void FormatTextV(TextBuffer& buffer, const char* format, va_list args);
// The buffer holds the `length` characters of `text`, a text already formatted (on the stack),
// whatever it held before, in a block of exactly length + 1 bytes: what FormatText leaves for a
// format that gives that text. A failed allocation leaves it empty with Changed 0.
void PlaceFormattedText(TextBuffer& buffer, const char* text, int32_t length);
// Frees the buffer's block when it owns one and makes it empty.
inline void ReleaseText(TextBuffer& buffer) {
  if (buffer.Owned != 0 && buffer.Chars != nullptr) heap::Free(buffer.Chars);
  buffer.Chars = buffer.EmptyText != nullptr ? buffer.EmptyText : kSharedEmptyText;
  buffer.Owned = 0;
}

// The buffer's text; an empty text for a buffer whose Chars is null.
inline const char* TextOf(const TextBuffer& buffer) {
  return buffer.Chars != nullptr ? buffer.Chars : kSharedEmptyText;
}

// A TextBuffer that is released when it goes out of scope.
class ScopedText {
 public:
  ScopedText() : buffer_(MakeTextBuffer()) {}
  ~ScopedText() { ReleaseText(buffer_); }
  ScopedText(const ScopedText&) = delete;
  ScopedText& operator=(const ScopedText&) = delete;

  TextBuffer& buffer() { return buffer_; }
  const char* text() const { return TextOf(buffer_); }

 private:
  TextBuffer buffer_;
};

}  // namespace corvane

#endif  // CORVANE_HOST_TEXT_BUFFER_H
