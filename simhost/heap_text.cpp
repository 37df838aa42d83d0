// heap_text.cpp - text blocks on the process heap for the stand-in host.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
#include "simhost/heap_text.h"

#include <cstring>

#include "host/process_heap.h"

namespace corvane::sim {

const char kHostEmptyText[1] = {'\0'};

namespace {

const char* EmptyOf(const TextBuffer& buffer) {
  return buffer.EmptyText != nullptr ? buffer.EmptyText : kHostEmptyText;
}

}  // namespace

TextBuffer MakeHostTextBuffer() {
  TextBuffer buffer;
  buffer.Chars = kHostEmptyText;
  buffer.Owned = 0;
  buffer.Changed = 0;
  buffer.EmptyText = kHostEmptyText;
  return buffer;
}

char* CopyToHeap(std::string_view text) {
  char* block = static_cast<char*>(heap::Allocate(text.size() + 1));
  if (block == nullptr) return nullptr;
  if (!text.empty()) std::memcpy(block, text.data(), text.size());
  block[text.size()] = '\0';
  return block;
}

void FreeHeapBlock(const char* block) {
  heap::Free(block);
}

void FreeOwnedText(TextBuffer& buffer) {
  if (buffer.Owned != 0 && buffer.Chars != nullptr) FreeHeapBlock(buffer.Chars);
  buffer.Chars = EmptyOf(buffer);
  buffer.Owned = 0;
}

void PlaceHeapText(TextBuffer& buffer, std::string_view text) {
  FreeOwnedText(buffer);
  buffer.Changed = 1;
  char* block = CopyToHeap(text);
  if (block == nullptr) return;
  buffer.Chars = block;
  buffer.Owned = 1;
}

std::string TextOfBuffer(const TextBuffer& buffer) {
  return buffer.Chars != nullptr ? std::string(buffer.Chars) : std::string();
}

}  // namespace corvane::sim
