// cli_test.cpp - the corvane-zoned command as an operator uses it: user add, list and revoke;
// serve stopped with SIGTERM and started again on the same database, losing no report; the exit
// statuses, a port in use, and a port file that is never written over what is not a regular file.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <thread>

#include "stores/sqlite_store.h"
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
  int StartServe(std::unique_ptr<test::ChildProcess>& child, const std::string& log_name,
                 const std::string& listen = "127.0.0.1:0") {
    std::filesystem::remove(dir_.File("port"));
    child = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kBinary, "serve", "--db", db(), "--cert", certificate_.cert_file,
                                 "--key", certificate_.key_file, "--listen", listen, "--port-file",
                                 dir_.File("port"), "--band-width", "XYZ=0.25"},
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
  EXPECT_TRUE(std::regex_search(out, std::regex("\nalice\tactive\t[0-9T:Z-]+\t-\t-\tdefault\n")));
  EXPECT_TRUE(std::regex_search(out, std::regex("\nbob\tactive\t")));
  EXPECT_EQ(out.find("cz_"), std::string::npos);

  EXPECT_EQ(Run({"user", "revoke", "alice", "--db", db()}), 0);
  EXPECT_EQ(Run({"user", "revoke", "alice", "--db", db()}), 2);
  EXPECT_EQ(Run({"user", "revoke", "carol", "--db", db()}), 2);
  ASSERT_EQ(Run({"user", "list", "--db", db()}, &out), 0);
  EXPECT_TRUE(
      std::regex_search(out, std::regex("\nalice\trevoked\t[0-9T:Z-]+\t[0-9T:Z-]+\t-\tdefault\n")));

  // bob's lost token replaced: printed once, like the first; alice, revoked, is deleted (only
  // with --yes) and her name is free again.
  ASSERT_EQ(Run({"user", "reissue", "bob", "--db", db()}, &out), 0);
  const std::string bob_again = out.substr(0, out.find('\n'));
  EXPECT_TRUE(std::regex_match(bob_again, std::regex("cz_[0-9a-f]{64}"))) << bob_again;
  EXPECT_NE(bob_again, bob);
  EXPECT_EQ(Run({"user", "reissue", "alice", "--db", db()}, &out), 2) << "revoked";
  EXPECT_EQ(out, "");
  EXPECT_EQ(Run({"user", "delete", "alice", "--db", db()}, nullptr, &err), 2);
  EXPECT_NE(err.find("has 0 trade records kept; `user delete alice --yes`"), std::string::npos)
      << err;
  EXPECT_EQ(Run({"user", "delete", "alice", "--yes", "--db", db()}), 0);
  EXPECT_EQ(Run({"user", "delete", "alice", "--yes", "--db", db()}), 2);
  EXPECT_EQ(Run({"user", "rate", "bob", "30", "--db", db()}), 0);
  ASSERT_EQ(Run({"user", "list", "--db", db()}, &out), 0);
  EXPECT_EQ(out.find("\nalice\t"), std::string::npos) << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("\nbob\tactive\t[0-9T:Z-]+\t-\t-\t30\n"))) << out;
  AddUser("alice");

  // Neither token is anywhere in the database's files.
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string bytes = test::ReadFile(db() + suffix);
    EXPECT_EQ(bytes.find(alice), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find(bob), std::string::npos) << suffix;
    EXPECT_EQ(bytes.find(bob_again), std::string::npos) << suffix;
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
    std::string message;  // in standard error
    int status;           // 64: the command line cannot be used; 1: the service cannot start
  };
  const Case cases[] = {
      {{"--key", key, "--listen", "localhost"}, "--listen", 64},
      {{"--key", key, "--listen", "127.0.0.1:70000"}, "--listen", 64},
      {{"--key", key, "--band-width", "0"}, "--band-width", 64},
      {{"--key", key, "--band-width", "ES=abc"}, "--band-width", 64},
      {{"--key", key, "--band-auto-percent", "0"}, "--band-auto-percent", 64},
      {{"--key", key, "--line-ttl", "0"}, "--line-ttl", 64},
      {{"--key", key, "--line-ttl", "soon"}, "--line-ttl", 64},
      {{"--key", key, "--protocol-version", "00:3"}, "--protocol-version", 64},
      {{"--key", key, "--protocol-version", ""}, "--protocol-version", 64},
      {{"--key", key, "--head-timeout", "0"}, "--head-timeout", 64},
      {{"--key", key, "--max-connections", "0"}, "--max-connections", 64},
      {{"--key", key, "--no-such-option"}, "--no-such-option", 64},
      {{"--key", key, "--rate-limit", "lots"},
       "--rate-limit: takes a whole number from 0 to 1000000, not \"lots\"",
       64},
      {{"--key", key, "--rate-limit", "1.5"},
       "--rate-limit: takes a whole number from 0 to 1000000, not \"1.5\"",
       64},
      {{"--key", key, "--max-connections", "-1"},
       "--max-connections: takes a whole number from 1 to 1000000, not \"-1\"",
       64},
      {{"--key", key, "--head-timeout", "soon"},
       "--head-timeout: takes a number from 0.1 to 600, not \"soon\"",
       64},
      {{"--key", key, "--access-log", dir_.path().string()},
       "cannot open the access log " + dir_.path().string() + ": Is a directory",
       1},
      {{"--key", key, "--listen", "192.0.2.1:0"}, "cannot listen on 192.0.2.1:0", 3},
      {{"--key", not_a_key}, "certificate or the key", 1},
      {{"--key", dir_.File("missing.pem")}, "--key", 64},
      {{}, "--key", 64},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"serve", "--db", db(), "--cert", certificate_.cert_file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    std::string err;
    SCOPED_TRACE(c.message);
    EXPECT_EQ(Run(args, nullptr, &err), c.status);
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
  }
}

// The exit statuses of the commands other than serve, and what they print.
TEST_F(ZonedCli, ExitStatusesAreTheDocumentedOnes) {
  AddUser("alice");
  const std::string missing = dir_.File("typo.db");
  const std::string not_a_database = dir_.File("notes.db");
  std::ofstream(not_a_database) << "these are notes, not a database\n";
  const std::string folder = dir_.path().string();
  const std::vector<std::string> tls = {
      "--cert", certificate_.cert_file, "--key", certificate_.key_file, "--listen", "127.0.0.1:0"};
  auto serve = [&tls](std::vector<std::string> args) {
    args.insert(args.begin(), "serve");
    args.insert(args.end(), tls.begin(), tls.end());
    return args;
  };
  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    std::string out;  // the start of standard output
    std::string err;  // in standard error
  };
  const std::string commands = "(the commands: serve, user, backup; corvane-zoned --help";
  // The user commands named first; others added after them stand behind.
  const std::string user_commands = "(the user commands: add, list, revoke";
  const Case cases[] = {
      {"the version", {"--version"}, 0, "corvane-zoned 1.", ""},
      {"the help, with the program's name",
       {"--help"},
       0,
       "corvane-zoned: the zone service of Corvane Zones\nUsage: corvane-zoned ",
       ""},
      {"serve's help",
       {"serve", "--help"},
       0,
       "Answer the studies over HTTPS (GET /s.php)\nUsage: corvane-zoned serve [OPTIONS]",
       ""},
      {"no command", {}, 64, "", "corvane-zoned: give a command " + commands},
      {"serve without a database",
       {"serve"},
       64,
       "",
       "corvane-zoned: --db is required: give it on the command line (or as db = \"...\" in a "
       "--config file)"},
      {"an unknown command",
       {"frobnicate"},
       64,
       "",
       "corvane-zoned: unknown command \"frobnicate\" " + commands},
      {"a command one slip off",
       {"usr", "add", "x"},
       64,
       "",
       "corvane-zoned: unknown command \"usr\", did you mean \"user\"? " + commands},
      {"a user command one slip off",
       {"user", "ad", "x", "--db", db()},
       64,
       "",
       "corvane-zoned: unknown user command \"ad\", did you mean \"add\"? " + user_commands},
      {"user without its command",
       {"user"},
       64,
       "",
       "corvane-zoned: give a user command " + user_commands},
      {"serve with an empty --db", serve({"--db", ""}), 64, "",
       "corvane-zoned: --db is empty: give the SQLite database file or a postgresql:// URI"},
      {"serve on a file that is no database", serve({"--db", not_a_database}), 1, "",
       "corvane-zoned: the database " + not_a_database + ": prepare: file is not a database"},
      {"user add on a folder",
       {"user", "add", "bob", "--db", folder},
       2,
       "",
       "corvane-zoned: the database " + folder + ": cannot open the database"},
      {"user add with an empty --db",
       {"user", "add", "bob", "--db", ""},
       2,
       "",
       "corvane-zoned: --db is empty"},
      {"user list without --db", {"user", "list"}, 64, "", "--db"},
      {"user add without a name", {"user", "add", "--db", db()}, 64, "", "NAME"},
      {"an unknown option", {"user", "list", "--db", db(), "--extra"}, 64, "", "--extra"},
      {"the users listed", {"user", "list", "--db", db()}, 0, "NAME\tSTATUS", ""},
      {"a mistyped database listed",
       {"user", "list", "--db", missing},
       2,
       "",
       "there is no database"},
      {"a mistyped database revoked",
       {"user", "revoke", "alice", "--db", missing},
       2,
       "",
       "there is no database"},
      {"a folder revoked",
       {"user", "revoke", "alice", "--db", dir_.path().string()},
       2,
       "",
       "there is no database"},
      {"a name taken", {"user", "add", "alice", "--db", db()}, 2, "", "already"},
      {"a reissue of no user",
       {"user", "reissue", "carol", "--db", db()},
       2,
       "",
       "no active user named carol"},
      {"a reissue on a mistyped database",
       {"user", "reissue", "alice", "--db", missing},
       2,
       "",
       "there is no database"},
      {"a delete of no user",
       {"user", "delete", "carol", "--yes", "--db", db()},
       2,
       "",
       "no user named carol"},
      {"a delete without --yes",
       {"user", "delete", "alice", "--db", db()},
       2,
       "",
       "nothing deleted"},
      {"a delete on a mistyped database",
       {"user", "delete", "alice", "--yes", "--db", missing},
       2,
       "",
       "there is no database"},
      {"a rate of no user",
       {"user", "rate", "carol", "10", "--db", db()},
       2,
       "",
       "no user named carol"},
      {"a rate that is no number",
       {"user", "rate", "alice", "fast", "--db", db()},
       64,
       "",
       "requests a minute"},
      {"a negative rate",
       {"user", "rate", "alice", "-1", "--db", db()},
       64,
       "",
       "requests a minute"},
      {"the service's rate again",
       {"user", "rate", "alice", "default", "--db", db()},
       0,
       "",
       "the service's rate limit"},
      {"a rate without its value", {"user", "rate", "alice", "--db", db()}, 64, "", "RATE"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string out, err;
    EXPECT_EQ(Run(c.args, &out, &err), c.status) << err;
    EXPECT_EQ(out.substr(0, c.out.size()), c.out) << out;
    EXPECT_NE(err.find(c.err), std::string::npos) << err;
  }
  // A mistyped database was not made.
  EXPECT_FALSE(std::filesystem::exists(missing));
  // serve's help marks nothing required that --config may give, and every help ends with the
  // exit statuses.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--help"}, {"serve", "--help"}, {"user", "add", "--help"}}) {
    std::string out;
    EXPECT_EQ(Run(args, &out), 0);
    EXPECT_NE(out.find("Exit status: 0 done"), std::string::npos) << out;
    EXPECT_NE(out.find("64 the command line"), std::string::npos) << out;
    if (args[0] == "serve") {
      EXPECT_EQ(out.find("REQUIRED"), std::string::npos) << out;
    }
  }
}

// Standard error's lines carry a time stamp, except under journald (JOURNAL_STREAM naming the
// stream standard error is), which stamps them itself.
TEST_F(ZonedCli, MessagesAreStampedExceptUnderJournald) {
  const std::string missing = dir_.File("typo.db");
  std::string err;
  EXPECT_EQ(Run({"user", "list", "--db", missing}, nullptr, &err), 2);
  EXPECT_TRUE(std::regex_match(
      err, std::regex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\\.[0-9]{3}Z "
                      "corvane-zoned: there is no database [^\n]*\n")))
      << err;
  const auto journal = [&](const std::string& value) {
    std::string said;
    EXPECT_EQ(test::RunCommand({"/bin/sh", "-c",
                                "JOURNAL_STREAM=" + value + " exec \"$0\" user list --db \"$1\"",
                                kBinary, missing},
                               nullptr, &said),
              2);
    return said;
  };
  EXPECT_EQ(journal("$(stat -L -c %d:%i /dev/stderr)").substr(0, 15), "corvane-zoned: ");
  EXPECT_NE(journal("1:1").substr(0, 15), "corvane-zoned: ") << "another stream: stamped";
}

// The database file made unwritable for this process for as long as it lives: by its mode for a
// user, by the immutable attribute for root (whom no mode stops). Empty when neither can be
// set here (root on a file system without the attribute).
class UnwritableFile {
 public:
  static std::unique_ptr<UnwritableFile> Make(const std::string& path) {
    auto file = std::unique_ptr<UnwritableFile>(new UnwritableFile(path));
    if (geteuid() != 0) {
      if (chmod(path.c_str(), 0400) != 0) return nullptr;
    } else if (!file->SetImmutable(true)) {
      return nullptr;
    }
    file->set_ = true;
    return file;
  }
  ~UnwritableFile() {
    if (!set_) return;
    if (geteuid() != 0) {
      chmod(path_.c_str(), 0600);
    } else {
      SetImmutable(false);
    }
  }
  UnwritableFile(const UnwritableFile&) = delete;
  UnwritableFile& operator=(const UnwritableFile&) = delete;

 private:
  explicit UnwritableFile(std::string path) : path_(std::move(path)) {}
  bool SetImmutable(bool immutable) const {
    const int fd = open(path_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    int flags = 0;
    bool done = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
      flags = immutable ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
      done = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    close(fd);
    return done;
  }

  std::string path_;
  bool set_ = false;
};

// A second serve on the same SQLite file would keep a crowd of its own: it does not start, and
// says why, while the first serves on and the user commands still run beside it. A second
// start after the first stopped serves.
TEST_F(ZonedCli, ASecondServeOnOneFileIsRefused) {
  const std::string token = AddUser("alice");
  std::unique_ptr<test::ChildProcess> first, second;
  const int port = StartServe(first, "first");
  ASSERT_GT(port, 0) << test::ReadFile(dir_.File("first.err"));
  EXPECT_EQ(StartServe(second, "second"), 0);
  EXPECT_EQ(second->Wait(std::chrono::seconds(20)), 1);
  const std::string said = test::ReadFile(dir_.File("second.err"));
  EXPECT_NE(said.find("the database " + db() + " is served already by another corvane-zoned serve"),
            std::string::npos)
      << said;
  EXPECT_EQ(said.find("listening on"), std::string::npos) << said;
  EXPECT_TRUE(std::filesystem::exists(db())) << "the served file stays";
  AddUser("bob");
  EXPECT_EQ(Fetch(port, test::StudyTarget(1, token, ":M^XYZ:V^003:")),
            std::make_pair(200, std::string(":")));
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(std::chrono::seconds(20)), 0);
  EXPECT_GT(StartServe(second, "third"), 0) << test::ReadFile(dir_.File("third.err"));
  second->Signal(SIGTERM);
  EXPECT_EQ(second->Wait(std::chrono::seconds(20)), 0);
}

// A database serve cannot write (SQLite opens such a file read-only, without a word) does not
// start a service that would answer every trade report 500: status 1, with the reason.
TEST_F(ZonedCli, ServeRefusesADatabaseItCannotWrite) {
  AddUser("alice");
  const std::unique_ptr<UnwritableFile> unwritable = UnwritableFile::Make(db());
  if (!unwritable) GTEST_SKIP() << "cannot make the database file unwritable here";
  std::unique_ptr<test::ChildProcess> serve;
  const int port = StartServe(serve, "unwritable");
  EXPECT_EQ(port, 0) << "it served";
  if (port > 0) serve->Signal(SIGTERM);
  EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 1);
  const std::string log = test::ReadFile(dir_.File("unwritable.err"));
  EXPECT_NE(log.find("the database cannot be written"), std::string::npos) << log;
}

// A port another service listens on stops the second one at once, with status 3 and a message
// that says so; the first one serves on alone.
TEST_F(ZonedCli, APortInUseStopsTheService) {
  const std::string token = AddUser("alice");
  std::unique_ptr<test::ChildProcess> first;
  const int port = StartServe(first, "first");
  ASSERT_GT(port, 0) << test::ReadFile(dir_.File("first.err"));
  const std::string listen = "127.0.0.1:" + std::to_string(port);
  std::string err;
  EXPECT_EQ(Run({"serve", "--db", dir_.File("other.db"), "--cert", certificate_.cert_file, "--key",
                 certificate_.key_file, "--listen", listen, "--access-log", dir_.File("other.log")},
                nullptr, &err),
            3);
  // The start that failed made no file that stays.
  for (const char* made : {"other.db", "other.db-wal", "other.db-shm", "other.log"}) {
    EXPECT_FALSE(std::filesystem::exists(dir_.File(made))) << made;
  }
  EXPECT_NE(err.find(listen + " is in use by another program; not started"), std::string::npos)
      << err;
  EXPECT_EQ(err.find("listening on"), std::string::npos) << err;
  // The health listener's address in use is said the same way.
  EXPECT_EQ(Run({"serve", "--db", dir_.File("other.db"), "--cert", certificate_.cert_file, "--key",
                 certificate_.key_file, "--listen", "127.0.0.1:0", "--admin-listen", listen},
                nullptr, &err),
            3);
  EXPECT_NE(err.find("--admin-listen: " + listen + " is in use by another program; not started"),
            std::string::npos)
      << err;
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(Fetch(port, test::StudyTarget(1, token, ":M^XYZ:V^003:")),
              std::make_pair(200, std::string(":")));
  }
  first->Signal(SIGTERM);
  EXPECT_EQ(first->Wait(std::chrono::seconds(20)), 0);
}

// The port file is written where there is no file or a regular file, and removed on stop; any
// other kind of file at its path is left as it is and the service does not start.
TEST_F(ZonedCli, ThePortFileNeverReplacesWhatIsNotARegularFile) {
  const std::string fifo = dir_.File("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const std::string folder = dir_.File("folder");
  std::filesystem::create_directory(folder);
  // A device of its own in the test's folder (the null device's numbers), and links to it and to
  // the fifo: never the machine's own /dev/null.
  const std::string device = dir_.File("null-device");
  const bool have_device = mknod(device.c_str(), S_IFCHR | 0600, makedev(1, 3)) == 0;
  const std::string device_link = dir_.File("link-to-device");
  std::filesystem::create_symlink(have_device ? device : fifo, device_link);
  const std::string regular = dir_.File("regular");
  std::ofstream(regular) << "old\n";

  struct Case {
    std::string path;
    bool starts;
    std::filesystem::file_type kind_after;  // when it does not start
  };
  std::vector<Case> cases = {
      {dir_.File("fresh"), true, {}},
      {regular, true, {}},
      {fifo, false, std::filesystem::file_type::fifo},
      {folder, false, std::filesystem::file_type::directory},
      {device_link, false, std::filesystem::file_type::symlink},
  };
  if (have_device) cases.push_back({device, false, std::filesystem::file_type::character});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    std::unique_ptr<test::ChildProcess> serve = std::make_unique<test::ChildProcess>(
        std::vector<std::string>{kBinary, "serve", "--db", db(), "--cert", certificate_.cert_file,
                                 "--key", certificate_.key_file, "--listen", "127.0.0.1:0",
                                 "--port-file", c.path},
        dir_.File("serve.out"), dir_.File("serve.err"));
    if (c.starts) {
      int port = 0;
      for (int i = 0; i < 500 && port == 0; ++i) {
        const std::string text = test::ReadFile(c.path);
        if (!text.empty() && text.back() == '\n' && std::isdigit(text[0])) port = std::stoi(text);
        if (port == 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
      }
      ASSERT_GT(port, 0) << test::ReadFile(dir_.File("serve.err"));
      struct stat written {};
      ASSERT_EQ(lstat(c.path.c_str(), &written), 0);
      EXPECT_TRUE(S_ISREG(written.st_mode));
      serve->Signal(SIGTERM);
      EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 0);
      EXPECT_FALSE(std::filesystem::exists(c.path)) << "removed on stop";
    } else {
      EXPECT_EQ(serve->Wait(std::chrono::seconds(20)), 1);
      EXPECT_NE(test::ReadFile(dir_.File("serve.err")).find("is not a regular file"),
                std::string::npos)
          << test::ReadFile(dir_.File("serve.err"));
      EXPECT_EQ(std::filesystem::symlink_status(c.path).type(), c.kind_after);
    }
  }
  if (have_device) {
    struct stat node {};
    ASSERT_EQ(stat(device.c_str(), &node), 0);
    EXPECT_TRUE(S_ISCHR(node.st_mode));
  }
  // No temporary file was left beside the paths.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".XXXX"), std::string::npos);
    EXPECT_EQ(entry.path().filename().string().rfind("regular.", 0), std::string::npos)
        << entry.path();
  }
}

}  // namespace
}  // namespace corvane::zoned
