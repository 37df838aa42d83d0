// zone_request.cpp - building the zone data request's records.
//
// An instrument text holding ':' or '^' would change how the service splits the records; those
// characters are replaced before sending. The instrument text is cut so that the M and V records
// always fit the data text.
#include "exchange/zone_request.h"

#include <cstring>

#include "host/host_array.h"
#include "host/text_buffer.h"
#include "lines/level_lines.h"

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
    FormatText(record.buffer(),
               "B^%.2f:", static_cast<double>(ReadLevelLinePrice(call, Side::Buy, i)));
    AppendRecord(data, record.buffer());
    FormatText(record.buffer(),
               "S^%.2f:", static_cast<double>(ReadLevelLinePrice(call, Side::Sell, i)));
    AppendRecord(data, record.buffer());
  }
  if (sc.PriceIndex <= 0) {
    FormatText(record.buffer(), "P^:");
  } else {
    const float price = ElementAt<float>(sc.PriceSeries, sc.PriceIndex);
    FormatText(record.buffer(), "P^%.2f:", static_cast<double>(price));
  }
  AppendRecord(data, record.buffer());

  // Room for "M^" + text + ":" and the whole V record behind it.
  const size_t version_record = std::strlen("V^:") + std::strlen(kProtocolVersion);
  const size_t frame = std::strlen("M^:") + version_record;
  const size_t room = data.Room() > frame ? data.Room() - frame : 0;
  ScopedText instrument;
  InstrumentText(sc, room, instrument.buffer(), data);
  FormatText(record.buffer(), "M^%s:", instrument.text());
  AppendRecord(data, record.buffer());

  FormatText(record.buffer(), "V^%s:", kProtocolVersion);
  AppendRecord(data, record.buffer());
}

}  // namespace corvane
