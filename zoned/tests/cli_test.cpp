// cli_test.cpp - the corvane-zoned command as an operator uses it: user add, list and revoke;
// serve stopped with SIGTERM and started again on the same database, losing no report.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>
#include <httplib.h>

#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "sqlite_store.h"
#include "support.h"

namespace corvane::zoned {
namespace {

const std::string kBinary = CZ_ZONED_BINARY;

class ZonedCli : public testing::Test {
 protected:
  std::string db() const { return dir_.File("zones.db"); }

  // Runs `corvane-zoned ARGS...`; its exit status, standard output and error.
  int Run(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
    args.insert(args.begin(), kBinary);
    return test::RunCommand(args, out, err);
  }

  std::string AddUser(const std::string& name) {
    std::string out;
    EXPECT_EQ(Run({"user", "add", name, "--db", db()}, &out), 0);
    return out.substr(0, out.find('\n'));
  }

  // Starts `serve` on 127.0.0.1 with a free port; the port once it listens, else 0.
  int StartServe(std::unique_ptr<test::ChildProcess>& child, const std::string& log_name) {
    std::filesystem::remove(dir_.File("port"));
    child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kBinary, "serve", "--db", db(), "--cert", certificate_.cert_file,
                                 "--key", certificate_.key_file, "--listen", "127.0.0.1:0",
                                 "--port-file", dir_.File("port"), "--band-width", "XYZ=0.25"},
        dir_.File(log_name + ".out"), dir_.File(log_name + ".err"));
    for (int i = 0; i < 1000; ++i) {
      const std::string port = test::ReadFile(dir_.File("port"));
      if (!port.empty()) return std::stoi(port);
      if (child->Wait(std::chrono::milliseconds(20))) break;
    }
    return 0;
  }

  std::pair<int, std::string> Fetch(int port, const std::string& target) {
    httplib::SSLClient client("localhost", port);
    client.set_ca_cert_path(certificate_.cert_file.c_str());
    client.enable_server_certificate_verification(true);
    client.set_url_encode(false);
    client.set_connection_timeout(5, 0);
    client.set_read_timeout(5, 0);
    httplib::Result result = client.Get(target.c_str());
    if (!result) return {0, ""};
    return {result->status, result->body};
  }

  test::TempDir dir_;
  test::TestCertificate certificate_ = test::MakeTestCertificate(dir_);
};

TEST_F(ZonedCli, UsersAreAddedListedAndRevokedWithoutShowingATokenTwice) {
  const std::string alice = AddUser("alice");
  EXPECT_TRUE(std::regex_match(alice, std::regex("cz_[0-9a-f]{64}"))) << alice;
  const std::string bob = AddUser("bob");
  EXPECT_NE(alice, bob);

  std::string out, err;
  EXPECT_EQ(Run({"user", "add", "alice", "--db", db()}, &out, &err), 2);
  EXPECT_EQ(out, "");
  EXPECT_EQ(Run({"user", "add", "no spaces", "--db", db()}), 2);
  EXPECT_EQ(Run({"user", "add", "", "--db", db()}), 2);

  ASSERT_EQ(Run({"user", "list", "--db", db()}, &out), 0);
  EXPECT_TRUE(std::regex_search(out, std::regex("\nalice\tactive\t[0-9T:Z-]+\t-\n")));
  EXPECT_TRUE(std::regex_search(out, std::regex("\nbob\tactive\t")));
  EXPECT_EQ(out.find("cz_"), std::string::npos);

  EXPECT_EQ(Run({"user", "revoke", "alice", "--db", db()}), 0);
  EXPECT_EQ(Run({"user", "revoke", "alice", "--db", db()}), 2);
  EXPECT_EQ(Run({"user", "revoke", "carol", "--db", db()}), 2);
  ASSERT_EQ(Run({"user", "list", "--db", db()}, &out), 0);
  EXPECT_TRUE(std::regex_search(out, std::regex("\nalice\trevoked\t[0-9T:Z-]+\t[0-9T:Z-]+\n")));

  // Neither token is anywhere in the database's files.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string bytes = test::ReadFile(db() + suffix);
    EXPECT_EQ(bytes.find(alice), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find(bob), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find(alice.substr(3)), std::string::npos) << suffix;
  }
}

TEST_F(ZonedCli, ServeStopsOnSigtermAndARestartLosesNoReport) {
  const std::string token = AddUser("alice");
  const std::string report =
      test::StudyTarget(2, token, test::TradeReport({test::TradeRecordText(0, 10), "odd record:"}));

  std::unique_ptr<test::ChildProcess> serve;
  const int port = StartServe(serve, "first");
  ASSERT_GT(port, 0) << test::ReadFile(dir_.File("first.err"));
  EXPECT_EQ(Fetch(port, report), std::make_pair(200, std::string(":T^0^1:")));
  EXPECT_EQ(Fetch(port, test::StudyTarget(1, token, test::ZoneText({"98.60"}, {}, "XYZ"))),
            std::make_pair(200, std::string(":B^98.50^98.75^1^1^1^100:")));
  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 0);

  // The acknowledgement got lost on its way: the study sends the same report again.
  const int second_port = StartServe(serve, "second");
  ASSERT_GT(second_port, 0) << test::ReadFile(dir_.File("second.err"));
  EXPECT_EQ(Fetch(second_port, report), std::make_pair(200, std::string(":T^0^1:")));
  serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 0);

  SqliteStore store(db());
  const std::vector<StoredTradeRecord> records = store.TradeRecordsOf("alice");
  ASSERT_EQ(records.size(), 2u);
  EXPECT_TRUE(records[0].readable);
  EXPECT_EQ(records[1].raw, "odd record");

  for (const char* name : {"first.err", "second.err"}) {
    const std::string log = test::ReadFile(dir_.File(name));
    EXPECT_NE(log.find("listening on https://127.0.0.1:"), std::string::npos) << log;
    EXPECT_NE(log.find("user=alice status=200"), std::string::npos) << log;
    EXPECT_NE(log.find("stopped"), std::string::npos) << log;
    EXPECT_EQ(log.find(token), std::string::npos) << log;
  }
}

TEST_F(ZonedCli, ServeRefusesOptionsItCannotUse) {
  const std::string key = certificate_.key_file;
  const std::string not_a_key = dir_.File("not-a-key.pem");
  std::ofstream(not_a_key) << "-----BEGIN PRIVATE KEY-----\nAAAA\n-----END PRIVATE KEY-----\n";
  struct Case {
    std::vector<std::string> extra;
    const char* message;  // in standard error
  };
  const Case cases[] = {
      {{"--key", key, "--listen", "localhost"}, "--listen"},
      {{"--key", key, "--listen", "127.0.0.1:70000"}, "--listen"},
      {{"--key", key, "--band-width", "0"}, "--band-width"},
      {{"--key", key, "--band-width", "ES=abc"}, "--band-width"},
      {{"--key", key, "--band-auto-percent", "0"}, "--band-auto-percent"},
      {{"--key", key, "--line-ttl", "0"}, "--line-ttl"},
      {{"--key", key, "--protocol-version", "00:3"}, "--protocol-version"},
      {{"--key", key, "--protocol-version", ""}, "--protocol-version"},
      {{"--key", not_a_key}, "certificate or the key"},
      {{"--key", dir_.File("missing.pem")}, "--key"},
      {{}, "--key"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--db", db(), "--cert", certificate_.cert_file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    SCOPED_TRACE(c.message);
    EXPECT_NE(Run(args, nullptr, &err), 0);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

}  // namespace
}  // namespace corvane::zoned
