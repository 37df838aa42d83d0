// bars_test.cpp - tests of the bar files with candles and volumes (the columns a header names,
// the checks of a bar), of reading a bar file from its path (a missing, unreadable or empty file
// named by its resolved path with the reason), and of make-bars' open, high, low and volume.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "runner/bars/bar_file.h"
#include "runner/bars/bar_walk.h"

namespace corvane::runner {
namespace {

namespace fs = std::filesystem;

// Each case holds one bar whose fields are then read back by name, so a value taken from the wrong
// column shows at once. In the shuffled case volume 7, close 2, low 1, high 3 and open 2.5 all
// differ for that reason.
TEST(RunnerBarColumns, TheHeaderNamesTheColumns) {
  struct Case {
    const char* name;
    std::string text;
    float price, open, high, low;  // NaN: not given
    double volume;
  };
  const float none = std::nanf("");
  const Case cases[] = {
      {"closes only", "date_time,price\n2024-03-01T00:00:00,100.25\n", 100.25f, none, none, none,
       std::nan("")},
      {"candles with volumes",
       "date_time,open,high,low,close,volume\n2024-03-01T00:00:00,100,101.5,99.25,100.75,1200\n",
       100.75f, 100.0f, 101.5f, 99.25f, 1200.0},
      {"any order, spaces, close for price",
       "date_time, volume ,close,low,high,open\n2024-03-01T00:00:00, 7 ,2,1,3,2.5\n", 2.0f, 2.5f,
       3.0f, 1.0f, 7.0},
      {"volumes without candles", "date_time,price,volume\n2024-03-01T00:00:00,5,0\n", 5.0f, none,
       none, none, 0.0},
      {"a candle without a body", "date_time,open,high,low,close\n2024-03-01T00:00:00,4,4,4,4\n",
       4.0f, 4.0f, 4.0f, 4.0f, std::nan("")},
  };
  // The expected value comes first: an expected NaN demands a NaN, which == could not confirm
  // since NaN equals nothing, not even itself. Any other expected value fails against a NaN.
  // Floats widen to double without change, so one lambda serves the candle fields and the volume.
  const auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<sim::Bar> bars = ReadBarFile(c.text, "bars.csv");
    // ASSERT rather than EXPECT: with no bar read, bars[0] below would be out of range.
    ASSERT_EQ(bars.size(), 1u);
    EXPECT_EQ(bars[0].date_time, sim::MakeDateTime(2024, 3, 1));
    // Exact equality works because the prices in the cases are whole numbers, halves or quarters,
    // which a float holds without rounding.
    EXPECT_EQ(bars[0].price, c.price);
    EXPECT_TRUE(same(bars[0].open, c.open)) << bars[0].open;
    EXPECT_TRUE(same(bars[0].high, c.high)) << bars[0].high;
    EXPECT_TRUE(same(bars[0].low, c.low)) << bars[0].low;
    EXPECT_TRUE(same(bars[0].volume, c.volume)) << bars[0].volume;
  }
}

TEST(RunnerBarColumns, MistakesNameTheLineAndTheColumn) {
  const std::string t = "2024-03-01T00:00:00";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"price,date_time\n",
       "bars.csv:1: the first line must be a header such as "
       "\"date_time,price\" or \"date_time,open,high,low,close,volume\""},
      {"date_time,price,bid\n",
       "bars.csv:1: the column \"bid\" is none of date_time, price (or close), open, high, low, "
       "volume"},
      {"date_time,price,close\n",
       "bars.csv:1: the column \"close\" is named twice (price and close are one column)"},
      {"date_time,volume,volume\n", "bars.csv:1: the column \"volume\" is named twice"},
      {"date_time,open,high,low,volume\n",
       "bars.csv:1: the header names no price (a column \"price\" or \"close\")"},
      {"date_time,open,high,close\n",
       "bars.csv:1: open, high and low come together: the header names two of them"},
      {"date_time,open,high,low,close,volume\n" + t + ",1,2,0.5,1.5\n",
       "bars.csv:2: a bar is six fields, \"date_time,open,high,low,close,volume\""},
      {"date_time,open,high,low,close\n" + t + ",1,1.25,0.5,1.5\n",
       "bars.csv:2: high: 1.25 is below the bar's open or close"},
      {"date_time,open,high,low,close\n" + t + ",1,2,1.25,1.5\n",
       "bars.csv:2: low: 1.25 is above the bar's open or close"},
      {"date_time,open,high,low,close\n" + t + ",x,2,0.5,1.5\n",
       "bars.csv:2: open: \"x\" is not a number"},
      {"date_time,price,volume\n" + t + ",1,-5\n",
       "bars.csv:2: volume: \"-5\" is not a volume of 0 or more"},
      {"date_time,close,volume\n" + t + ",,5\n", "bars.csv:2: close: \"\" is not a number"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      ReadBarFile(text, "bars.csv");
      // Reached when nothing was thrown. It records the failure without leaving the loop, so the
      // remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const BarFileError& error) {
      EXPECT_EQ(std::string(error.what()), message);
    }
  }
}

// Works on real files. Faults of a whole file are expected under the resolved path, a fault on a
// line under the display name handed to LoadBarFile.
TEST(RunnerBarColumns, AFileIsNamedByItsResolvedPathWithTheReason) {
  const fs::path folder = fs::path(::testing::TempDir()) / "corvane-bar-files";
  // Clears what an interrupted run may have left. An old locked.csv without permissions could not
  // be opened for writing below. A folder that does not exist is no error here.
  fs::remove_all(folder);
  fs::create_directories(folder / "sub");
  // Each of these streams is a temporary, closed at the end of its statement, so the text is in
  // the file before anything reads it.
  std::ofstream(folder / "header-only.csv") << "# made by hand\ndate_time,price\n";
  std::ofstream(folder / "empty.csv");
  std::ofstream(folder / "good.csv") << "date_time,price\n2024-03-01T00:00:00,1\n";
  std::ofstream(folder / "locked.csv") << "date_time,price\n2024-03-01T00:00:00,1\n";
  fs::permissions(folder / "locked.csv", fs::perms::none);
  // A privileged user can open the file in spite of its mode. This probe finds that out, and the
  // locked case then expects a good read of its one bar instead of "Permission denied".
  const bool root_reads_all = std::ifstream(folder / "locked.csv").good();
  // The normalising is done on the text of the path: "sub/../nowhere/x.csv" under the folder
  // becomes "nowhere/x.csv". The expected messages are built on this form, while some cases pass
  // the path with its ".." still in it.
  const std::string at = fs::absolute(folder).lexically_normal().string();
  struct Case {
    fs::path path;
    std::string message;  // "" good
  };
  const std::vector<Case> cases = {
      {folder / "good.csv", ""},
      {folder / "sub" / ".." / "good.csv", ""},
      {folder / "missing.csv", at + "/missing.csv: cannot be read: No such file or directory"},
      {folder / "sub" / ".." / "nowhere" / "x.csv",
       at + "/nowhere/x.csv: cannot be read: No such file or directory"},
      {folder / "sub", at + "/sub: is a folder, not a bar file"},
      {folder / "header-only.csv",
       at + "/header-only.csv: holds no bars, only a header (a chart needs one bar or more)"},
      {folder / "empty.csv",
       at + "/empty.csv: holds no bars and no header; the first line must be a header such as "
            "\"date_time,price\" or \"date_time,open,high,low,close,volume\""},
      {folder / "locked.csv",
       root_reads_all ? "" : at + "/locked.csv: cannot be read: Permission denied"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    // Differs from the resolved path on purpose: a message that used this name for a missing or
    // empty file would fail the comparison.
    const std::string display = "data/" + c.path.filename().string();
    try {
      const std::vector<sim::Bar> bars = LoadBarFile(c.path, display);
      // Reached when the file was read, so a case that expects an error fails here. In the other
      // direction, a good file that throws fails in the handler, where its expected message is "".
      EXPECT_EQ(c.message, "") << "read";
      EXPECT_EQ(bars.size(), 1u);
    } catch (const BarFileError& error) {
      EXPECT_EQ(std::string(error.what()), c.message);
    }
  }
  // A mistake on a line is named by the name the scenario gives.
  std::ofstream(folder / "bad.csv") << "date_time,price\n2024-03-01T00:00:00,1x\n";
  // "1x" starts with a digit but is refused, so the number has to fill its field.
  try {
    LoadBarFile(folder / "bad.csv", "data/bad.csv");
    ADD_FAILURE() << "no error";
  } catch (const BarFileError& error) {
    EXPECT_EQ(std::string(error.what()), "data/bad.csv:2: price: \"1x\" is not a number");
  }
  fs::permissions(folder / "locked.csv", fs::perms::owner_all);
  fs::remove_all(folder);
}

TEST(RunnerBarColumns, MadeBarsCarryCandlesAroundTheSameCloses) {
  BarWalk walk;
  walk.seed = 7;
  walk.count = 300;
  walk.max_move_ticks = 8;
  // Copied after the seed, count and largest move are set, so the two walks differ in ohlcv alone
  // and can be compared bar by bar.
  BarWalk candles = walk;
  candles.ohlcv = true;
  const std::string text = MakeBarFile(candles, "");
  // A search backwards from position 0 can match just at the start, which makes this a test of the
  // prefix.
  EXPECT_EQ(text.rfind("date_time,open,high,low,close,volume\n", 0), 0u);
  const std::vector<sim::Bar> plain = ReadBarFile(MakeBarFile(walk, ""), "plain.csv");
  const std::vector<sim::Bar> bars = ReadBarFile(text, "ohlcv.csv");  // checks high and low too
  // Equal sizes are needed before the loop, which indexes both vectors with the same i.
  ASSERT_EQ(bars.size(), plain.size());
  for (size_t i = 0; i < bars.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(bars[i].date_time, plain[i].date_time);
    EXPECT_EQ(bars[i].price, plain[i].price) << "the closes do not depend on the candles";
    // A bar opens at the close of the bar before it; the first has none before it and opens at its
    // own close.
    EXPECT_EQ(bars[i].open, i == 0 ? bars[i].price : bars[i - 1].price);
    // The wicks reach at most 4 * 0.25 = 1.0 beyond the body: with open 100 and close 100.5, the
    // high is at most 101.5 and the low at least 99. That they do not lie inside the body was
    // checked by ReadBarFile.
    EXPECT_LE(bars[i].high - std::max(bars[i].open, bars[i].price), 4 * 0.25f);
    EXPECT_LE(std::min(bars[i].open, bars[i].price) - bars[i].low, 4 * 0.25f);
    EXPECT_GT(bars[i].low, 0.0f);
    // A NaN fails this comparison, so a bar that lost its volume is caught too.
    EXPECT_GE(bars[i].volume, 500.0);
    EXPECT_EQ(bars[i].volume, std::floor(bars[i].volume));
  }
  EXPECT_EQ(MakeBarFile(candles, ""), text) << "the seed fixes the candles too";
}

}  // namespace
}  // namespace corvane::runner
