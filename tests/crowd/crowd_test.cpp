// crowd_test.cpp - the protocol through the real study: corvane-host runs the built study library
// for several traders in one session, each with a password of their own, against corvane-zoned
// serving HTTPS on 127.0.0.1 with a certificate made here for the study's service host. The
// zones answered for a known set of lines (the band method's cases), NF and NS, fills stored once
// and acknowledged, a restart of the service between a report and its repetition, and the crowd
// example with every trader's password kept out of every output.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "stores/sqlite_store.h"
#include "support.h"

namespace corvane::crowd {
namespace {

using Json = nlohmann::ordered_json;
using zoned::test::ChildProcess;
using zoned::test::ReadFile;
using zoned::test::RunCommand;
using zoned::test::TempDir;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  ASSERT_TRUE(out.good()) << path;
}

// A CA and a certificate it signed for the study's service host.
struct Certificates {
  std::string ca;
  std::string cert;
  std::string key;
};

Certificates MakeCertificates(const TempDir& dir) {
  const Certificates files{dir.File("ca.pem"), dir.File("service.pem"), dir.File("service.key")};
  const std::vector<std::string> new_key = {"-newkey", "ec", "-pkeyopt",
                                            "ec_paramgen_curve:prime256v1", "-nodes"};
  auto openssl = [](std::vector<std::string> args, const std::vector<std::string>& more) {
    args.insert(args.begin(), CZ_OPENSSL_COMMAND);
    args.insert(args.end(), more.begin(), more.end());
    std::string errors;
    if (RunCommand(args, nullptr, &errors) != 0) throw std::runtime_error("openssl: " + errors);
  };
  openssl({"req", "-x509", "-new", "-days", "2", "-subj", "/CN=Corvane test CA", "-addext",
           "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign",
           "-keyout", dir.File("ca.key"), "-out", files.ca},
          new_key);
  openssl({"req", "-new", "-subj", std::string("/CN=") + CZ_SERVICE_HOST, "-keyout", files.key,
           "-out", dir.File("service.csr")},
          new_key);
  std::ofstream(dir.File("service.ext"))
      << "basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
         "extendedKeyUsage=serverAuth\nsubjectAltName=DNS:"
      << CZ_SERVICE_HOST << "\n";
  openssl({"x509", "-req", "-in", dir.File("service.csr"), "-CA", files.ca, "-CAkey",
           dir.File("ca.key"), "-set_serial", "1", "-days", "2", "-extfile",
           dir.File("service.ext"), "-out", files.cert},
          {});
  return files;
}

// corvane-zoned serve on a free port of 127.0.0.1, on a database that outlives each run of it.
class Service {
 public:
  Service(const TempDir& dir, std::vector<std::string> options)
      : dir_(dir), certificates_(MakeCertificates(dir)), options_(std::move(options)) {}
  ~Service() { Stop(); }

  // Adds a user and gives its token; the token goes to a file only its owner reads, named
  // NAME.pass in the folder, for the scenario's password_file.
  std::string AddUser(const std::string& name) {
    std::string token;
    std::string errors;
    const int status =
        RunCommand({CZ_ZONED_BINARY, "user", "add", name, "--db", db()}, &token, &errors);
    EXPECT_EQ(status, 0) << errors;
    token = token.substr(0, token.find('\n'));
    const std::string file = dir_.File(name + ".pass");
    WriteFile(file, token + "\n");
    chmod(file.c_str(), 0600);
    tokens_.push_back(token);
    return token;
  }

  void Start() {
    const std::string port_file = dir_.File("zoned.port");
    std::filesystem::remove(port_file);
    std::vector<std::string> args = {CZ_ZONED_BINARY, "serve",
                                     "--db",          db(),
                                     "--cert",        certificates_.cert,
                                     "--key",         certificates_.key,
                                     "--listen",      "127.0.0.1:0",
                                     "--port-file",   port_file,
                                     "--rate-limit",  "0"};
    args.insert(args.end(), options_.begin(), options_.end());
    process_ = std::make_unique<ChildProcess>(args, dir_.File("zoned.out"), dir_.File("zoned.err"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::string text = ReadFile(port_file);
      if (!text.empty()) {
        port_ = std::stoi(text);
        return;
      }
      if (process_->Wait(std::chrono::milliseconds(20)).has_value()) break;
    }
    FAIL() << "corvane-zoned did not start: " << ReadFile(dir_.File("zoned.err"));
  }

  // SIGTERM, as an operator stops it; the exit status.
  int Stop() {
    if (process_ == nullptr) return 0;
    process_->Signal(SIGTERM);
    const std::optional<int> status = process_->Wait(std::chrono::seconds(20));
    process_.reset();
    return status.value_or(-1);
  }

  int port() const { return port_; }
  std::string db() const { return dir_.File("zones.db"); }
  const Certificates& certificates() const { return certificates_; }
  const std::vector<std::string>& tokens() const { return tokens_; }

 private:
  const TempDir& dir_;
  Certificates certificates_;
  std::vector<std::string> options_;
  std::unique_ptr<ChildProcess> process_;
  std::vector<std::string> tokens_;
  int port_ = 0;
};

// What a run of corvane-host left.
struct SessionRun {
  int status = -1;
  std::string out;  // the output folder
  std::string stdout_text;
  std::string stderr_text;
  std::vector<Json> events;

  std::vector<Json> Of(const std::string& type, const std::string& trader) const {
    std::vector<Json> found;
    for (const Json& event : events) {
      if (event.value("type", "") == type && event.value("trader", "") == trader) {
        found.push_back(event);
      }
    }
    return found;
  }
  std::vector<std::string> Answers(const std::string& trader) const {
    std::vector<std::string> texts;
    for (const Json& event : Of("answer", trader)) texts.push_back(event["text"]);
    return texts;
  }
  bool Logged(const std::string& trader, const std::string& text, bool shown) const {
    for (const Json& event : Of("log", trader)) {
      if (event["text"] == text && event["show_log"] == shown) return true;
    }
    return false;
  }
};

SessionRun RunScenarioFile(const std::string& scenario, const std::string& out,
                           const Service& service) {
  SessionRun run;
  run.out = out;
  run.status = RunCommand(
      {CZ_RUNNER_BINARY, "run", scenario, "--library", CZ_STUDY_LIBRARY_PATH, "--out", out,
       "--no-progress", "--connect-to", "127.0.0.1:" + std::to_string(service.port()), "--ca-file",
       service.certificates().ca},
      &run.stdout_text, &run.stderr_text);
  std::istringstream lines(ReadFile(out + "/transcript.jsonl"));
  for (std::string line; std::getline(lines, line);) run.events.push_back(Json::parse(line));
  return run;
}

// Writes the scenario into the folder (its password files stand beside it) and runs it.
SessionRun RunScenario(const TempDir& dir, const std::string& name, const std::string& text,
                       const Service& service) {
  const std::string scenario = dir.File(name + ".toml");
  WriteFile(scenario, text);
  return RunScenarioFile(scenario, dir.File(name + "-out"), service);
}

// The start of every scenario here: a chart whose last price is 101, a real service.
std::string Head(int duration) {
  return "[clock]\nduration = " + std::to_string(duration) +
         "\n[chart]\nbars = [[2024-03-07T00:00:00, 100.0], [2024-03-08T00:00:00, 101.0]]\n"
         "[service]\nkind = \"https\"\n";
}

// A trader whose study shows as many lines a side as the longer list; the lines of the shorter
// side that have no price are deleted, so that they report no line (0.00).
struct TraderSetup {
  TraderSetup(std::string name_in, std::string symbol_in, std::vector<std::string> buys_in,
              std::vector<std::string> sells_in, std::vector<std::string> actions_in = {})
      : name(std::move(name_in)),
        symbol(std::move(symbol_in)),
        buys(std::move(buys_in)),
        sells(std::move(sells_in)),
        actions(std::move(actions_in)) {}
  std::string name;
  std::string symbol;
  std::vector<std::string> buys;
  std::vector<std::string> sells;
  std::vector<std::string> actions;  // more inline tables of the timeline
};

std::string TraderToml(const TraderSetup& t) {
  const size_t lines = std::max<size_t>({1, t.buys.size(), t.sells.size()});
  std::string toml = "[[traders]]\nname = \"" + t.name + "\"\npassword_file = \"" + t.name +
                     ".pass\"\nchart = { symbol = \"" + t.symbol +
                     "\" }\nsettings = { active_lines = " + std::to_string(lines) +
                     " }\ntimeline = [\n";
  for (const auto& [side, prices] : {std::pair{"buy", &t.buys}, std::pair{"sell", &t.sells}}) {
    for (size_t i = 0; i < lines; ++i) {
      const std::string line = std::string(side) + " " + std::to_string(i);
      if (i < prices->size()) {
        toml += "  { at = 1, action = \"drag\", line = \"" + line + "\", price = " + (*prices)[i] +
                " },\n";
      } else {
        toml += "  { at = 1, action = \"delete\", line = \"" + line + "\" },\n";
      }
    }
  }
  for (const std::string& action : t.actions) toml += "  " + action + ",\n";
  return toml + "]\n";
}

// The zones of a known set of traders' lines, each case on an instrument of its own with its own
// band width (the same cases as the band method's own tests in zoned/src/zones/bands_test.cpp,
// here through the study's requests and the service's storage). Each answer of the second round
// of requests (22 s), when every trader has reported, must be the case's.
TEST(ProtocolZones, AnswersMatchTheBandMethodsCases) {
  struct Case {
    const char* name;
    std::string instrument;
    std::string width;  // "" the automatic width
    std::vector<TraderSetup> traders;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {"a line on a lower bound belongs to that band",
       "LOWER",
       "0.25",
       {{"lower1", "", {"98.50"}, {}}},
       ":B^98.50^98.75^1^1^1^100:"},
      {"a line on an upper bound belongs to the next band",
       "UPPER",
       "0.25",
       {{"upper1", "", {"98.75"}, {}}},
       ":B^98.75^99.00^1^1^1^100:"},
      {"several lines of one user in a band count once; a user without lines counts in the total",
       "ONCE",
       "0.25",
       {{"once1", "", {"98.51", "98.74"}, {}}, {"once2", "", {}, {}}},
       ":B^98.50^98.75^2^1^2^50:"},
      {"a price given twice is one line",
       "TWICE",
       "0.25",
       {{"twice1", "", {"98.60", "98.60"}, {}}},
       ":B^98.50^98.75^1^1^1^100:"},
      {"users are counted, strongest first",
       "COUNT",
       "0.25",
       {{"count1", "", {"98.60"}, {"101.10"}},
        {"count2", "", {"98.70"}, {"101.15"}},
        {"count3", "", {"97.00"}, {"101.20"}},
        {"count4", "", {}, {}}},
       ":S^101.00^101.25^3^3^4^75:B^98.50^98.75^2^2^4^50:B^97.00^97.25^1^1^4^25:"},
      {"buy before sell, then lower prices, when counts tie",
       "TIE",
       "1.00",
       {{"tie1", "", {"99.00"}, {"100.00"}}, {"tie2", "", {"98.00"}, {"98.00"}}},
       ":B^98.00^99.00^1^1^2^50:B^99.00^100.00^1^1^2^50:S^98.00^99.00^1^1^2^50:"
       "S^100.00^101.00^1^1^2^50:"},
      {"percent rounds down",
       "PERCENT",
       "1.00",
       {{"percent1", "", {"1.00"}, {}},
        {"percent2", "", {"1.00"}, {}},
        {"percent3", "", {}, {"1.00"}}},
       ":B^1.00^2.00^2^2^3^66:S^1.00^2.00^1^1^3^33:"},
      {"negative prices take the band below zero",
       "NEGATIVE",
       "0.25",
       {{"negative1", "", {"-0.10"}, {}},
        {"negative2", "", {"-0.25"}, {}},
        {"negative3", "", {"0.05"}, {}}},
       ":B^-0.25^0.00^2^2^3^66:B^0.00^0.25^1^1^3^33:"},
      {"one user's lines in two bands count in both",
       "TWO",
       "0.25",
       {{"two1", "", {"98.60", "98.80"}, {}}},
       ":B^98.50^98.75^1^1^1^100:B^98.75^99.00^1^1^1^100:"},
      {"a width of 0.01 puts each price in its own band",
       "CENT",
       "0.01",
       {{"cent1", "", {"98.50"}, {}}, {"cent2", "", {"98.51"}, {}}},
       ":B^98.50^98.51^1^1^2^50:B^98.51^98.52^1^1^2^50:"},
      {"the automatic width: 0.25 % of the median 98.55 gives 0.20",
       "AUTO",
       "",
       {{"auto1", "", {"98.50"}, {}}, {"auto2", "", {"98.55"}, {"98.90"}}},
       ":B^98.40^98.60^2^2^2^100:S^98.80^99.00^1^1^2^50:"},
  };
  TempDir dir;
  // A worker thread of the service stays with a connection while it is kept alive (5 s): one
  // for each trader, so that none waits for another's.
  std::vector<std::string> options = {"--threads", "32"};
  for (const Case& c : cases) {
    if (!c.width.empty())
      options.insert(options.end(), {"--band-width", c.instrument + "=" + c.width});
  }
  Service service(dir, options);
  std::string scenario = Head(24);
  for (const Case& c : cases) {
    for (TraderSetup trader : c.traders) {
      trader.symbol = c.instrument;
      service.AddUser(trader.name);
      scenario += TraderToml(trader);
    }
  }
  service.Start();
  const SessionRun run = RunScenario(dir, "bands", scenario, service);
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const TraderSetup& trader : c.traders) {
      const std::vector<std::string> answers = run.Answers(trader.name);
      ASSERT_EQ(answers.size(), 2u) << trader.name;  // to the requests at 6 and 22 s
      EXPECT_EQ(answers[1], c.answer) << trader.name;
    }
    // At 6 s the traders report one after the other: the last of a case already sees them all.
    EXPECT_EQ(run.Answers(c.traders.back().name)[0], c.answer);
  }
  // The study draws what the answer says: count1's chart holds the three zones with their
  // labels, over the filter of 20 %.
  std::vector<std::string> labels;
  for (const Json& drawing : run.Of("drawing", "count1")) {
    if (drawing.value("actor", "") == "study" && drawing.value("kind", "") == "added" &&
        drawing.contains("text")) {
      labels.push_back(drawing["text"]);
    }
  }
  ASSERT_GE(labels.size(), 3u);
  EXPECT_EQ(std::vector<std::string>(labels.end() - 3, labels.end()),
            (std::vector<std::string>{"75%[3/4]", "50%[2/4]", "25%[1/4]"}));
  EXPECT_EQ(service.Stop(), 0);
}

// The service's two status answers, shown to the user by the study, which keeps its zones and
// counts nothing: NF for a password the service does not know, NS from a service told to take
// another protocol version than the study's 003.
TEST(ProtocolStatus, UnknownPasswordIsAnsweredNFAndAnotherVersionNS) {
  struct Case {
    const char* name;
    std::vector<std::string> service_options;
    bool zed_is_a_user;
    std::string ana_answer;
    std::string zed_answer;
    std::string zed_message;
  };
  const Case cases[] = {
      {"an unknown password",
       {"--band-width", "0.25"},
       false,
       ":B^98.50^98.75^1^1^1^100:",
       "NF",
       "User not found. Please enter your password."},
      {"another version",
       {"--band-width", "0.25", "--protocol-version", "004"},
       true,
       "NS",
       "NS",
       "Indicator not supported. Please get a new version."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    Service service(dir, c.service_options);
    service.AddUser("ana");
    if (c.zed_is_a_user) {
      service.AddUser("zed");
    } else {
      // A token of the service's form that it never gave out.
      WriteFile(dir.File("zed.pass"), "cz_" + std::string(64, '7') + "\n");
    }
    service.Start();
    const SessionRun run = RunScenario(dir, "status",
                                       Head(24) + TraderToml({"ana", "XYZ", {"98.60"}, {}}) +
                                           TraderToml({"zed", "XYZ", {"98.70"}, {}}),
                                       service);
    ASSERT_EQ(run.status, 0) << run.stderr_text;
    EXPECT_EQ(run.Answers("ana"), (std::vector<std::string>{c.ana_answer, c.ana_answer}));
    EXPECT_EQ(run.Answers("zed"), (std::vector<std::string>{c.zed_answer, c.zed_answer}));
    EXPECT_TRUE(run.Logged("zed", c.zed_message, true));
    for (const Json& drawing : run.Of("drawing", "zed")) {
      EXPECT_NE(drawing["shape"], "rectangle") << "no zone is drawn";
    }
    EXPECT_EQ(service.Stop(), 0);
  }
}

// A port of 127.0.0.1 that nothing listens on (bound, then let go).
int UnusedPort() {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

// A transfer that fails says why on the terminal, on the study's "Server Response NOK" line that
// follows it, and the run's summary counts the failed transfers.
TEST(ProtocolTransfer, AFailedTransferSaysWhyOnTheTerminal) {
  TempDir dir;
  Service service(dir, {"--band-width", "0.25"});
  service.AddUser("ana");
  service.Start();
  struct Case {
    const char* name;
    std::vector<std::string> options;
    std::string reason;  // the start of libcurl's reason
  };
  const Case cases[] = {
      {"a certificate no trusted authority signed",
       {"--connect-to", "127.0.0.1:" + std::to_string(service.port())},
       "SSL certificate problem"},
      {"nothing listens",
       {"--connect-to", "127.0.0.1:" + std::to_string(UnusedPort()), "--ca-file",
        service.certificates().ca},
       "Failed to connect to 127.0.0.1 port"},
  };
  const std::string scenario = dir.File("failing.toml");
  WriteFile(scenario, Head(24) + TraderToml({"ana", "XYZ", {"98.60"}, {}}));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> command = {CZ_RUNNER_BINARY,
                                        "run",
                                        scenario,
                                        "--library",
                                        CZ_STUDY_LIBRARY_PATH,
                                        "--out",
                                        dir.File("failing-out"),
                                        "--no-progress"};
    command.insert(command.end(), c.options.begin(), c.options.end());
    std::string out;
    std::string errors;
    ASSERT_EQ(RunCommand(command, &out, &errors), 0) << errors;
    // Two zone data requests (6 s and 22 s), each followed by the study's NOK a call later.
    size_t lines = 0;
    for (size_t at = out.find("Server Response NOK"); at != std::string::npos;
         at = out.find("Server Response NOK", at + 1)) {
      const std::string line = out.substr(at, out.find('\n', at) - at);
      EXPECT_EQ(line.rfind("Server Response NOK (the transfer failed: " + c.reason, 0), 0u) << line;
      ++lines;
    }
    EXPECT_EQ(lines, 2u) << out;
    EXPECT_NE(out.find("transfers   2 ended, 2 failed"), std::string::npos) << out;
    // The transcript keeps the study's own text and the reason in its transfer lines.
    const std::string transcript = ReadFile(dir.File("failing-out/transcript.jsonl"));
    EXPECT_NE(transcript.find("\"text\":\"Server Response NOK\"}"), std::string::npos);
    EXPECT_NE(transcript.find("\"error\":\"" + c.reason), std::string::npos);
  }
  EXPECT_EQ(service.Stop(), 0);
}

// The actions that give a trader an order and a fill of it at 2 s, and a fill without an order.
std::vector<std::string> FillActions(int at) {
  const std::string when = std::to_string(at);
  return {
      "{ at = " + when +
          ", action = \"add_order\", text1 = \"ESM4\", text2 = \"abc\", integer1 = 7, "
          "date_time = 2024-03-08T14:05:09 }",
      "{ at = " + when +
          ", action = \"add_fill\", date_time = 2024-03-08T14:05:09, second_date_time = "
          "2024-03-08T14:05:10, integer1 = 1, integer2 = 5, integer3 = 2, number1 = 98.5, "
          "number2 = 1, number3 = 0.25 }",
  };
}
// The first fill's T record as the study sends it (times in US Central time) and the service
// keeps it.
const char* const kFillRecord =
    "T^0^0^1^5^2^98.50^1.00^0.25^20240308080509^20240308080510^0^7^abc^ESM4";

// The study reports fills until they are acknowledged; a fill reported again (the host's fill
// list emptied and filled anew) is acknowledged again and stored once.
TEST(ProtocolFills, AreStoredOnceAndAcknowledged) {
  TempDir dir;
  Service service(dir, {"--band-width", "0.25"});
  service.AddUser("ana");
  service.Start();
  std::vector<std::string> actions = FillActions(2);
  actions.push_back(
      "{ at = 2, action = \"add_fill\", date_time = 2024-03-08T15:00:00, second_date_time = "
      "2024-03-08T15:00:01, integer1 = 2, integer2 = 6, integer3 = 3, number1 = 99.25, "
      "number2 = 2, number3 = 0.5 }");
  actions.push_back("{ at = 30, action = \"clear_fills\" }");
  actions.push_back("{ at = 30, action = \"clear_orders\" }");
  for (const std::string& action : FillActions(31)) actions.push_back(action);
  const SessionRun run = RunScenario(
      dir, "fills", Head(60) + TraderToml({"ana", "XYZ", {"98.60"}, {}, actions}), service);
  ASSERT_EQ(run.status, 0) << run.stderr_text;

  // Trade data at 22 s (both fills) and at 54 s (the first one again, in slot 0 afresh).
  std::vector<Json> reports;
  for (const Json& request : run.Of("request", "ana")) {
    if (request["request"] == "trade data") reports.push_back(request);
  }
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0]["t"], 22.0);
  EXPECT_EQ(reports[1]["t"], 54.0);
  const std::string first_data = reports[0]["data"];
  EXPECT_EQ(first_data.rfind(std::string(":") + kFillRecord + ":T^1^1^", 0), 0u) << first_data;
  EXPECT_EQ(reports[1]["data"], std::string(":") + kFillRecord + ":");
  EXPECT_TRUE(run.Logged("ana", "TRADE DATA RESPONSE: :T^0^1:T^1^1:", false));
  EXPECT_TRUE(run.Logged("ana", "TRADE DATA RESPONSE: :T^0^1:", false));
  // Acknowledged fills are not sent again: the requests at 38 s and after 54 s carry zone data.
  EXPECT_EQ(run.Of("request", "ana").size(), 4u);
  EXPECT_EQ(service.Stop(), 0);

  zoned::SqliteStore store(service.db());
  const std::vector<zoned::StoredTradeRecord> records = store.TradeRecordsOf("ana");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].readable);
  EXPECT_TRUE(records[1].readable);
  EXPECT_EQ(records[0].raw, kFillRecord);
  EXPECT_EQ(records[1].raw.rfind("T^1^1^2^6^3^99.25^2.00^0.50^20240308090000^20240308090001^", 0),
            0u)
      << records[1].raw;
}

// The service stops (SIGTERM) after it stored a report, and starts again on its database: the
// lines and the fill it had are still there, and the fill reported again is stored once.
TEST(ProtocolRestart, ARestartBetweenAReportAndItsRepetitionLosesNothing) {
  TempDir dir;
  Service service(dir, {"--band-width", "0.25"});
  service.AddUser("ana");
  service.AddUser("bo");
  service.Start();
  const std::string ana = TraderToml({"ana", "XYZ", {"98.60"}, {}, FillActions(2)});
  const SessionRun before = RunScenario(dir, "before", Head(24) + ana, service);
  ASSERT_EQ(before.status, 0) << before.stderr_text;
  EXPECT_TRUE(before.Logged("ana", "TRADE DATA RESPONSE: :T^0^1:", false));
  EXPECT_EQ(service.Stop(), 0);
  std::int64_t first_received = 0;
  {
    zoned::SqliteStore store(service.db());
    const std::vector<zoned::StoredTradeRecord> records = store.TradeRecordsOf("ana");
    ASSERT_EQ(records.size(), 1u);
    first_received = records[0].received_at;
  }

  std::this_thread::sleep_for(std::chrono::milliseconds(1100));  // a later second of the clock
  service.Start();
  // bo reports first: its answer counts ana's lines of the first run.
  const SessionRun after =
      RunScenario(dir, "after", Head(24) + TraderToml({"bo", "XYZ", {"98.70"}, {}}) + ana, service);
  ASSERT_EQ(after.status, 0) << after.stderr_text;
  EXPECT_EQ(after.Answers("bo").at(0), ":B^98.50^98.75^2^2^2^100:");
  EXPECT_TRUE(after.Logged("ana", "TRADE DATA RESPONSE: :T^0^1:", false));
  EXPECT_EQ(service.Stop(), 0);

  zoned::SqliteStore store(service.db());
  const std::vector<zoned::StoredTradeRecord> records = store.TradeRecordsOf("ana");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].raw, kFillRecord);
  EXPECT_EQ(records[0].received_at, first_received);
}

// The crowd of examples/crowd.toml, as scripts/demo.sh runs it: six traders with their tokens in
// the environment. Every trader sees the crowd's zones, ana's picture shows them, and no output
// holds any trader's token.
TEST(CrowdExample, EveryTraderSeesTheCrowdsZonesAndNoOutputShowsAToken) {
  TempDir dir;
  Service service(dir, {"--band-width", "1.00"});
  const std::vector<std::string> names = {"ana", "ben", "cleo", "dev", "eli", "fay"};
  for (const std::string& name : names) {
    std::string variable = "CZ_TOKEN_" + name;
    std::transform(variable.begin(), variable.end(), variable.begin(), ::toupper);
    ::setenv(variable.c_str(), service.AddUser(name).c_str(), 1);
  }
  service.Start();
  const SessionRun run =
      RunScenarioFile(std::string(CZ_EXAMPLES_DIR) + "/crowd.toml", dir.File("crowd-out"), service);
  for (const std::string& name : names) {
    std::string variable = "CZ_TOKEN_" + name;
    std::transform(variable.begin(), variable.end(), variable.begin(), ::toupper);
    ::unsetenv(variable.c_str());
  }
  ASSERT_EQ(run.status, 0) << run.stderr_text;
  EXPECT_EQ(service.Stop(), 0);

  const std::string crowd =
      ":B^111.00^112.00^5^5^6^83:B^109.00^110.00^4^4^6^66:S^115.00^116.00^4^4^6^66:"
      "S^117.00^118.00^2^2^6^33:";
  for (const std::string& name : names) {
    const std::vector<std::string> answers = run.Answers(name);
    ASSERT_EQ(answers.size(), 2u) << name;
    EXPECT_EQ(answers[1].rfind(crowd, 0), 0u) << name << ": " << answers[1];
  }
  const std::string picture = ReadFile(run.out + "/ana-chart-1.svg");
  for (const char* label : {"83%[5/6]", "66%[4/6]", "33%[2/6]"}) {
    EXPECT_NE(picture.find(label), std::string::npos) << label;
  }
  EXPECT_EQ(picture.find("16%"), std::string::npos) << "the filter leaves single lines out";
  const std::string page = ReadFile(run.out + "/session.html");
  for (const std::string& name : names) {
    EXPECT_NE(page.find(name + "-chart-1.svg"), std::string::npos) << name;
  }

  std::vector<std::string> outputs = {run.stdout_text, run.stderr_text, page,
                                      ReadFile(run.out + "/transcript.jsonl"),
                                      ReadFile(dir.File("zoned.err"))};
  for (const std::string& name : names) {
    outputs.push_back(ReadFile(run.out + "/" + name + "-chart-1.svg"));
  }
  ASSERT_EQ(service.tokens().size(), names.size());
  for (const std::string& token : service.tokens()) {
    ASSERT_FALSE(token.empty());
    for (const std::string& output : outputs) EXPECT_EQ(output.find(token), std::string::npos);
  }
}

// The load test's client, in a few requests: users made in the database, every request answered
// with zones or acknowledgements over verified HTTPS, the figures printed, no token shown.
TEST(CrowdLoadClient, SendsTheStudysRequestsAndPrintsTheFigures) {
  TempDir dir;
  Service service(dir, {"--access-log", dir.File("access.log")});
  std::string errors;
  ASSERT_EQ(RunCommand({CZ_LOAD_CLIENT_BINARY, "users", "--db", service.db(), "--count", "20",
                        "--tokens", dir.File("tokens")},
                       nullptr, &errors),
            0)
      << errors;
  service.Start();
  struct Case {
    std::vector<std::string> options;
    const char* answers;
  };
  const Case cases[] = {
      {{}, "answers: zones 200, acknowledgements 0,"},
      {{"--reconnect", "--trade-every", "4"}, "answers: zones 150, acknowledgements 50,"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {CZ_LOAD_CLIENT_BINARY,
                                     "run",
                                     "--tokens",
                                     dir.File("tokens"),
                                     "--port",
                                     std::to_string(service.port()),
                                     "--ca",
                                     service.certificates().ca,
                                     "--host",
                                     CZ_SERVICE_HOST,
                                     "--threads",
                                     "4",
                                     "--requests",
                                     "200",
                                     "--seconds",
                                     "60"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    std::string output;
    ASSERT_EQ(RunCommand(args, &output, &errors), 0) << output << errors;
    EXPECT_NE(output.find("requests 200 answered in"), std::string::npos) << output;
    EXPECT_NE(output.find("latency ms: p50 "), std::string::npos) << output;
    EXPECT_NE(output.find(c.answers), std::string::npos) << output;
    EXPECT_EQ(output.find("cz_"), std::string::npos) << "no token is printed";
  }
  // A paced run no longer than its warm-up measures no latency, and says so rather than 0.00.
  std::string output;
  ASSERT_EQ(RunCommand({CZ_LOAD_CLIENT_BINARY, "run", "--tokens", dir.File("tokens"), "--port",
                        std::to_string(service.port()), "--ca", service.certificates().ca, "--host",
                        CZ_SERVICE_HOST, "--traders", "5", "--period", "1", "--seconds", "1",
                        "--warmup", "1"},
                       &output, &errors),
            0)
      << output << errors;
  EXPECT_NE(output.find("latency ms (from the time due, every connection open): none measured "
                        "(every request fell in the warm-up"),
            std::string::npos)
      << output;
  EXPECT_EQ(output.find("p50 0.00"), std::string::npos) << output;
  EXPECT_EQ(service.Stop(), 0);
  // 50 reports of 20 traders' fills: some came more than once, each is stored once.
  zoned::SqliteStore store(service.db());
  size_t stored = 0;
  for (int i = 0; i < 20; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "load-%05d", i);
    const size_t records = store.TradeRecordsOf(name).size();
    EXPECT_LE(records, 1u) << name;
    stored += records;
  }
  EXPECT_GE(stored, 1u);
}

}  // namespace
}  // namespace corvane::crowd
