// heap_text.h - text blocks on the process heap, as the stand-in host hands them across the
// boundary and takes them back.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// Every block here comes from corvane::heap::Allocate and goes back through corvane::heap::Free,
// so that the study may free what the host hands it and the other way round.
#ifndef CORVANE_SIMHOST_HEAP_TEXT_H
#define CORVANE_SIMHOST_HEAP_TEXT_H

#include <string>
#include <string_view>

#include "host/study_context.h"

namespace corvane::sim {

// The host's own empty text: the EmptyText of every TextBuffer the host makes. Never freed.
extern const char kHostEmptyText[1];

// An empty TextBuffer on the host's empty text, owning nothing.
TextBuffer MakeHostTextBuffer();

// A zero-terminated copy of `text` in a fresh process-heap block, or null when the heap gives
// no block.
char* CopyToHeap(std::string_view text);

// Frees a process-heap block: one CopyToHeap gave, or one the study placed; null is ignored.
void FreeHeapBlock(const char* block);

// Frees the buffer's block when it owns one (Owned set, Chars not null) and leaves the buffer
// empty: Chars on its EmptyText (the host's empty text when EmptyText is null), Owned 0.
void FreeOwnedText(TextBuffer& buffer);

// Frees what the buffer owns, then gives it a fresh process-heap copy of `text` with Owned 1 and
// Changed 1, keeping its EmptyText. When the heap gives no block the buffer is left empty with
// Owned 0.
void PlaceHeapText(TextBuffer& buffer, std::string_view text);

// The buffer's text; "" when Chars is null.
std::string TextOfBuffer(const TextBuffer& buffer);

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_HEAP_TEXT_H
