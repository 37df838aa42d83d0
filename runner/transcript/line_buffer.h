// line_buffer.h - the bytes of transcript lines, written through a pointer into storage that is
// sized ahead and used again: no byte is zero-filled or checked one at a time per line.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_TRANSCRIPT_LINE_BUFFER_H
#define CORVANE_RUNNER_TRANSCRIPT_LINE_BUFFER_H

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

namespace corvane::runner {

// Copies `bytes` to `to` and gives the end of the copy; an empty view (whose data may be null)
// copies nothing.
inline char* CopyBytes(char* to, std::string_view bytes) {
  if (!bytes.empty()) std::memcpy(to, bytes.data(), bytes.size());
  return to + bytes.size();
}

class LineBuffer {
 public:
  // A place for `bytes` more bytes after those kept; Commit says where the written ones end.
  char* Room(size_t bytes) {
    if (storage_.size() - used_ < bytes) {
      storage_.resize(std::max({used_ + bytes, 2 * storage_.size(), size_t{4096}}));
    }
    return storage_.data() + used_;
  }
  // Keeps the bytes up to `end`, a pointer into the last Room.
  void Commit(const char* end) { used_ = static_cast<size_t>(end - storage_.data()); }
  void Append(std::string_view text) { Commit(CopyBytes(Room(text.size()), text)); }
  void Append(char c) {
    char* p = Room(1);
    *p = c;
    Commit(p + 1);
  }

  // Writes over kept bytes, from `offset` on.
  void Overwrite(size_t offset, const void* bytes, size_t count) {
    std::memcpy(storage_.data() + offset, bytes, count);
  }

  size_t size() const { return used_; }
  bool empty() const { return used_ == 0; }
  std::string_view view() const { return std::string_view(storage_.data(), used_); }
  void Clear() { used_ = 0; }
  // Makes sure the storage holds `bytes` without growing.
  void Reserve(size_t bytes) {
    if (storage_.size() < bytes) storage_.resize(bytes);
  }
  // The storage, for handing the bytes to a writer in exchange for storage written before
  // (BufferWriter::Write); the kept bytes are the first size() of it. Clear afterwards.
  std::string& storage() { return storage_; }

 private:
  std::string storage_;  // all of it usable; only the first used_ bytes are lines
  size_t used_ = 0;
};

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_TRANSCRIPT_LINE_BUFFER_H
