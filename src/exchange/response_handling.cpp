// response_handling.cpp - the three-tick answer state machine, the splitting of answers into
// records and fields, and the two answer handlers.
#include "exchange/response_handling.h"

#include <cstring>

#include "exchange/exchange_cycle.h"
#include "host/number_reader.h"
#include "host/text_buffer.h"
#include "lines/copy_chart.h"

namespace corvane {
namespace {

constexpr const char* kNoAnswer = "Server Response NOK";
constexpr const char* kUserNotFound = "User not found. Please enter your password.";
constexpr const char* kNotSupported = "Indicator not supported. Please get a new version.";
constexpr const char* kAnswerCut =
    "Server response longer than 2047 characters: the record cut at the bound was dropped.";

// Splits a text in place into maximal runs that hold no `separator`. Separators in a row count as
// one and separators at the start or end are skipped, so there are no empty pieces.
class Splitter {
 public:
  Splitter(char* text, char separator) : next_(text), separator_(separator) {}

  // The next piece, or null when there is none.
  char* Next() {
    while (*next_ == separator_) ++next_;
    if (*next_ == '\0') return nullptr;
    char* piece = next_;
    while (*next_ != '\0' && *next_ != separator_) ++next_;
    if (*next_ == separator_) *next_++ = '\0';
    return piece;
  }

 private:
  char* next_;
  char separator_;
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
  if (answer[DataBuffer::kMaxLength] != ':') {
    while (end > 0 && kept[end - 1] != ':') --end;
    data.Truncate(end);
  }
  bool dropped = false;
  for (const char* rest = answer + end; *rest != '\0' && !dropped; ++rest) dropped = *rest != ':';
  if (dropped) call.Log(kAnswerCut, 0);
}

}  // namespace

ZoneBand ParseZoneRecord(char* record) {
  ZoneBand zone;
  Splitter fields(record, '^');
  int32_t position = 0;
  for (char* field = fields.Next(); field != nullptr && position <= 6; field = fields.Next()) {
    switch (position) {
      case 0:
        zone.Side = field;
        break;
      case 1:
        zone.FirstPrice = ReadDecimal(field);
        break;
      case 2:
        zone.SecondPrice = ReadDecimal(field);
        break;
      case 4:
        zone.Count = ReadWholeNumber(field);
        break;
      case 5:
        zone.Total = ReadWholeNumber(field);
        break;
      case 6:
        zone.Percent = ReadWholeNumber(field);
        break;
      default:
        break;
    }
    ++position;
  }
  return zone;
}

void HandleZoneDataResponse(const StudyCall& call, DataBuffer& data) {
  ClearZones(call);
  {
    ScopedText line;
    FormatText(line.buffer(), "ZONE DATA RESPONSE: %s", data.text());
    call.Log(line.text(), 0);
  }
  Splitter records(data.chars(), ':');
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
  Splitter records(data.chars(), ':');
  for (char* record = records.Next(); record != nullptr; record = records.Next()) {
    Splitter fields(record, '^');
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
  if (std::strcmp(answer, "NF") == 0) {
    call.Log(kUserNotFound, 1);
    return;
  }
  if (std::strcmp(answer, "NS") == 0) {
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
