// scenario_traders.cpp - reading the traders of a scenario ([[traders]]), each over what the
// top-level tables give every trader, and a password given as it is, by an environment variable
// or in a file, for a trader or for the one trader of a scenario without [[traders]].
//
// Part of the session runner; changed by whoever maintains it. The schema is documented in
// runner/README.md; keep the two in step.
#include <cstdlib>
#include <set>

#include "runner/scenario/scenario_tables.h"

namespace corvane::runner {

namespace {

// The ranges are compared by hand, so the accepted set is plain ASCII whatever the locale. An
// empty name and one longer than kMaxTraderNameLength are refused as well.
bool IsTraderName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxTraderNameLength &&
         std::all_of(name.begin(), name.end(), [](char c) {
           return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                  c == '.' || c == '_' || c == '-';
         });
}

// Letters, digits and '_' pass, but not a digit in front: A_1 is accepted, 1A and A-1 are not.
// ReadPassword asks this before it calls getenv, so a mistyped name gets its own message instead
// of "is not set".
bool IsVariableName(std::string_view name) {
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
  });
}

}  // namespace

// A password: given as it is, taken from an environment variable, or read from the first line of
// a file (relative to the scenario's folder). No message shows its value.
void ReadPassword(const Reader& r, const toml::table& table, const std::string& prefix,
                  std::vector<SettingValue>& settings) {
  // With an empty prefix the messages say "password_env"; with the prefix "traders[0]" they say
  // "traders[0].password_env".
  const std::string head = prefix.empty() ? "" : prefix + ".";
  const toml::node* given = nullptr;
  std::string key;
  // Finds which of the three keys is present. A second one fails, and the one reported is the
  // later in this list, not the later in the file.
  for (const char* name : {"password", "password_env", "password_file"}) {
    const toml::node* node = table.get(name);
    if (node == nullptr) continue;
    if (given != nullptr) {
      r.Fail(*node, head + name,
             "give one of " + head + "password, password_env and password_file");
    }
    given = node;
    key = name;
  }
  // Without any of the keys the settings keep the password they may already hold, for instance one
  // inherited from the top-level settings.
  if (given == nullptr) return;
  const std::string field = head + key;
  std::string password;
  if (key == "password") {
    password = r.String(*given, field);
  } else if (key == "password_env") {
    const std::string variable = r.String(*given, field);
    if (!IsVariableName(variable)) {
      r.Fail(*given, field, "\"" + variable + "\" is not the name of an environment variable");
    }
    // getenv gives null for a variable that is not set and a pointer to an empty text for one set
    // to nothing. The two cases get messages of their own.
    const char* value = std::getenv(variable.c_str());
    if (value == nullptr) {
      r.Fail(*given, field, "the environment variable " + variable + " is not set");
    }
    if (*value == '\0') {
      r.Fail(*given, field,
             "the environment variable " + variable + " is set but empty: it holds no password");
    }
    password = value;
  } else {
    const std::string name = r.String(*given, field);
    std::string text = r.LoadText(*given, field, name);
    // Without a newline find gives npos, and substr then keeps the whole text. The '\r' of a
    // Windows line ending goes next, so "abc\r\nrest" becomes "abc". Spaces are kept as part of
    // the password.
    text = text.substr(0, text.find('\n'));
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.empty()) r.Fail(*given, field, "the file '" + name + "' holds no password");
    password = std::move(text);
  }
  // Looks just at the settings of this same table. A password that a trader inherited from the
  // top-level settings is no conflict; it is replaced further down.
  if (const toml::node* settings_node = table.get("settings")) {
    if (const toml::table* settings_table = settings_node->as_table();
        settings_table != nullptr && settings_table->contains("password")) {
      r.Fail(*settings_table->get("password"), head + "settings.password",
             std::string(prefix.empty() ? "the password" : "the trader's password") +
                 " is given by " + field + " already");
    }
  }
  // This check and the next come after the branches, so they hold for all three ways of giving a
  // password.
  if (password.size() < kMinimumPasswordLength) {
    r.Fail(*given, field,
           "a password has " + std::to_string(kMinimumPasswordLength) +
               " characters or more (the outputs mask it wherever it appears)");
  }
  if (password.find('\0') != std::string::npos) {
    r.Fail(*given, field, "a password cannot hold a zero character");
  }
  const SettingKey& password_key = *FindSettingKey("password");
  SettingValue value;
  value.key = &password_key;
  value.text = std::move(password);
  // Removing the old entry before adding the new one leaves exactly one password in the list. Keys
  // are compared by address, which works because the entries point to the same key object that
  // FindSettingKey returns.
  std::erase_if(settings, [&](const SettingValue& v) { return v.key == &password_key; });
  settings.push_back(std::move(value));
  // Puts the new entry in its place by index; Session::Run applies the settings to the host in the
  // order of this list.
  std::sort(settings.begin(), settings.end(), [](const SettingValue& a, const SettingValue& b) {
    return a.key->index < b.key->index;
  });
}

// The top-level chart, bars, settings and duration must already be in s, because they are the
// starting point of each trader. price_index_given tells whether the top level set the price index
// itself.
void ReadTraders(const Reader& r, const toml::table& doc, Scenario& s, bool price_index_given) {
  const toml::array& traders = r.Array(*doc.get("traders"), "traders");
  if (traders.empty() || traders.size() > kMaxTraders) {
    r.Fail(*doc.get("traders"), "traders",
           "a session has 1 to " + std::to_string(kMaxTraders) + " traders");
  }
  std::set<std::string> names;
  for (size_t i = 0; i < traders.size(); ++i) {
    const std::string prefix = "traders[" + std::to_string(i) + "]";
    const toml::table& table = r.Table(*traders.get(i), prefix);
    r.CheckKeys(table, prefix,
                {"name", "password", "password_env", "password_file", "chart", "charts", "settings",
                 "timeline"});
    // The trader starts as a copy of the top-level values, and its own tables are then read over
    // them.
    TraderSetup t;
    t.field = prefix;
    t.chart_number = s.chart_number;
    t.symbol = s.symbol;
    t.bars = s.bars;
    t.bars_source = s.bars_source;
    t.price_index = s.price_index;
    t.settings = s.settings;

    const toml::node* name = table.get("name");
    if (name == nullptr) {
      r.Fail(Reader::PlaceOfTable(table), prefix + ".name",
             "is missing (the trader's name, in transcript lines and picture names)");
    }
    t.name = r.String(*name, prefix + ".name");
    if (!IsTraderName(t.name)) {
      r.Fail(*name, prefix + ".name",
             "\"" + t.name + "\" is not a name of 1 to " + std::to_string(kMaxTraderNameLength) +
                 " letters, digits, '.', '_' and '-'");
    }
    // insert reports false for a name already taken. Names have to differ because the session's
    // last line uses them as keys; upper and lower case count as different.
    if (!names.insert(t.name).second) {
      r.Fail(*name, prefix + ".name", "there is a trader named " + t.name + " already");
    }

    // A fresh copy for each trader, so that what one trader's chart table gives does not carry
    // over to the next.
    bool given = price_index_given;
    const toml::node* chart = table.get("chart");
    if (chart != nullptr) {
      ReadChartKeys(r, r.Table(*chart, prefix + ".chart"), prefix + ".chart", t, given);
    }
    // Tested after the chart table has been read, so bars from either level are enough.
    if (t.bars_source.empty()) {
      r.Fail(chart != nullptr ? Reader::PlaceOf(*chart) : Reader::PlaceOfTable(table),
             prefix + ".chart.bars_file",
             "is missing (give the bars in " + prefix + ".chart, or in [chart] for every trader)");
    }
    // A trader's own list replaces the shared one entirely. It is read after the chart table
    // because the trader's chart number may have changed there.
    if (const toml::node* charts = table.get("charts")) {
      t.charts = ReadCharts(r, *charts, prefix + ".charts", t.chart_number, prefix + ".chart");
    } else {
      t.charts = s.charts;
      // A shared list can clash with a chart number the trader chose itself: with chart 2 in
      // [[charts]], a trader whose own chart is number 2 is refused here.
      for (const OpenChartSetup& open : t.charts) {
        if (open.number == t.chart_number) {
          r.Fail(chart != nullptr ? Reader::PlaceOf(*chart) : Reader::PlaceOfTable(table),
                 prefix + ".chart.number",
                 "chart " + std::to_string(open.number) +
                     " is one of the open charts of [[charts]]; give the trader charts of its "
                     "own");
        }
      }
    }
    if (const toml::node* settings = table.get("settings")) {
      ReadSettingsKeys(r, r.Table(*settings, prefix + ".settings"), prefix + ".settings",
                       t.settings);
    }
    // Comes after the settings, so that a password given by one of the trader's own keys replaces
    // the inherited one.
    ReadPassword(r, table, prefix, t.settings);
    if (const toml::node* timeline = table.get("timeline")) {
      // Passes the trader's chart number, not the scenario's, since a level line or a drawing
      // without a chart refers to this trader's chart.
      t.timeline = ReadTimeline(r, *timeline, prefix + ".timeline", s.duration_ms, t.chart_number);
    }
    s.traders.push_back(std::move(t));
  }
}

}  // namespace corvane::runner
