// operator_test.cpp - corvane-zoned as an operator runs it: a configuration file in place of the
// options, clear refusals of bad files and of databases out of reach, SIGHUP after a certificate
// renewal and a log rotation, and a service that comes back by itself when its PostgreSQL server
// returns.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "raw_connection.h"
#include "servers.h"
#include "stores/sqlite_store.h"
#include "support.h"

namespace corvane::zoned {
namespace {

// Runs the built program as a child process and judges it from outside: by exit status, standard
// error, answers over HTTP and HTTPS, and what it leaves in files and databases. Each test gets a
// fresh folder and certificate from the fixture. Commands that end by themselves go through Zoned,
// while ServeProcess keeps a service running so that a test can send it requests and signals.
// Tests that need a user's token call AddUser first, since the token is printed only then.
const std::string kBinary = CZ_ZONED_BINARY;

// `args` is taken by value because the program's path is put in front. A null `out` or `err` means
// that the caller does not want that stream.
int Zoned(std::vector<std::string> args, std::string* out = nullptr, std::string* err = nullptr) {
  args.insert(args.begin(), kBinary);
  return test::RunCommand(args, out, err);
}

// The token is the first line printed. A failed command is recorded with EXPECT and not ASSERT,
// because ASSERT works only in functions that return nothing.
std::string AddUser(const std::string& db, const std::string& name) {
  std::string out;
  EXPECT_EQ(Zoned({"user", "add", name, "--db", db}, &out), 0);
  return out.substr(0, out.find('\n'));
}

class ZonedOperator : public testing::Test {
 protected:
  // Each call replaces the same zoned.toml. The unnamed stream is closed at the end of its
  // statement, so the text is in the file before any process reads it.
  std::string WriteConfig(const std::string& text) {
    const std::string path = dir_.File("zoned.toml");
    std::ofstream(path) << text;
    return path;
  }
  // Must stay above `certificate_`: members are initialised in the order declared, and the
  // certificate is made in this folder.
  test::TempDir dir_;
  test::TestCertificate certificate_ = test::MakeTestCertificate(dir_);
};

TEST_F(ZonedOperator, BadConfigurationsAndUnreachableDatabasesStopWithAClearMessage) {
  const std::string newer = test::PgServer::Shared().NewDatabase();
  // Adding a user creates the schema. Without it the UPDATE below would find no row to set to
  // version 99, and there would be no "newer" database to refuse.
  ASSERT_EQ(Zoned({"user", "add", "alice", "--db", newer}), 0);
  test::PgQuery(newer, "UPDATE corvane_schema SET version = 99");
  // The host is a path in the test's folder where no server has a socket, so the connection fails
  // without any network.
  const std::string nowhere = "postgresql://postgres@/zones?host=" + dir_.File("no-server");
  const std::string db = dir_.File("zones.db");
  struct Case {
    std::string config;  // the configuration file's text; none when empty
    std::vector<std::string> args;
    // 64 when the options or the file are refused, 1 when serve cannot use its database, 2 when a
    // user command cannot.
    int status;
    std::string message;  // in standard error
  };
  const std::string file = dir_.File("zoned.toml");
  // --db is left out, so each row says where the database comes from, if from anywhere. Port 0
  // avoids a clash with a port in use.
  const std::vector<std::string> serve = {
      "serve",    "--cert",     certificate_.cert_file, "--key", certificate_.key_file,
      "--listen", "127.0.0.1:0"};
  auto with = [&](std::vector<std::string> more) {
    std::vector<std::string> args = serve;
    args.insert(args.end(), more.begin(), more.end());
    return args;
  };
  const Case cases[] = {
      {"db = \"" + db + "\"\ncolour = \"blue\"\n", with({"--config", file}), 64,
       file + " line 2, key colour: not an option of serve"},
      {"db = \"" + db + "\"\n\nline-ttl = = 3\n", with({"--config", file}), 64, file + " line 3"},
      {"line-ttl = 0\n", with({"--config", file, "--db", db}), 64,
       file +
           " line 1, key line-ttl: --line-ttl: takes a whole number from 1 to 2592000, not \"0\""},
      {"db = \"" + db + "\"\nline_ttl = 60\n", with({"--config", file}), 64,
       file + " line 2, key line_ttl: not an option of serve, did you mean \"line-ttl\"?"},
      {"rate-limit = \"lots\"\n", with({"--config", file, "--db", db}), 64,
       file + " line 1, key rate-limit: --rate-limit: takes a whole number from 0 to 1000000, "
              "not \"lots\""},
      {"rate-limit = 1.5\n", with({"--config", file, "--db", db}), 64,
       file + " line 1, key rate-limit: --rate-limit: takes a whole number from 0 to 1000000, "
              "not \"1.5\""},
      {"rate-limit = true\n", with({"--config", file, "--db", db}), 64,
       file + " line 1, key rate-limit: --rate-limit: takes a whole number from 0 to 1000000, "
              "not \"true\""},
      {"# nothing yet\n", with({"--config", file}), 64,
       "--db is required: give it on the command line or in " + file + " (db = \"...\")"},
      {"", with({"--config", dir_.path().string()}), 64,
       dir_.path().string() + ": is a folder, not a configuration file"},
      {"db = \"" + db + "\"\nlisten = \"localhost\"\n",
       {"serve", "--config", file, "--cert", certificate_.cert_file, "--key",
        certificate_.key_file},
       64,
       file + " line 2, key listen: --listen takes HOST:PORT"},
      {"db = \"" + db + "\"\nkey = \"" + dir_.File("no-key.pem") + "\"\n",
       {"serve", "--config", file, "--cert", certificate_.cert_file},
       64,
       file + " line 2, key key: --key: File does not exist"},
      {"", with({"--config", dir_.File("missing.toml"), "--db", db}), 64,
       dir_.File("missing.toml") + ": cannot be read: No such file or directory"},
      {"", with({"--db", nowhere}), 1,
       "the PostgreSQL database: cannot connect to the database: connection to server"},
      {"", with({"--db", newer}), 1,
       "the PostgreSQL database: the database has schema version 99, newer than this"},
      {"",
       {"user", "list", "--db", nowhere},
       2,
       "the PostgreSQL database: cannot connect to the database"},
      {"",
       {"user", "add", "bob", "--db", newer},
       2,
       "the PostgreSQL database: the database has schema version 99"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // Removes the file of the row before, so that a row without a text starts without one;
    // remove() does not mind a file that is not there.
    std::filesystem::remove(file);
    if (!c.config.empty()) WriteConfig(c.config);
    std::string err;
    EXPECT_EQ(Zoned(c.args, nullptr, &err), c.status) << err;
    // The prefix ties the message to its start: it must follow the program's name directly, while
    // more text may come after it.
    EXPECT_NE(err.find("corvane-zoned: " + c.message), std::string::npos) << err;
  }
}

TEST_F(ZonedOperator, TheExampleConfigurationServesWithItsPathsGivenOnTheCommandLine) {
  // Every key of the example is an option; the command line's paths win over the example's.
  test::ServeProcess serve(
      dir_, "serve", dir_.File("zones.db"), certificate_,
      {"--config", CZ_EXAMPLE_CONFIG, "--access-log", dir_.File("access.log")});
  EXPECT_EQ(test::HttpGet(serve.admin_port(), "/healthz"), "200 ok\n");
  // No user was added, so "x" is nobody's token. The answer is still status 200, with NF as its
  // text.
  EXPECT_EQ(test::HttpsGet(serve.port(), certificate_.cert_file,
                           test::StudyTarget(1, "x", test::ZoneText({"98.60"}, {}, "ES"))),
            "200 NF");
  // SIGTERM is the orderly stop, and status 0 shows that the service ended by itself and was not
  // killed by the signal.
  serve.process().Signal(SIGTERM);
  EXPECT_EQ(serve.process().Wait(std::chrono::seconds(20)), 0) << serve.Errors();
}

TEST_F(ZonedOperator, SighupLoadsARenewedCertificateForNewConnectionsAndReopensTheLog) {
  const std::string db = dir_.File("zones.db");
  // Makes the database; the token is not used, as the requests below are sent with an unknown one.
  AddUser(db, "alice");
  // The served files are copies, so that the renewal can replace them.
  const std::string cert = dir_.File("served-cert.pem");
  const std::string key = dir_.File("served-key.pem");
  std::filesystem::copy_file(certificate_.cert_file, cert);
  std::filesystem::copy_file(certificate_.key_file, key);
  const std::string log = dir_.File("access.log");
  // Sixty seconds of keep-alive let the first connection sit idle through the renewal without
  // being closed for it.
  WriteConfig("db = \"" + db + "\"\ncert = \"" + cert + "\"\nkey = \"" + key +
              "\"\naccess-log = \"" + log + "\"\nkeep-alive-timeout = 60\n");
  test::ServeProcess serve(dir_, "serve", db, {cert, key}, {"--config", dir_.File("zoned.toml")});
  const std::string target = test::StudyTarget(1, "unknown", test::ZoneText({"98.60"}, {}, "ES"));
  // HTTP/1.1 without "Connection: close", so the connection stays open for the second request.
  const std::string request = "GET " + target + " HTTP/1.1\r\nHost: localhost\r\n\r\n";

  test::RawConnection under_way(serve.port());
  ASSERT_TRUE(under_way.Handshake(certificate_.cert_file));
  ASSERT_TRUE(under_way.Send(request));
  // Waiting for an answer proves that the connection was in use under the old certificate before
  // the signal.
  ASSERT_TRUE(under_way.ReadAnswers(1, std::chrono::seconds(10)));

  // The renewal: a new key and certificate in place of the old, the log moved away.
  test::TempDir renewal;
  // Made in a folder of its own, which leaves the first pair whole: it is needed below as the old
  // certificate and as the key that does not fit.
  const test::TestCertificate renewed = test::MakeTestCertificate(renewal);
  // Between the two copies the certificate and key on disk do not match, so the signal is sent
  // only after both.
  std::filesystem::copy_file(renewed.cert_file, cert,
                             std::filesystem::copy_options::overwrite_existing);
  std::filesystem::copy_file(renewed.key_file, key,
                             std::filesystem::copy_options::overwrite_existing);
  // An open file keeps its identity through a rename, so the service goes on writing to the .1
  // file until it opens the path again.
  std::filesystem::rename(log, log + ".1");
  serve.process().Signal(SIGHUP);
  // A signal is handled some time after it is sent; the line in standard error marks the moment
  // from which the new certificate must be served.
  ASSERT_TRUE(test::Eventually([&] {
    return serve.Errors().find("certificate and key loaded again") != std::string::npos;
  })) << serve.Errors();

  // The client trusts just the file it is given, so an answer proves which certificate was served,
  // and the empty text in the next check is a connection that failed.
  EXPECT_EQ(test::HttpsGet(serve.port(), renewed.cert_file, target), "200 NF")
      << "new: the new one";
  EXPECT_EQ(test::HttpsGet(serve.port(), certificate_.cert_file, target), "") << "not the old one";
  // The connection under way goes on with the old certificate.
  ASSERT_TRUE(under_way.Send(request));
  // The count covers the connection's whole life: the answer from before the renewal and this one
  // make 2.
  EXPECT_TRUE(under_way.ReadAnswers(2, std::chrono::seconds(10)));
  EXPECT_EQ(test::SplitAnswers(under_way.received()).size(), 2u);
  // No exit status yet means a running process. By default SIGHUP ends a process, so this also
  // shows that the signal is handled.
  EXPECT_EQ(serve.process().Wait(std::chrono::milliseconds(0)), std::nullopt) << "still runs";

  // A key that does not fit its certificate, or a certificate file that holds none, is refused
  // with the file and the reason, and the served one stays.
  std::filesystem::copy_file(certificate_.key_file, key,
                             std::filesystem::copy_options::overwrite_existing);
  // On disk are now the renewed certificate and the old key.
  serve.process().Signal(SIGHUP);
  ASSERT_TRUE(test::Eventually([&] {
    return serve.Errors().find("cannot load the certificate or the key (" + key +
                               ": the key does not match the certificate in " + cert +
                               "); keeping the old") != std::string::npos;
  })) << serve.Errors();
  // The refused pair has not replaced the one in memory: new connections still get the renewed
  // certificate.
  EXPECT_EQ(test::HttpsGet(serve.port(), renewed.cert_file, target), "200 NF");
  // The right key goes back first, so that the certificate is the only thing wrong in the next
  // attempt.
  std::filesystem::copy_file(renewed.key_file, key,
                             std::filesystem::copy_options::overwrite_existing);
  std::ofstream(cert, std::ios::trunc) << "-----BEGIN CERTIFICATE-----\nhalf written\n";
  serve.process().Signal(SIGHUP);
  ASSERT_TRUE(test::Eventually([&] {
    // Only the start of the reason is compared; the text after the colon is left open.
    return serve.Errors().find("cannot load the certificate or the key (" + cert +
                               ": not a PEM certificate: ") != std::string::npos;
  })) << serve.Errors();
  EXPECT_EQ(test::HttpsGet(serve.port(), renewed.cert_file, target), "200 NF");

  serve.process().Signal(SIGTERM);
  // The logs are read after the process has ended, when nothing more can be written to them.
  EXPECT_EQ(serve.process().Wait(std::chrono::seconds(20)), 0);
  // A request logged in each file shows that the service wrote to the old one before the signal
  // and to a newly opened one after it.
  const std::string before = test::ReadFile(log + ".1");
  const std::string after = test::ReadFile(log);
  EXPECT_NE(before.find("status=200"), std::string::npos) << before;
  EXPECT_NE(after.find("status=200"), std::string::npos) << after;
  // The file made on reopening must also be closed to other users, not only the one made at the
  // start.
  EXPECT_EQ(std::filesystem::status(log).permissions() & std::filesystem::perms::others_all,
            std::filesystem::perms::none);
}

TEST_F(ZonedOperator, TheServiceComesBackByItselfWhenPostgresReturns) {
  test::PgServer& postgres = test::PgServer::Shared();
  const std::string db = postgres.NewDatabase();
  const std::string token = AddUser(db, "alice");
  test::ServeProcess serve(dir_, "serve", db, certificate_, {"--band-width", "0.25"});
  const std::string& ca = certificate_.cert_file;
  // The index tells the fills apart: the same index again is a repetition of the same record,
  // another index a new record.
  auto fill = [&](int index) {
    return test::StudyTarget(2, token, test::TradeReport({test::TradeRecordText(1, index)}));
  };
  EXPECT_EQ(test::HttpGet(serve.admin_port(), "/healthz"), "200 ok\n");
  EXPECT_EQ(test::HttpsGet(serve.port(), ca, fill(1)), "200 :T^1^1:");

  // This server is shared with other tests. Up to Start() there are only EXPECTs, which do not
  // leave the test, so a failed check does not keep it stopped.
  postgres.Stop();
  // Alive, not ready: the readiness follows the store within a second.
  EXPECT_TRUE(test::Eventually([&] {
    return test::HttpGet(serve.admin_port(), "/readyz") == "503 the store does not answer\n";
  }));
  // Liveness does not depend on the store, so a supervisor watching it has no cause to restart the
  // service during the outage.
  EXPECT_EQ(test::HttpGet(serve.admin_port(), "/healthz"), "200 ok\n");
  // A fill cannot be committed: no acknowledgement (the study sends it again later).
  EXPECT_EQ(test::HttpsGet(serve.port(), ca, fill(2)), "500 ");
  postgres.Start();

  EXPECT_TRUE(test::Eventually(
      [&] { return test::HttpGet(serve.admin_port(), "/readyz") == "200 ready\n"; }));
  // The fill refused during the outage is sent again to the same process, which was not restarted.
  EXPECT_EQ(test::HttpsGet(serve.port(), ca, fill(2)), "200 :T^1^1:");
  EXPECT_EQ(test::HttpsGet(serve.port(), ca, fill(1)), "200 :T^1^1:") << "a repetition";
  // With a width of 0.25 the line at 98.60 falls in the band from 394 * 0.25 = 98.50 to 98.75.
  EXPECT_EQ(test::HttpsGet(serve.port(), ca,
                           test::StudyTarget(1, token, test::ZoneText({"98.60"}, {}, "ES"))),
            "200 :B^98.50^98.75^1^1^1^100:");
  const std::string metrics = test::HttpGet(serve.admin_port(), "/metrics");
  // Exactly one: the second fill, sent while the server was stopped.
  EXPECT_NE(metrics.find("corvane_requests_total{type=\"2\",status=\"500\",outcome=\"5xx\"} 1\n"),
            std::string::npos)
      << metrics;
  EXPECT_NE(metrics.find("corvane_active_users{instrument=\"ES\"} 1\n"), std::string::npos);
  serve.process().Signal(SIGTERM);
  EXPECT_EQ(serve.process().Wait(std::chrono::seconds(20)), 0) << serve.Errors();
  // Four fills were sent, one failed and one was a repetition, which leaves two records.
  EXPECT_EQ(test::PgQuery(db, "SELECT count(*) FROM trade_records"), "2");
}

TEST_F(ZonedOperator, BackupCopiesTheDatabaseWhileTheServiceWrites) {
  const std::string db = dir_.File("zones.db");
  const std::string token = AddUser(db, "alice");
  // No rate limit, because the sender below sends without a pause.
  test::ServeProcess serve(dir_, "serve", db, certificate_, {"--rate-limit", "0"});
  // Fills keep coming while the copies are made.
  std::atomic<int> acknowledged{0};
  // Read by the sender's thread and set by the test's, hence atomic.
  std::atomic<bool> done{false};
  std::thread sender([&] {
    // A new index each time makes every fill a new record, so records can be compared with
    // acknowledgements.
    for (int index = 0; !done; ++index) {
      const std::string answer = test::HttpsGet(
          serve.port(), certificate_.cert_file,
          test::StudyTarget(2, token, test::TradeReport({test::TradeRecordText(1, index)})));
      if (answer == "200 :T^1^1:") ++acknowledged;
    }
  });
  // At least 6 fills are acknowledged before the copy starts, which is what the lower bound of 5
  // below rests on.
  ASSERT_TRUE(test::Eventually([&] { return acknowledged > 5; }));
  const std::string copy = dir_.File("copy.db");
  std::string err;
  EXPECT_EQ(Zoned({"backup", "--db", db, "--to", copy}, nullptr, &err), 0) << err;
  // Read after the first copy is finished, so it is no lower than the count at the moment of the
  // copy and can serve as its upper bound.
  const int before_second = acknowledged;
  EXPECT_EQ(Zoned({"backup", "--db", db, "--to", copy}, nullptr, &err), 2) << "never over a file";
  EXPECT_NE(err.find("cannot make the copy"), std::string::npos) << err;
  done = true;
  // The thread uses locals of this test by reference, so it must end before they do.
  sender.join();

  // The copy is a whole database of its own: the user, and the fills of one moment.
  SqliteStore store(copy);
  EXPECT_EQ(store.ListUsers().size(), 1u);
  const std::size_t kept = store.TradeRecordsOf("alice").size();
  EXPECT_GE(kept, 5u);
  // One fill at most was committed and not yet acknowledged when the copy was taken.
  EXPECT_LE(kept, static_cast<std::size_t>(before_second) + 1);
  EXPECT_EQ(std::filesystem::status(copy).permissions() & std::filesystem::perms::group_all,
            std::filesystem::perms::none);
  // A source that is missing and one that is not SQLite: both must fail, and neither may leave a
  // file at its target, args[4].
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"backup", "--db", dir_.File("missing.db"), "--to",
                                 dir_.File("c2.db")},
        std::vector<std::string>{"backup", "--db", "postgresql://x@/y", "--to",
                                 dir_.File("c3.db")}}) {
    EXPECT_NE(Zoned(args, nullptr, &err), 0) << args[2];
    EXPECT_FALSE(std::filesystem::exists(args[4])) << args[2];
  }
  // `err` is from the last run, the PostgreSQL one, so the order of the two rows matters here.
  EXPECT_NE(err.find("pg_dump"), std::string::npos) << err;
}

}  // namespace
}  // namespace corvane::zoned
