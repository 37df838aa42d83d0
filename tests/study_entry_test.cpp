// Tests of what the host sees of the study through its exports: the name and version, and the
// defaults call that writes the study's name, description and sixteen settings.
#include <gtest/gtest.h>

#include <cstring>

#include "support/study_fixture.h"

namespace corvane::testing {
namespace {

// Loads the study library and drives it through a simulated host, then compares what the host
// recorded with fixed expectations. The kExpected table holds the settings by index, and one test
// walks it against the host's records after a defaults call. The other tests build their own
// library and host, so no state passes between them; they cover name and version, leftover state,
// the password text and hosts with unusual settings arrays. Within a test the library is created
// before the host that uses its study, and the defaults call comes before the settings are read.
struct ExpectedSetting {
  const char* name;
  uint8_t tag;
  // Compared only for tags other than 26; the rows with tag 26 carry 0 here and their text is
  // checked separately.
  int32_t value;  // whole number, colour or yes/no
  // When false, the test still checks both limits and expects 0. "Copy Objects to Chart #" has a
  // real minimum of 0, so this flag, not the minimum, tells the cases apart.
  bool has_limits;
  int32_t minimum, maximum;
  const char* description;
};

// The sixteen settings in host order, as the user sees them in the host's settings dialog.
const ExpectedSetting kExpected[16] = {
    {"Zone Filter (%)", 11, 20, true, 5, 95,
     "Show only zones stronger than % value. For example: value [60] will display zones where "
     "60%+ of all traders put a line. Possible value: [5 - 95]."},
    {"Active Lines (per Side)", 11, 1, true, 1, 6,
     "The number of lines you can use to indicate your Buy / Sell levels. More lines set at the "
     "same price are equal to one line. Possible value: [1 - 6]."},
    {"Buy Line Color", 14, 0x64C800, false, 0, 0, "Color of your buy lines."},
    {"Sell Line Color", 14, 0x6400C8, false, 0, 0, "Color of your sell lines."},
    {"Copy Objects to Chart #", 11, 0, true, 0, 100,
     "Copy objects to another chart with number #. To disable this feature set value to [0]. "
     "Possible value: [0 - 100]."},
    {"Copy Lines to Chart", 5, 0, false, 0, 0, "Copy lines to another chart."},
    {"Copy Zones to Chart", 5, 0, false, 0, 0, "Copy zones to another chart."},
    {"Buy Zone Outline Color", 14, 0xFFFFFF, false, 0, 0, "Color of buy zone outline."},
    {"Buy Zone Fill Color", 14, 0x7FFF9F, false, 0, 0, "Color of buy zone."},
    {"Sell Zone Outline Color", 14, 0xFFFFFF, false, 0, 0, "Color of sell zone outline."},
    {"Sell Zone Fill Color", 14, 0x5B5BFF, false, 0, 0, "Color of sell zone."},
    {"Zone Description Color", 14, 0x000000, false, 0, 0, "Color of description text."},
    {"Zone Description Size", 11, 10, false, 0, 0, "Size of description text in pixels."},
    {"Zone Description Price", 5, 0, false, 0, 0, "Show zone price in description."},
    {"User Password", 26, 0, false, 0, 0,
     "Insert your indicator password and save the chartbook to store the password."},
    {"Study Version", 26, 0, false, 0, 0, "Version of indicator."},
};

TEST(StudyEntry, NameAndVersionBeforeAndAfterCalls) {
  sim::StudyLibrary library(StudyLibraryPath());
  EXPECT_EQ(library.Name(), "Corvane Zones");
  EXPECT_EQ(library.Version(), 1718);
  {
    // The inner scope destroys the host after its last call, so the name and version are read
    // again with the library loaded but no host left.
    sim::SimHost host(library.study());
    host.DefaultsCall();
    host.SetNow(kSessionStart);
    host.UpdateCall();
    host.LastCall();
  }
  EXPECT_EQ(library.Name(), "Corvane Zones");
  EXPECT_EQ(library.Version(), 1718);
}

TEST(StudyEntry, DefaultsCallWritesEverySettingInIndexOrder) {
  sim::StudyLibrary library(StudyLibraryPath());
  sim::SimHostOptions options;
  sim::SimHost host(library.study(), options);
  host.SetStudyText("");
  host.DefaultsCall();

  EXPECT_EQ(host.StudyName(), "Corvane Zones");
  EXPECT_EQ(host.StudyDescription(), "Dynamic zone indicator.");
  EXPECT_EQ(host.context().HostSettingA, 0);
  EXPECT_EQ(host.context().HostSettingB, 1);
  EXPECT_EQ(host.context().HostSettingC, 0);

  // Must be an ASSERT: the loop indexes the description log up to 15, and a shorter log would be
  // read past its end.
  ASSERT_EQ(host.description_log().size(), 16u);
  for (int32_t i = 0; i < 16; ++i) {
    const ExpectedSetting& e = kExpected[i];
    SCOPED_TRACE(e.name);
    const StudyInput& input = host.Setting(i);
    EXPECT_EQ(host.SettingName(i), e.name);
    EXPECT_EQ(input.InputType, e.tag);
    EXPECT_EQ(host.description_log()[i].setting, i) << "descriptions come in index order";
    EXPECT_EQ(host.description_log()[i].text, e.description);
    // Settings 14 and 15 hold text rather than a number, so their content is checked after the
    // loop.
    if (e.tag != 26) {
      EXPECT_EQ(input.InputValue.Integer, e.value);
    }
    if (e.has_limits) {
      EXPECT_EQ(input.InputMinimum.Integer, e.minimum);
      EXPECT_EQ(input.InputMaximum.Integer, e.maximum);
    } else {
      EXPECT_EQ(input.InputMinimum.Integer, 0) << "no limit is written";
      EXPECT_EQ(input.InputMaximum.Integer, 0) << "no limit is written";
    }
  }
  EXPECT_EQ(host.SettingText(15), "A003 (23.4.2018)");
  // The text is marked as owned even though reading it back yields nothing.
  EXPECT_EQ(host.Setting(14).InputValue.Text.Owned, 1);
  EXPECT_EQ(host.SettingText(14), std::nullopt) << "an empty text area gives no password text";
}

TEST(StudyEntry, DefaultsCallTouchesNoPersistentSlotAndNoDrawing) {
  sim::StudyLibrary library(StudyLibraryPath());
  sim::SimHost host(library.study());
  host.SetNow(kSessionStart);
  host.DefaultsCall();
  // The second call shows that repeating the defaults leaves no state behind either.
  host.DefaultsCall();
  EXPECT_TRUE(host.persistent_ints().empty());
  EXPECT_TRUE(host.persistent_doubles().empty());
  EXPECT_TRUE(host.persistent_pointers().empty());
  EXPECT_TRUE(host.Drawings(host.chart_number()).empty());
  EXPECT_TRUE(host.log().empty());
}

TEST(StudyEntry, PasswordStartsFromTheTextAreaAndIsMirroredBack) {
  sim::StudyLibrary library(StudyLibraryPath());
  sim::SimHost host(library.study());
  // Set before the defaults call, which copies the text area into setting 14.
  host.SetStudyText("kept from the chartbook");
  host.DefaultsCall();
  EXPECT_EQ(host.SettingText(14), "kept from the chartbook");

  // With the setting's text removed, the next update writes "Unset" to the text area instead of
  // keeping the earlier text.
  host.ChangeSettingText(14, std::nullopt);
  host.SetNow(kSessionStart);
  host.UpdateCall();
  EXPECT_EQ(host.StudyText(), "Unset");

  // The edit reaches the text area through the following update call, so the check comes after it.
  host.ChangeSettingText(14, "typed by the user");
  host.AdvanceSeconds(1);
  host.UpdateCall();
  EXPECT_EQ(host.StudyText(), "typed by the user");
  host.LastCall();
}

TEST(StudyEntry, HostsWithFewOrNoSettingsOrWithoutDescriptions) {
  sim::StudyLibrary library(StudyLibraryPath());
  {
    sim::SimHostOptions ten;
    // Valid indexes are 0 to 9. Setting 9 first receives its own values, then those meant for 10
    // to 15, so the last write, index 15, remains. Setting 8 keeps its own name.
    ten.setting_count = 10;
    sim::SimHost host(library.study(), ten);
    host.DefaultsCall();
    EXPECT_EQ(host.SettingName(9), "Study Version") << "indexes 10 to 15 all reach setting 9";
    EXPECT_EQ(host.SettingName(8), "Buy Zone Fill Color");
  }
  {
    sim::SimHostOptions none;
    // With no settings at all, each write lands in the spare record, which ends with the tag of
    // the last setting written, 26.
    none.setting_count = 0;
    sim::SimHost host(library.study(), none);
    host.DefaultsCall();
    EXPECT_EQ(host.setting_count(), 0);
    EXPECT_EQ(host.SpareSetting().InputType, 26) << "the spare record took every setting";
  }
  {
    sim::SimHostOptions lazy;
    lazy.settings_array = sim::SettingsArray::FilledOnRequest;
    // Names must still arrive when descriptions are not recorded, hence the check of setting 0
    // beside the empty log.
    lazy.record_descriptions = false;
    sim::SimHost host(library.study(), lazy);
    host.DefaultsCall();
    EXPECT_GE(host.settings_fill_count(), 1);
    EXPECT_EQ(host.SettingName(0), "Zone Filter (%)");
    EXPECT_TRUE(host.description_log().empty());
  }
}

}  // namespace
}  // namespace corvane::testing
