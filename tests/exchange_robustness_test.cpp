// A robustness sweep of the exchange: many pseudo-random answers (random bytes, mixtures of
// separators, digits, signs, points and exponents, records with huge numbers) and random fills
// and orders go through whole exchanges while random values are planted in the study's slots
// between calls. The sanitizers catch any access out of bounds or undefined behaviour; the
// sweep checks that no heap block of the study outlives a call and that the copy count the
// study writes stays within its table. Also: start indexes far below 0.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "support/exchange_session.h"
#include "support/heap_tracker.h"

namespace corvane::testing {
namespace {

constexpr int32_t kMin = std::numeric_limits<int32_t>::min();
constexpr int32_t kMax = std::numeric_limits<int32_t>::max();

class Sweep {
 public:
  explicit Sweep(uint32_t seed) : random_(seed) {}

  int32_t Between(int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random_);
  }
  bool OneIn(int32_t n) { return Between(1, n) == 1; }
  template <typename T>
  T Pick(const std::vector<T>& values) {
    return values[static_cast<size_t>(Between(0, static_cast<int32_t>(values.size()) - 1))];
  }

  std::string RandomBytes(int32_t max_length) {
    std::string text(static_cast<size_t>(Between(0, max_length)), ' ');
    for (char& c : text) c = static_cast<char>(Between(1, 255));
    return text;
  }

  std::string Number() {
    switch (Between(0, 9)) {
      case 0:
        return "99999999999999999999999999";
      case 1:
        return "-99999999999";
      case 2:
        return Pick<std::string>({"1e308", "1e309", "-1e999999", "1e-400", "4e38", "-3.5e38"});
      case 3:
        return Pick<std::string>({"-0", ".", "-", "+", "e5", "1e", "1e+", ".5", "5.", "--1"});
      case 4:
        return std::to_string(Between(kMin, kMax));
      case 5:
        return std::string(static_cast<size_t>(Between(1, 400)), '9');
      default:
        return std::to_string(Between(-200, 200)) + "." + std::to_string(Between(0, 99));
    }
  }

  std::string Answer() {
    switch (Between(0, 5)) {
      case 0:
        return RandomBytes(5000);
      case 1: {
        static const std::string alphabet = ":^0123456789+-.eEBSTX \t";
        std::string text(static_cast<size_t>(Between(0, 5000)), ' ');
        for (char& c : text) c = alphabet[static_cast<size_t>(Between(0, 22))];
        return text;
      }
      case 2:
      case 3: {
        std::string text;
        const int32_t records = Between(0, 300);
        for (int32_t r = 0; r < records && text.size() < 6000; ++r) {
          text += Pick<std::string>({"B", "S", "T", "X", "", "NF", "b"});
          const int32_t fields = Between(0, 9);
          for (int32_t f = 0; f < fields; ++f) {
            text += OneIn(8) ? "^^" : "^";
            if (!OneIn(10)) text += Number();
          }
          text += OneIn(8) ? "::" : ":";
        }
        return text;
      }
      case 4: {
        std::string text;
        const int32_t records = Between(0, 200);
        for (int32_t r = 0; r < records; ++r) {
          text +=
              "T^" + std::to_string(Between(-10, 200)) + "^" + std::to_string(Between(-2, 3)) + ":";
        }
        return text;
      }
      default:
        return Pick<std::string>({"NF", "NS", ":", "", "^", "NF ", "T^5^1", "B^1^2^0^1^1^99"});
    }
  }

  Reply AnyReply() {
    switch (Between(0, 9)) {
      case 0:
        return Reply::NoAnswer();
      case 1:
        return Reply::Refusal();
      case 2:
        return Reply::LateAnswer(Answer(), Between(0, 2));
      default:
        return Reply::Answer(Answer());
    }
  }

  double Double() {
    switch (Between(0, 7)) {
      case 0:
        return std::numeric_limits<double>::quiet_NaN();
      case 1:
        return OneIn(2) ? std::numeric_limits<double>::infinity()
                        : -std::numeric_limits<double>::infinity();
      case 2:
        return Pick<double>({1e300, -1e300, std::numeric_limits<double>::max(),
                             std::numeric_limits<double>::denorm_min(), -0.0, 4e38});
      default:
        return Between(-100000, 100000) / 100.0;
    }
  }

  DateTimeValue DateTime() {
    switch (Between(0, 5)) {
      case 0:
        return Double();
      case 1:
        return sim::MakeDateTime(2024, 3, 8);  // midnight: not reportable
      default:
        return sim::MakeDateTime(2024, Between(1, 12), Between(1, 28), Between(0, 23),
                                 Between(0, 59), Between(0, 59));
    }
  }

  FillRecord Fill() {
    FillRecord fill{};
    fill.DateTime = DateTime();
    fill.SecondDateTime = OneIn(3) ? fill.DateTime : DateTime();
    fill.Integer1 = Between(kMin, kMax);
    fill.Integer2 = Between(-5, 5);
    fill.Integer3 = Between(kMin, kMax);
    fill.Number1 = Double();
    fill.Number2 = Double();
    fill.Number3 = Double();
    return fill;
  }

  sim::Order Order(DateTimeValue near) {
    sim::Order order;
    order.text1 = RandomBytes(OneIn(4) ? 400 : 20);
    order.text2 = RandomBytes(OneIn(4) ? 400 : 20);
    order.integer1 = Between(kMin, kMax);
    order.date_time = OneIn(2) ? near + Between(-2, 2) * 0.3 * kSecond : DateTime();
    return order;
  }

  int32_t SlotValue(const std::vector<int32_t>& special) {
    return OneIn(4) ? Between(kMin, kMax) : Pick(special);
  }

  // Plants random values into some of the slots the exchange and the copy registry read.
  void PlantSlots(sim::SimHost& host) {
    if (OneIn(3)) host.PersistentInt(kRequestStateSlot) = SlotValue({-5, 0, 1, 2, 3, kMin, kMax});
    if (OneIn(3)) host.PersistentInt(kRequestKindSlot) = SlotValue({-1, 0, 1, 2, 3, kMin, kMax});
    if (OneIn(3)) {
      host.PersistentInt(kRequestCounterSlot) = SlotValue({-3, -2, -1, 0, 1, 8, 9, 10, kMin, kMax});
    }
    if (OneIn(4)) {
      host.PersistentInt(kAppliedLineCountSlot) = SlotValue({-1, 0, 6, 7, 100, kMin, kMax});
    }
    if (OneIn(3)) {
      host.PersistentInt(kCopyCountSlot) = SlotValue({-1, 0, 127, 128, 129, 1000, kMin, kMax});
    }
    if (OneIn(4)) {
      host.PersistentInt(kFillStartIndexSlot) =
          SlotValue({-200, -1, 0, 1, 5, 127, 128, 1000, kMin, kMax});
    }
    if (OneIn(4)) {
      host.PersistentInt(kOrderStartIndexSlot) = SlotValue({-200, -1, 0, 1, 3, 1000, kMin, kMax});
    }
  }

 private:
  std::mt19937 random_;
};

// After every call: no block of the study is left but its three tables, and the copy count it
// wrote lies within 0 .. 128 (a planted count the call did not touch may stay as it was).
void CheckAfterCall(ExchangeSession& study, const HeapTracker& heap, int32_t copy_count_before,
                    const std::string& where) {
  EXPECT_EQ(heap.LiveBlocks(), 3u) << where;
  const int32_t copy_count = study.Slot(kCopyCountSlot);
  if (copy_count != copy_count_before) {
    EXPECT_GE(copy_count, 0) << where;
    EXPECT_LE(copy_count, 128) << where;
  }
}

TEST(ExchangeRobustness, RandomAnswersAndPlantedSlotsThroughWholeExchanges) {
  Sweep sweep(20240308u);
  size_t zone_answers = 0;  // what the sweep reached, so that it cannot silently do nothing
  size_t trade_answers = 0;
  size_t trade_reports = 0;
  for (int session = 0; session < 40; ++session) {
    ExchangeSession study;
    study.host().OpenChart(3);
    study.host().ChangeSettingInteger(kCopyChart, 3);
    study.host().ChangeSettingYesNo(kCopyLines, true);
    study.host().ChangeSettingYesNo(kCopyZones, true);
    study.host().ChangeSettingInteger(kZoneFilter, sweep.Between(0, 60));
    study.host().ChangeSettingInteger(kActiveLines, sweep.Between(1, 6));
    study.host().SetPriceSeries({99.0f, 99.5f});
    study.host().SetPriceIndex(sweep.Between(-1, 5));
    if (sweep.OneIn(3)) study.host().SetSymbol(1, sweep.RandomBytes(3000));
    HeapTracker heap;  // installed after the defaults call and the host's setting texts
    study.Start();
    ASSERT_EQ(heap.LiveBlocks(), 3u) << "the three tables";
    for (int exchange = 0; exchange < 40; ++exchange) {
      const std::string where =
          "session " + std::to_string(session) + ", exchange " + std::to_string(exchange);
      if (sweep.OneIn(2)) {
        const FillRecord fill = sweep.Fill();
        study.host().AddFill(fill);
        if (sweep.OneIn(2)) study.host().AddOrder(sweep.Order(fill.DateTime));
      }
      if (sweep.OneIn(15)) study.host().ClearFills();
      if (sweep.OneIn(15)) study.host().ClearOrders();
      // One exchange: the due tick, the answer tick and the tick back to idle, with slots
      // planted now and then between them, and now and then a tick long after the last.
      study.service().Queue(sweep.AnyReply());
      study.host().PersistentDouble(kNextRequestTimeSlot) = study.host().now();
      const int ticks = sweep.OneIn(5) ? 4 : 3;
      for (int t = 0; t < ticks; ++t) {
        if (sweep.OneIn(5)) sweep.PlantSlots(study.host());
        const int32_t copy_count = study.Slot(kCopyCountSlot);
        study.Tick(t == 3 ? 16.0 : 1.0);
        CheckAfterCall(study, heap, copy_count, where);
      }
    }
    for (const std::string& line : study.host().LogTexts()) {
      zone_answers += line.rfind("ZONE DATA RESPONSE: ", 0) == 0 ? 1 : 0;
      trade_answers += line.rfind("TRADE DATA RESPONSE: ", 0) == 0 ? 1 : 0;
      trade_reports += line.rfind(":T^", 0) == 0 ? 1 : 0;
    }
    study.host().LastCall();
    EXPECT_EQ(heap.LiveBlocks(), 0u) << "session " << session;
    EXPECT_TRUE(study.host().routine_faults().empty());
  }
  EXPECT_GT(zone_answers, 100u);
  EXPECT_GT(trade_answers, 20u);
  EXPECT_GT(trade_reports, 100u);
}

TEST(ExchangeRobustness, StartIndexesFarBelowZero) {
  struct Case {
    int32_t fill_start;
    int32_t order_start;
    const char* record;
  } cases[] = {
      {0, -5, "T^0^0^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^0^7^abc^def:"},
      {0, kMin, "T^0^0^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^0^7^abc^def:"},
      {-3, 0, "T^3^0^1^5^2^98.50^1.00^0.25^20240308140509^20240308140510^0^7^abc^def:"},
      {kMin, kMin, nullptr},  // every slot names a negative fill index
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("fill start " + std::to_string(c.fill_start) + ", order start " +
                 std::to_string(c.order_start));
    ExchangeSession study;
    study.Start();
    study.host().AddFill(FillValues{}.Record());
    study.host().AddOrder(OrderAt(FillValues{}.date_time));
    study.Tick();
    study.host().PersistentInt(kFillStartIndexSlot) = c.fill_start;
    study.host().PersistentInt(kOrderStartIndexSlot) = c.order_start;
    EXPECT_EQ(study.TradeReport(), c.record != nullptr ? ":" + std::string(c.record) : ":");
  }
}

}  // namespace
}  // namespace corvane::testing
