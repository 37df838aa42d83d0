// response_handling.cpp - the three-tick answer state machine, the splitting of answers into
// records and fields, and the two answer handlers.
#include "exchange/response_handling.h"

#include <cstring>
#include <string_view>

#include "exchange/exchange_cycle.h"
#include "host/number_reader.h"
#include "host/text_buffer.h"
#include "lines/copy_chart.h"
#include "protocol/zone_protocol.h"

namespace corvane {
namespace {

constexpr const char* kNoAnswer = "Server Response NOK";
constexpr const char* kUserNotFound = "User not found. Please enter your password.";
constexpr const char* kNotSupported = "Indicator not supported. Please get a new version.";
constexpr const char* kAnswerCut =
    "Server response longer than 2047 characters: the record cut at the bound was dropped.";

// Ends the piece of `text` in place, where the separator behind it stood, and returns it.
char* EndInPlace(char* text, std::string_view piece) {
  char* const begin = text + (piece.data() - text);
  begin[piece.size()] = '\0';
  return begin;
}

// Splits a text of the buffer in place by the protocol's rule (protocol::Splitter: no empty
// pieces), each piece ended by a zero where its separator stood.
class InPlaceSplitter {
 public:
  InPlaceSplitter(char* text, char separator) : text_(text), pieces_(text, separator) {}

  // The next piece, or null when there is none.
  char* Next() {
    const std::string_view piece = pieces_.Next();
    return piece.empty() ? nullptr : EndInPlace(text_, piece);
  }

 private:
  char* text_;
  protocol::Splitter pieces_;
};

// Copies the answer into the buffer. An answer that does not fit keeps only the complete records
// that fit: the record the bound cuts is dropped, never acted on. The cut is logged only when a
// record was dropped: an answer whose only character past the bound is a record's final ':' (or
// a run of them) lost nothing.
void TakeAnswer(const StudyCall& call, const char* answer, DataBuffer& data) {
  const size_t measured = data.AssignBounded(answer);
  if (measured <= DataBuffer::kMaxLength) return;
  const char* kept = data.text();
  size_t end = data.length();
  if (answer[DataBuffer::kMaxLength] != protocol::kRecordSeparator) {
    while (end > 0 && kept[end - 1] != protocol::kRecordSeparator) --end;
    data.Truncate(end);
  }
  bool dropped = false;
  for (const char* rest = answer + end; *rest != '\0' && !dropped; ++rest) {
    dropped = *rest != protocol::kRecordSeparator;
  }
  if (dropped) call.Log(kAnswerCut, 0);
}

}  // namespace

ZoneBand ParseZoneRecord(char* record) {
  const protocol::ZoneRecordFields fields = protocol::SplitZoneRecord(record);
  // Each field ended in place, so that the numbers are read from the field alone and the side
  // is a text of its own; a field the record does not carry stays empty or 0.
  const auto field = [record](std::string_view text) -> const char* {
    return text.empty() ? nullptr : EndInPlace(record, text);
  };
  ZoneBand zone;
  if (const char* side = field(fields.side)) zone.Side = side;
  zone.FirstPrice = ReadDecimal(field(fields.first_price));
  zone.SecondPrice = ReadDecimal(field(fields.second_price));
  zone.Count = ReadWholeNumber(field(fields.count));
  zone.Total = ReadWholeNumber(field(fields.total));
  zone.Percent = ReadWholeNumber(field(fields.percent));
  return zone;
}

void HandleZoneDataResponse(const StudyCall& call, DataBuffer& data) {
  ClearZones(call);
  {
    ScopedText line;
    FormatText(line.buffer(), "ZONE DATA RESPONSE: %s", data.text());
    call.Log(line.text(), 0);
  }
  InPlaceSplitter records(data.chars(), protocol::kRecordSeparator);
  for (char* record = records.Next(); record != nullptr; record = records.Next()) {
    DrawZoneBand(call, ParseZoneRecord(record));
  }
  CopyLevelLines(call);
}

void HandleTradeDataResponse(const StudyCall& call, DataBuffer& data) {
  {
    ScopedText line;
    FormatText(line.buffer(), "TRADE DATA RESPONSE: %s", data.text());
    call.Log(line.text(), 0);
  }
  InPlaceSplitter records(data.chars(), protocol::kRecordSeparator);
  for (char* record = records.Next(); record != nullptr; record = records.Next()) {
    InPlaceSplitter fields(record, protocol::kFieldSeparator);
    const char* tag = fields.Next();
    const char* index_field = fields.Next();
    const char* status_field = fields.Next();
    const int32_t index = index_field != nullptr ? ReadWholeNumber(index_field) : 0;
    const int32_t status = status_field != nullptr ? ReadWholeNumber(status_field) : 0;
    if (tag == nullptr || std::strcmp(tag, "T") != 0 || status != 1) continue;
    // An index outside the table names no fill the study reported.
    if (index < 0 || index >= kTableEntries || call.state.fill_ack_flags == nullptr) continue;
    call.state.fill_ack_flags[index] = 1;
  }
}

void HandleResponse(const StudyCall& call, DataBuffer& data) {
  StudyContext& sc = call.sc;
  int32_t& state = *call.state.request_state;
  if (state == kRequestAnswered) {
    state = kRequestIdle;
    return;
  }
  if (state != kRequestOpen) return;
  const char* answer = sc.HttpResponseText(&sc);
  if (answer == nullptr || answer[0] == '\0') {
    call.Log(kNoAnswer, 0);
    state = kRequestIdle;
    return;
  }
  state = kRequestAnswered;
  TakeAnswer(call, answer, data);
  // The status codes are the whole answer, case-sensitive; "NF " or "nf" are data.
  if (std::string_view(answer) == protocol::kUserNotFoundAnswer) {
    call.Log(kUserNotFound, 1);
    return;
  }
  if (std::string_view(answer) == protocol::kNotSupportedAnswer) {
    call.Log(kNotSupported, 1);
    return;
  }
  switch (*call.state.request_kind) {
    case kZoneDataRequest:
      HandleZoneDataResponse(call, data);
      break;
    case kTradeDataRequest:
      HandleTradeDataResponse(call, data);
      break;
    default:
      break;
  }
}

}  // namespace corvane
