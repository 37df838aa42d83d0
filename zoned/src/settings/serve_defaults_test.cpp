// serve_defaults_test.cpp - the defaults that the README's table of serve's options and the
// example configuration show are those of the table the code takes them from.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "settings/serve_defaults.h"

#include <gtest/gtest.h>
#include <toml++/toml.h>

#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>

namespace corvane::zoned {
namespace {

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::map<std::string, serve_defaults::ShownDefault> Table() {
  std::map<std::string, serve_defaults::ShownDefault> table;
  for (serve_defaults::ShownDefault& shown : serve_defaults::ShownDefaults()) {
    const std::string option(shown.option);
    table.emplace(option, std::move(shown));
  }
  return table;
}

// The README's table of serve's options: each option named in a row's first column, with the
// row's default (backquotes dropped). Rows without a default (a second form of an option above
// them) are left out.
std::map<std::string, std::string> ReadmeDefaults() {
  const std::string readme = ReadText(CZ_ZONED_README);
  const std::size_t head = readme.find("| Option | Default | Meaning |");
  EXPECT_NE(head, std::string::npos) << "the README has no table of serve's options";
  std::map<std::string, std::string> defaults;
  if (head == std::string::npos) return defaults;
  std::istringstream rows(readme.substr(head));
  std::string row;
  std::getline(rows, row);  // the head
  std::getline(rows, row);  // |---|
  const std::regex cells(R"(^\| ([^|]*) \| ([^|]*) \|)");
  const std::regex option(R"(`(--[a-z-]+))");
  while (std::getline(rows, row) && row.starts_with("|")) {
    std::smatch cell;
    if (!std::regex_search(row, cell, cells)) continue;
    std::string shown = cell[2];
    std::erase(shown, '`');
    if (shown.empty()) continue;
    const std::string first = cell[1];
    for (std::sregex_iterator at(first.begin(), first.end(), option), end; at != end; ++at) {
      defaults[(*at)[1]] = shown;
    }
  }
  return defaults;
}

TEST(ZonedServeDefaults, TheReadmeShowsTheDefaultsOfTheTable) {
  const std::map<std::string, std::string> readme = ReadmeDefaults();
  const std::map<std::string, serve_defaults::ShownDefault> table = Table();
  for (const auto& [option, shown] : table) {
    SCOPED_TRACE(option);
    const auto row = readme.find(option);
    ASSERT_NE(row, readme.end()) << "not in the README's table";
    EXPECT_EQ(row->second, shown.text);
  }
  for (const auto& [option, shown] : readme) {
    EXPECT_TRUE(table.contains(option)) << option << " is in the README but not in the table";
  }
}

// The example configuration shows each key with its default where it has one; `listen` is the
// address a deployment listens on (port 443), not the default's loopback port.
TEST(ZonedServeDefaults, TheExampleConfigurationShowsTheDefaultsOfTheTable) {
  const toml::table example = toml::parse_file(CZ_EXAMPLE_CONFIG);
  const std::map<std::string, serve_defaults::ShownDefault> table = Table();
  int checked = 0;
  for (const auto& [key, node] : example) {
    const std::string name(key.str());
    SCOPED_TRACE(name);
    const auto shown = table.find("--" + name);
    ASSERT_NE(shown, table.end()) << "not an option of the table";
    // The example's own values, each said in it: its address, and one address's bound for the
    // instances behind haproxy, which see every connection come from haproxy's address.
    if (!shown->second.is_value || name == "listen" || name == "max-connections-per-address") {
      continue;
    }
    std::string text;
    if (const auto* string = node.as_string()) text = string->get();
    if (const auto* integer = node.as_integer()) text = std::to_string(integer->get());
    EXPECT_EQ(text, shown->second.text);
    ++checked;
  }
  EXPECT_GE(checked, 10) << "the example shows the defaults of the zones and the limits";
}

}  // namespace
}  // namespace corvane::zoned
