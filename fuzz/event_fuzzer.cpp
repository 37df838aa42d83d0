// event_fuzzer.cpp - libFuzzer target: bytes decode to a sequence of host events around the
// study (update calls with small and large time steps, line drags, recolours and deletes, setting
// changes, charts opened and closed, fills and orders added and cleared, answers of any bytes
// arriving on time, late or never, refused starts, defaults calls, the last call and calls after
// it), on a host with all sixteen settings or with fewer.
//
// After every call of the study the session watch checks that no heap block of the study
// outlives the call, that every copy the study made is in its copy registry and that the level
// lines stand where the user put them; the sanitizers report any access outside the study's
// memory. One host of each kind serves every input: it is reset, not rebuilt.
//
// The byte format (every read past the end gives 0): byte 0 picks the host; then each event is
// one operation byte followed by its arguments, see Event().
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <string>

#include "fuzz/reused_session.h"

namespace {

using corvane::testing::PlannedTransport;
using corvane::testing::WatchedSession;

// Events per input. The time of an input grows with its events, and nearly every edge that 96
// events reach, 48 reach too (the corpus covered 1,797 edges cut at 48 against 1,816 at 96; 45 s
// of fuzzing from it reached 1,982 against 1,989 at 96), at twice the inputs per second.
constexpr int kMaxEvents = 48;

// The hosts: all sixteen settings, ten, five, none; a small text area; no text area and a
// settings array the host fills on request.
WatchedSession& SessionFor(uint8_t pick) {
  static corvane::fuzz::ReusedSession* sessions[6] = {};
  const size_t kind = pick % 6;
  if (sessions[kind] == nullptr) {
    corvane::sim::SimHostOptions options;
    switch (kind) {
      case 1:
        options.setting_count = 10;
        break;
      case 2:
        options.setting_count = 5;
        break;
      case 3:
        options.setting_count = 0;
        break;
      case 4:
        options.study_text_size = 6;
        break;
      case 5:
        options.study_text_size = 0;
        options.settings_array = corvane::sim::SettingsArray::FilledOnRequest;
        break;
      default:
        break;
    }
    sessions[kind] = new corvane::fuzz::ReusedSession(options);
  }
  return sessions[kind]->Next();
}

class Decoder {
 public:
  Decoder(const uint8_t* data, size_t size) : data_(data), size_(size) {}

  bool More() const { return at_ < size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int32_t Signed() { return static_cast<int8_t>(Byte()); }
  int32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = (w << 8) | Byte();
    return static_cast<int32_t>(w);
  }
  // A text of up to `max` bytes; its length comes first.
  std::string Text(size_t max) {
    size_t n = Byte();
    if (n == 255) n = 255 + 4 * static_cast<size_t>(Byte());  // long texts, up to about 1,300
    if (n > max) n = max;
    std::string text;
    for (size_t i = 0; i < n && More(); ++i) {
      const char c = static_cast<char>(Byte());
      text.push_back(c == '\0' ? '0' : c);
    }
    return text;
  }
  double Number() {
    switch (Byte() % 8) {
      case 0:
        return 1e250;
      case 1:
        return -1e250;
      case 2:
        return std::numeric_limits<double>::quiet_NaN();
      case 3:
        return std::numeric_limits<double>::infinity();
      case 4:
        return static_cast<double>(Word());
      default:
        return Signed() / 4.0 + 100.0;
    }
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

// An answer made from the answer grammar, so that the fuzzer reaches zones and acknowledgements
// quickly: zone records of both sides and T records with small numbers.
std::string GrammarAnswer(Decoder& in) {
  std::string text;
  const int records = in.Byte() % 8;
  for (int r = 0; r < records; ++r) {
    const uint8_t shape = in.Byte();
    if (shape % 3 == 0) {
      text += "T^" + std::to_string(in.Byte() % 140) + "^" + std::to_string(in.Byte() % 3) + ":";
    } else {
      const double low = 90.0 + in.Byte() / 8.0;
      text += (shape % 3 == 1 ? "B^" : "S^") + std::to_string(low) + "^" +
              std::to_string(low + in.Byte() / 16.0) + "^0^" + std::to_string(in.Byte() % 30) +
              "^20^" + std::to_string(in.Byte() % 101) + ":";
    }
  }
  return text;
}

PlannedTransport::Reply AnswerReply(Decoder& in) {
  PlannedTransport::Reply reply;
  const uint8_t how = in.Byte();
  switch (how % 5) {
    case 0:
      reply.kind = PlannedTransport::Kind::Never;
      return reply;
    case 1:
      reply.kind = PlannedTransport::Kind::Refuse;
      return reply;
    case 2:
      reply.kind = PlannedTransport::Kind::Late;
      reply.delay = 1 + in.Byte() % 4;
      break;
    default:
      reply.kind = PlannedTransport::Kind::Answer;
      break;
  }
  reply.text = (how / 5) % 2 == 0 ? GrammarAnswer(in) : in.Text(2100);
  return reply;
}

FillRecord FillFrom(Decoder& in, double now) {
  FillRecord fill{};
  fill.DateTime = now + in.Signed() / 86400.0;
  fill.SecondDateTime = in.Byte() % 4 == 0 ? 0.0 : now + in.Signed() / 86400.0;
  fill.Integer1 = in.Signed();
  fill.Integer2 = in.Byte() % 2 == 0 ? in.Word() : in.Signed();
  fill.Integer3 = in.Signed();
  fill.Number1 = in.Number();
  fill.Number2 = in.Number();
  fill.Number3 = in.Number();
  return fill;
}

void ChangeSetting(WatchedSession& session, Decoder& in) {
  corvane::sim::SimHost& host = session.host();
  if (host.setting_count() == 0) return;
  const int32_t index = in.Byte() % host.setting_count();
  switch (in.Byte() % 6) {
    case 0:
      host.ChangeSettingInteger(index, in.Signed());
      break;
    case 1:
      host.ChangeSettingInteger(index, in.Byte() % 8);  // line counts, small chart numbers
      break;
    case 2:
      host.ChangeSettingYesNo(index, in.Byte() % 2 == 1);
      break;
    case 3:
      host.ChangeSettingColor(index, static_cast<uint32_t>(in.Word()));
      break;
    case 4:
      host.ChangeSettingText(index, in.Text(300));
      break;
    default:
      host.ChangeSettingText(index, std::nullopt);
      break;
  }
}

int32_t LineNumber(WatchedSession& session, Decoder& in) {
  const uint8_t pick = in.Byte();
  return session.host().PersistentInt((pick % 2 == 0 ? 30 : 36) + (pick / 2) % 6);
}

// One event and the calls of the study it makes.
void Event(WatchedSession& session, Decoder& in) {
  corvane::sim::SimHost& host = session.host();
  const int32_t chart = host.chart_number();
  switch (in.Byte() % 16) {
    case 0:
    case 1:
    case 2:
      host.AdvanceSeconds(1.0 + in.Byte() % 3);
      session.Update();
      break;
    case 3: {
      const uint8_t step = in.Byte();
      host.AdvanceSeconds(step % 2 == 0 ? 0.25 : 17.0 * step);
      session.Update();
      break;
    }
    case 4: {
      const uint8_t pick = in.Byte();
      session.DragLine(pick % 2 == 0, (pick / 2) % 6, 80.0f + in.Byte() / 4.0f);
      break;
    }
    case 5: {
      const int32_t number = LineNumber(session, in);
      const uint32_t color = static_cast<uint32_t>(in.Word());
      if (host.FindDrawing(chart, number) != nullptr) host.UserRecolorDrawing(chart, number, color);
      break;
    }
    case 6: {
      const int32_t number = LineNumber(session, in);
      if (host.FindDrawing(chart, number) != nullptr) host.UserDeleteDrawing(chart, number);
      break;
    }
    case 7:
      ChangeSetting(session, in);
      break;
    case 8: {
      const int32_t other = 2 + in.Byte() % 4;
      if (in.Byte() % 2 == 0) {
        host.OpenChart(other, "XYZ");
      } else {
        host.CloseChart(other);
      }
      break;
    }
    case 9:
      host.AddFill(FillFrom(in, host.now()));
      break;
    case 10: {
      corvane::sim::Order order;
      order.date_time = host.now() + in.Signed() / 86400.0;
      order.integer1 = in.Signed();
      order.text1 = in.Text(1400);
      order.text2 = in.Text(1400);
      host.AddOrder(order);
      break;
    }
    case 11:
      switch (in.Byte() % 4) {
        case 0:
          host.ClearFills();
          break;
        case 1:
          host.ClearOrders();
          break;
        case 2:
          session.FailReads(in.Byte() % 8);
          break;
        default:
          for (int i = 0; i < 130; ++i) host.AddFill(FillFrom(in, host.now()));
          break;
      }
      break;
    case 12:
      session.transport().Plan(AnswerReply(in));
      break;
    case 13:
      session.transport().SetDefault(AnswerReply(in));
      break;
    case 14:
      session.Defaults();
      break;
    default:
      switch (in.Byte() % 4) {
        case 0:
          session.Last();
          host.AdvanceSeconds(1.0);
          session.Update();  // a call after the last one starts afresh
          break;
        case 1:
          host.SetPriceIndex(in.Signed());
          host.SetPriceSeries({99.0f, 100.0f, 101.0f});
          break;
        case 2:
          host.SetSymbol(chart, in.Text(2100));
          break;
        default:
          if (in.Byte() % 2 == 0) {
            host.SetChartbookText(std::nullopt);
          } else {
            host.SetHostTimeZone("CET-1CEST,M3.5.0,M10.5.0/3");
          }
          break;
      }
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Decoder in(data, size);
  WatchedSession& session = SessionFor(in.Byte());
  session.Defaults();
  for (int event = 0; event < kMaxEvents && in.More() && session.ok(); ++event) Event(session, in);
  if (session.ok()) session.Last();
  if (session.ok() && !session.NothingStray()) {
    std::fprintf(stderr, "event fuzzer: heap blocks live after the last call\n");
    std::abort();
  }
  if (!session.ok()) {
    std::fprintf(stderr, "event fuzzer: %s\n", session.violation().c_str());
    std::abort();
  }
  return 0;
}
