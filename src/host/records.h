// records.h - making, resetting and releasing the records the study hands to the host:
// DrawingRecord, OrderRecord and FillRecord.
#ifndef CORVANE_HOST_RECORDS_H
#define CORVANE_HOST_RECORDS_H

#include <cstdint>

#include "host/study_context.h"
#include "host/text_buffer.h"

namespace corvane {

inline constexpr uint32_t kNoColor = 0xFF000000u;
inline constexpr uint32_t kResetPriceBits = 0x00800000u;   // smallest positive normal float
inline constexpr uint32_t kLowestFloatBits = 0xFF7FFFFFu;  // most negative float

// Releases Text and FontFace and writes the reset value into every member.
void ResetDrawing(DrawingRecord& record);
// Releases both texts of the record.
void ReleaseDrawingTexts(DrawingRecord& record);

// A record with both texts empty, ready for ResetDrawing, which must run before the record is
// filled or read (its other members are not set before); released when it goes out of scope.
class ScopedDrawing {
 public:
  // Both texts empty and the date-times 0.0; the rest is written by the reset that runs right
  // before every fill or read (Reset, or ResetDrawing on record()), so a record that a tick does
  // not use is never reset.
  ScopedDrawing() {
    record_.Text = MakeTextBuffer();
    record_.FontFace = MakeTextBuffer();
    record_.StartDateTime = 0.0;
    record_.EndDateTime = 0.0;
  }
  ~ScopedDrawing() { ReleaseDrawingTexts(record_); }
  ScopedDrawing(const ScopedDrawing&) = delete;
  ScopedDrawing& operator=(const ScopedDrawing&) = delete;

  // Resets the record and gives it for filling or reading.
  DrawingRecord& Reset() {
    ResetDrawing(record_);
    return record_;
  }
  DrawingRecord& record() { return record_; }

 private:
  DrawingRecord record_;
};

// An order record as the study makes it before the host fills it.
OrderRecord MakeOrderRecord();
void ReleaseOrderRecord(OrderRecord& record);

}  // namespace corvane

#endif  // CORVANE_HOST_RECORDS_H
