// transcript.cpp - transcript lines, their values and the masking of passwords.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/transcript/transcript.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

#include "simhost/query_text.h"

namespace corvane::runner {

namespace {

constexpr uint32_t kNoColor = 0xFF000000u;
constexpr uint32_t kResetPriceBits = 0x00800000u;

std::string LowerHex(std::string text) {
  for (size_t i = 0; i + 2 < text.size(); ++i) {
    if (text[i] != '%') continue;
    for (size_t j = i + 1; j <= i + 2; ++j) {
      if (text[j] >= 'A' && text[j] <= 'F') text[j] = static_cast<char>(text[j] - 'A' + 'a');
    }
    i += 2;
  }
  return text;
}

const char* KindName(sim::DrawingEventKind kind) {
  switch (kind) {
    case sim::DrawingEventKind::Added:
      return "added";
    case sim::DrawingEventKind::Changed:
      return "changed";
    case sim::DrawingEventKind::Deleted:
      return "deleted";
  }
  return "?";
}

}  // namespace

// ---- masking ----

std::string StudyPercentEncode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string encoded;
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    const bool plain = byte > 0x20 && byte < 0x7F && c != '&' && c != '#' && c != '+' && c != '%';
    if (plain) {
      encoded += c;
    } else {
      encoded += '%';
      encoded += kHex[byte >> 4];
      encoded += kHex[byte & 0x0F];
    }
  }
  return encoded;
}

Redactor::Redactor(std::vector<std::string> secrets) {
  for (std::string& secret : secrets) {
    if (secret.empty() || std::find(secrets_.begin(), secrets_.end(), secret) != secrets_.end()) {
      continue;
    }
    secrets_.push_back(std::move(secret));
  }
  for (const std::string& secret : secrets_) {
    for (std::string form :
         {secret, StudyPercentEncode(secret), LowerHex(StudyPercentEncode(secret))}) {
      if (std::find(forms_.begin(), forms_.end(), form) == forms_.end()) forms_.push_back(form);
    }
  }
  std::stable_sort(forms_.begin(), forms_.end(),
                   [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
}

bool Redactor::Masks(std::string_view text) const {
  return std::any_of(forms_.begin(), forms_.end(), [text](const std::string& form) {
    return text.find(form) != std::string_view::npos;
  });
}

std::string Redactor::Text(std::string_view text) const {
  if (!Masks(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool masked = false;
    for (const std::string& form : forms_) {
      if (text.compare(i, form.size(), form) == 0) {
        out += kPasswordMask;
        i += form.size();
        masked = true;
        break;
      }
    }
    if (!masked) out += text[i++];
  }
  return out;
}

std::string Redactor::Url(std::string_view url) const {
  std::string out(url);
  const size_t question = out.find('?');
  if (question != std::string::npos && !secrets_.empty()) {
    size_t end_of_query = out.find('#', question);
    if (end_of_query == std::string::npos) end_of_query = out.size();
    size_t start = question + 1;
    while (start <= end_of_query) {
      size_t stop = out.find('&', start);
      if (stop == std::string::npos || stop > end_of_query) stop = end_of_query;
      const std::string_view parameter(out.data() + start, stop - start);
      const size_t equals = parameter.find('=');
      if (equals != std::string_view::npos &&
          sim::PercentDecode(parameter.substr(0, equals)) == "pass") {
        const std::string value = sim::PercentDecode(parameter.substr(equals + 1));
        if (std::find(secrets_.begin(), secrets_.end(), value) != secrets_.end()) {
          const size_t value_start = start + equals + 1;
          const size_t value_length = stop - value_start;
          const size_t mask_length = std::strlen(kPasswordMask);
          out.replace(value_start, value_length, kPasswordMask);
          stop = value_start + mask_length;
          end_of_query = end_of_query - value_length + mask_length;
        }
      }
      start = stop + 1;
    }
  }
  return Text(out);
}

// ---- values ----

Json SessionSeconds(int64_t ms) {
  return Json(static_cast<double>(ms) / 1000.0);
}

Json PriceJson(float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0.0;
  const auto read = std::from_chars(buffer, written.ptr, widened);
  if (read.ec != std::errc()) return Json(static_cast<double>(value));  // inf or nan: null
  return Json(widened);
}

Json ColorJson(uint32_t color) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (color == kNoColor) return Json(nullptr);
  if ((color & 0xFF000000u) != 0) {
    std::string text = "0x";
    for (int shift = 28; shift >= 0; shift -= 4) text += kHex[(color >> shift) & 0xF];
    return Json(text);
  }
  const uint32_t red = color & 0xFF;
  const uint32_t green = (color >> 8) & 0xFF;
  const uint32_t blue = (color >> 16) & 0xFF;
  std::string text = "#";
  for (const uint32_t part : {red, green, blue}) {
    text += kHex[part >> 4];
    text += kHex[part & 0xF];
  }
  return Json(text);
}

Json ShapeJson(int32_t shape_kind) {
  switch (shape_kind) {
    case ShapeKindHorizontalLine:
      return Json("line");
    case ShapeKindText:
      return Json("text");
    case ShapeKindRectangle:
      return Json("rectangle");
    default:
      return Json(shape_kind);
  }
}

Json DrawingEventJson(const sim::DrawingEvent& event, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader) {
  return DrawingEventJson(sim::NoteOf(event), t_ms, call, redactor, trader);
}

Json DrawingEventJson(const sim::DrawingNote& event, int64_t t_ms, std::optional<int64_t> call,
                      const Redactor& redactor, std::string_view trader) {
  Json line;
  line["t"] = SessionSeconds(t_ms);
  line["type"] = "drawing";
  if (!trader.empty()) line["trader"] = std::string(trader);
  if (call.has_value()) line["call"] = *call;
  line["kind"] = KindName(event.kind);
  line["actor"] = event.actor == sim::Actor::Study ? "study" : "user";
  line["chart"] = event.chart;
  line["number"] = event.number;
  line["shape"] = ShapeJson(event.shape_kind);
  line["start_price"] = PriceJson(event.start_price);
  if (std::bit_cast<uint32_t>(event.end_price) != kResetPriceBits) {
    line["end_price"] = PriceJson(event.end_price);
  }
  if (event.start_time != 0.0) line["start_time"] = event.start_time;
  if (event.end_time != 0.0) line["end_time"] = event.end_time;
  line["main_color"] = ColorJson(event.main_color);
  if (event.second_color != kNoColor) line["second_color"] = ColorJson(event.second_color);
  line["hidden"] = event.hidden == 1;
  if (!event.text.empty()) line["text"] = redactor.Text(event.text);
  if (event.font_size != -1) line["font_size"] = event.font_size;
  return line;
}

// ---- drawing lines written straight into text ----

namespace {

// The double PriceJson writes for a price.
double PriceValue(float value) {
  char buffer[64];
  const auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double widened = 0.0;
  const auto read = std::from_chars(buffer, written.ptr, widened);
  return read.ec != std::errc() ? static_cast<double>(value) : widened;
}

// Writes into a room of a line buffer; Done keeps what was written.
class Writer {
 public:
  Writer(LineBuffer& out, size_t most) : out_(out), p_(out.Room(most)) {}
  void Done() { out_.Commit(p_); }

  template <size_t N>
  void Literal(const char (&text)[N]) {
    std::memcpy(p_, text, N - 1);
    p_ += N - 1;
  }
  void Text(std::string_view text) { p_ = CopyBytes(p_, text); }
  void Char(char c) { *p_++ = c; }
  void Integer(int64_t value) { p_ = std::to_chars(p_, p_ + kJsonNumberBytes, value).ptr; }
  // The value ColorJson gives.
  void Color(uint32_t color) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    if (color == kNoColor) {
      Literal("null");
      return;
    }
    *p_++ = '"';
    if ((color & 0xFF000000u) != 0) {
      *p_++ = '0';
      *p_++ = 'x';
      for (int shift = 28; shift >= 0; shift -= 4) *p_++ = kHex[(color >> shift) & 0xF];
    } else {
      *p_++ = '#';
      for (int shift = 0; shift <= 16; shift += 8) {
        *p_++ = kHex[(color >> (shift + 4)) & 0xF];
        *p_++ = kHex[(color >> shift) & 0xF];
      }
    }
    *p_++ = '"';
  }

 private:
  LineBuffer& out_;
  char* p_;
};

// A drawing line as a record holds it: its moment, call and trader, the drawing's members other
// than its text, and the sizes of the trader's name and the (masked) text that follow it.
struct DrawingFields {
  int64_t t_ms;
  int64_t call;
  uint32_t trader_size;
  uint32_t text_size;
  double start_time;
  double end_time;
  int32_t chart;
  int32_t number;
  int32_t shape_kind;
  int32_t font_size;
  float start_price;
  float end_price;
  uint32_t main_color;
  uint32_t second_color;
  int16_t hidden;
  uint8_t kind;
  uint8_t actor;
  bool has_call;
};

// The tags of the records: a line of text, a drawing line.
constexpr char kTextRecord = 'T';
constexpr char kDrawingRecord = 'D';

// The fields of a drawing line other than its start and its text take fewer bytes than this.
constexpr size_t kFixedFieldBytes = 512;

// The start of a drawing line, the same for every note of one moment, call and trader:
// {"t":..,"type":"drawing"[,"trader":..][,"call":..]
void AppendDrawingPrefix(LineBuffer& out, NumberTexts& numbers, int64_t t_ms,
                         std::optional<int64_t> call, std::string_view trader) {
  out.Append("{\"t\":");
  out.Append(numbers.Double(static_cast<double>(t_ms) / 1000.0));
  out.Append(",\"type\":\"drawing\"");
  if (!trader.empty()) {
    // A session of several traders: the name comes right after the type.
    out.Append(",\"trader\":");
    AppendJsonString(out, trader);
  }
  if (call.has_value()) {
    out.Append(",\"call\":");
    char* p = out.Room(kJsonNumberBytes);
    out.Commit(std::to_chars(p, p + kJsonNumberBytes, *call).ptr);
  }
}

// The line of a drawing after its start (AppendDrawingPrefix), with its line end; `text` is
// masked already.
void AppendDrawingLine(LineBuffer& out, std::string_view prefix, NumberTexts& numbers,
                       const DrawingFields& event, std::string_view text) {
  Writer w(out, kFixedFieldBytes + prefix.size());
  w.Text(prefix);
  switch (static_cast<sim::DrawingEventKind>(event.kind)) {
    case sim::DrawingEventKind::Added:
      w.Literal(",\"kind\":\"added\"");
      break;
    case sim::DrawingEventKind::Changed:
      w.Literal(",\"kind\":\"changed\"");
      break;
    case sim::DrawingEventKind::Deleted:
      w.Literal(",\"kind\":\"deleted\"");
      break;
  }
  if (static_cast<sim::Actor>(event.actor) == sim::Actor::Study) {
    w.Literal(",\"actor\":\"study\",\"chart\":");
  } else {
    w.Literal(",\"actor\":\"user\",\"chart\":");
  }
  w.Integer(event.chart);
  w.Literal(",\"number\":");
  w.Integer(event.number);
  switch (event.shape_kind) {
    case ShapeKindHorizontalLine:
      w.Literal(",\"shape\":\"line\"");
      break;
    case ShapeKindText:
      w.Literal(",\"shape\":\"text\"");
      break;
    case ShapeKindRectangle:
      w.Literal(",\"shape\":\"rectangle\"");
      break;
    default:
      w.Literal(",\"shape\":");
      w.Integer(event.shape_kind);
  }
  w.Literal(",\"start_price\":");
  w.Text(numbers.Price(event.start_price));
  if (std::bit_cast<uint32_t>(event.end_price) != kResetPriceBits) {
    w.Literal(",\"end_price\":");
    w.Text(numbers.Price(event.end_price));
  }
  if (event.start_time != 0.0) {
    w.Literal(",\"start_time\":");
    w.Text(numbers.Double(event.start_time));
  }
  if (event.end_time != 0.0) {
    w.Literal(",\"end_time\":");
    w.Text(numbers.Double(event.end_time));
  }
  w.Literal(",\"main_color\":");
  w.Color(event.main_color);
  if (event.second_color != kNoColor) {
    w.Literal(",\"second_color\":");
    w.Color(event.second_color);
  }
  if (event.hidden == 1) {
    w.Literal(",\"hidden\":true");
  } else {
    w.Literal(",\"hidden\":false");
  }
  if (!text.empty()) w.Literal(",\"text\":");
  w.Done();
  if (!text.empty()) AppendJsonString(out, text);
  Writer end(out, kJsonNumberBytes + 16);
  if (event.font_size != -1) {
    end.Literal(",\"font_size\":");
    end.Integer(event.font_size);
  }
  end.Literal("}\n");
  end.Done();
}

}  // namespace

std::string_view NumberTexts::Find(uint64_t key, bool price, double value) {
  // Fibonacci hashing of the bits picks the entry.
  const size_t index = static_cast<size_t>((key * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits)) |
                       (price ? kEntries : 0);
  Entry& entry = entries_[index];
  if (!entry.used || entry.key != key) {
    entry.used = true;
    entry.key = key;
    entry.length = static_cast<uint8_t>(WriteJsonDouble(entry.text, value) - entry.text);
  }
  return std::string_view(entry.text, entry.length);
}

std::string_view NumberTexts::Price(float value) {
  const uint32_t bits = std::bit_cast<uint32_t>(value);
  const size_t index = static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> (64 - kIndexBits));
  const Entry& entry = entries_[index | kEntries];
  if (entry.used && entry.key == bits) return std::string_view(entry.text, entry.length);
  return Find(bits, true, PriceValue(value));
}

std::string_view NumberTexts::Double(double value) {
  return Find(std::bit_cast<uint64_t>(value), false, value);
}

// ---- the transcript ----

std::string Transcript::Line(const Json& event) {
  return event.dump(-1, ' ', false, Json::error_handler_t::replace);
}

Transcript::~Transcript() {
  try {
    Flush();
  } catch (...) {
    // The owner flushes before it ends the transcript and hears of a failure then.
  }
  worker_.reset();
}

// A text record: the tag, the size of the line, the line. The size is written once the line is.
char* Transcript::BeginTextRecord(size_t room, size_t& start) {
  start = records_.size();
  char* p = records_.Room(1 + sizeof(uint32_t) + room);
  *p = kTextRecord;
  return p + 1 + sizeof(uint32_t);
}

void Transcript::EndTextRecord(size_t start) {
  const auto size = static_cast<uint32_t>(records_.size() - start - 1 - sizeof(uint32_t));
  records_.Overwrite(start + 1, &size, sizeof size);
  ++line_count_;
  RecordsAdded();
}

void Transcript::Add(const Json& event) {
  size_t start = 0;
  records_.Commit(BeginTextRecord(0, start));
  AppendJson(records_, event);
  records_.Append('\n');
  EndTextRecord(start);
}

void Transcript::AddLog(int64_t t_ms, std::string_view trader, int64_t call, bool show_log,
                        std::string_view text) {
  size_t start = 0;
  char* p = BeginTextRecord(32 + kJsonNumberBytes, start);
  p = CopyBytes(p, "{\"t\":");
  p = WriteJsonDouble(p, static_cast<double>(t_ms) / 1000.0);
  p = CopyBytes(p, ",\"type\":\"log\"");
  records_.Commit(p);
  if (!trader.empty()) {
    records_.Append(",\"trader\":");
    AppendJsonString(records_, trader);
  }
  p = records_.Room(32 + kJsonNumberBytes);
  p = CopyBytes(p, ",\"call\":");
  p = std::to_chars(p, p + kJsonNumberBytes, call).ptr;
  p = CopyBytes(p, show_log ? std::string_view(",\"show_log\":true,\"text\":")
                            : std::string_view(",\"show_log\":false,\"text\":"));
  records_.Commit(p);
  AppendJsonString(records_, text);
  records_.Append("}\n");
  EndTextRecord(start);
}

void Transcript::AddDrawing(const sim::DrawingNote& note, int64_t t_ms, std::optional<int64_t> call,
                            const Redactor& redactor, std::string_view trader) {
  AddDrawings(std::span<const sim::DrawingNote>(&note, 1), t_ms, call, redactor, trader);
}

void Transcript::AddDrawings(std::span<const sim::DrawingNote> notes, int64_t t_ms,
                             std::optional<int64_t> call, const Redactor& redactor,
                             std::string_view trader) {
  if (notes.empty()) return;
  std::string masked;
  for (const sim::DrawingNote& note : notes) {
    std::string_view text = note.text;
    if (!text.empty() && redactor.Masks(text)) {
      masked = redactor.Text(text);
      text = masked;
    }
    DrawingFields fields{};
    fields.t_ms = t_ms;
    fields.call = call.value_or(0);
    fields.has_call = call.has_value();
    fields.trader_size = static_cast<uint32_t>(trader.size());
    fields.text_size = static_cast<uint32_t>(text.size());
    fields.kind = static_cast<uint8_t>(note.kind);
    fields.actor = static_cast<uint8_t>(note.actor);
    fields.chart = note.chart;
    fields.number = note.number;
    fields.shape_kind = note.shape_kind;
    fields.start_price = note.start_price;
    fields.end_price = note.end_price;
    fields.start_time = note.start_time;
    fields.end_time = note.end_time;
    fields.main_color = note.main_color;
    fields.second_color = note.second_color;
    fields.hidden = note.hidden;
    fields.font_size = note.font_size;
    char* p = records_.Room(1 + sizeof fields + trader.size() + text.size());
    *p++ = kDrawingRecord;
    std::memcpy(p, &fields, sizeof fields);
    p += sizeof fields;
    p = CopyBytes(p, trader);
    records_.Commit(CopyBytes(p, text));
    ++line_count_;
  }
  RecordsAdded();
}

void Transcript::RecordsAdded() {
  if (sink_ == nullptr) {
    Format(records_.view());
    records_.Clear();
    return;
  }
  if (records_.size() >= kBatchBytes) {
    if (worker_ == nullptr) {
      worker_ =
          std::make_unique<BufferWorker>([this](std::string_view records) { Format(records); });
    }
    worker_->Hand(records_.storage(), records_.size());
    records_.Clear();
    // The storage handed back (none the first time) holds a full batch and a record or two more.
    records_.Reserve(kBatchBytes + kBatchBytes / 8);
  }
}

void Transcript::FormatDrawing(std::string_view& records) {
  DrawingFields fields;
  std::memcpy(&fields, records.data(), sizeof fields);
  records.remove_prefix(sizeof fields);
  const std::string_view trader = records.substr(0, fields.trader_size);
  records.remove_prefix(fields.trader_size);
  const std::string_view text = records.substr(0, fields.text_size);
  records.remove_prefix(fields.text_size);
  const std::optional<int64_t> call =
      fields.has_call ? std::optional<int64_t>(fields.call) : std::nullopt;
  // The lines of one host routine share their moment, call and trader: their start is written
  // once.
  if (!prefix_known_ || fields.t_ms != prefix_t_ms_ || call != prefix_call_ ||
      trader != prefix_trader_) {
    prefix_.Clear();
    AppendDrawingPrefix(prefix_, numbers_, fields.t_ms, call, trader);
    prefix_t_ms_ = fields.t_ms;
    prefix_call_ = call;
    prefix_trader_.assign(trader);
    prefix_known_ = true;
  }
  AppendDrawingLine(out_, prefix_.view(), numbers_, fields, text);
}

void Transcript::Format(std::string_view records) {
  while (!records.empty()) {
    const char tag = records.front();
    records.remove_prefix(1);
    if (tag == kTextRecord) {
      uint32_t size = 0;
      std::memcpy(&size, records.data(), sizeof size);
      records.remove_prefix(sizeof size);
      out_.Append(records.substr(0, size));
      records.remove_prefix(size);
    } else {
      FormatDrawing(records);
    }
    if (sink_ == nullptr) {
      // Kept without its line end.
      lines_.emplace_back(out_.view().substr(0, out_.size() - 1));
      out_.Clear();
    } else if (out_.size() >= kBufferBytes) {
      sink_->write(out_.view().data(), static_cast<std::streamsize>(out_.size()));
      out_.Clear();
    }
  }
}

void Transcript::Flush() {
  if (sink_ == nullptr) return;
  if (worker_ != nullptr) worker_->Wait();
  Format(records_.view());
  records_.Clear();
  if (!out_.empty()) {
    sink_->write(out_.view().data(), static_cast<std::streamsize>(out_.size()));
    out_.Clear();
  }
  sink_->flush();
}

}  // namespace corvane::runner
