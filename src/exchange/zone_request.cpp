// zone_request.cpp - building the zone data request's records.
//
// An instrument text holding ':' or '^' would change how the service splits the records; those
// characters are replaced before sending. The instrument text is cut so that the M and V records
// always fit the data text.
#include "exchange/zone_request.h"

#include <cstdarg>
#include <cstring>

#include "host/host_array.h"
#include "host/text_buffer.h"
#include "host/text_format.h"
#include "lines/level_lines.h"
#include "protocol/zone_protocol.h"

namespace corvane {
namespace {

// Appends a formatted record; one that could not be formatted (the heap had no room) leaves the
// data text unfinished.
void AppendRecord(DataBuffer& data, TextBuffer& record) {
  if (record.Changed == 0) {
    data.MarkUnfinished();
    return;
  }
  data.Append(TextOf(record));
}

// Appends a short record formatted on the stack; one longer than the stack buffer (no float and
// no version text makes one) goes through a text block.
#if defined(__GNUC__)
__attribute__((format(printf, 2, 3)))
#endif
void AppendShortRecord(DataBuffer& data, const char* format, ...) {
  char text[64];
  va_list args;
  va_start(args, format);
  va_list again;
  va_copy(again, args);
  const int32_t k = FormatV(text, sizeof text, format, args);
  if (k >= 0 && static_cast<size_t>(k) < sizeof text) {
    data.Append(text);
  } else {
    ScopedText record;
    FormatTextV(record.buffer(), format, again);
    AppendRecord(data, record.buffer());
  }
  va_end(again);
  va_end(args);
}

// The instrument text of the study's chart, cleaned of separators and cut to `room` characters.
// A copy that could not be made leaves the data text unfinished.
void InstrumentText(StudyContext& sc, size_t room, TextBuffer& out, DataBuffer& data) {
  ScopedText symbol;
  sc.ChartSymbolText(&sc, sc.ChartNumber, &symbol.buffer());
  const char* text = symbol.text();
  size_t n = 0;
  while (n < room && text[n] != '\0') ++n;
  AssignTextCount(out, text, static_cast<int32_t>(n));
  if (n > 0 && out.Owned == 0) data.MarkUnfinished();
  if (out.Owned != 0) ReplaceSeparators(const_cast<char*>(out.Chars));
}

}  // namespace

void AppendZoneRecords(const StudyCall& call, DataBuffer& data) {
  StudyContext& sc = call.sc;
  ScopedText record;
  for (int32_t i = 0; i < call.state.AppliedLineCount(); ++i) {
    AppendShortRecord(data, "B^%.2f:", static_cast<double>(ReadLevelLinePrice(call, Side::Buy, i)));
    AppendShortRecord(data,
                      "S^%.2f:", static_cast<double>(ReadLevelLinePrice(call, Side::Sell, i)));
  }
  if (sc.PriceIndex <= 0) {
    data.Append("P^:");
  } else {
    const float price = ElementAt<float>(sc.PriceSeries, sc.PriceIndex);
    AppendShortRecord(data, "P^%.2f:", static_cast<double>(price));
  }

  // Room for "M^" + text + ":" and the whole V record behind it.
  const size_t version_record = std::strlen("V^:") + protocol::kProtocolVersion.size();
  const size_t frame = std::strlen("M^:") + version_record;
  const size_t room = data.Room() > frame ? data.Room() - frame : 0;
  ScopedText instrument;
  InstrumentText(sc, room, instrument.buffer(), data);
  FormatText(record.buffer(), "M^%s:", instrument.text());
  AppendRecord(data, record.buffer());

  AppendShortRecord(data, "V^%s:", protocol::kProtocolVersion.data());
}

}  // namespace corvane
