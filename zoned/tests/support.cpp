// support.cpp - helpers of the zone service's tests.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

#include "protocol/zone_protocol.h"

// Gives the tests their temporary folders, child processes, certificate and study-style texts.
// RunCommand ties the first two together: it starts a ChildProcess with its output in files of a
// TempDir, waits, and reads the files back; MakeTestCertificate runs openssl through it. A
// ChildProcess remembers the exit status once collected and from then on leaves the pid alone.
extern char** environ;

namespace corvane::zoned::test {
namespace {

// The tests' clients write to servers and to haproxy, which close connections on their own (a
// refusal, an instance taken out, a stop, a kill): a closed peer is an error the writing test
// sees, never a signal that ends the whole test program.
[[maybe_unused]] const bool kBrokenPipesAreErrors = [] {
  // Runs during static initialisation, so no test has to call it. Children inherit the ignored
  // signal.
  std::signal(SIGPIPE, SIG_IGN);
  return true;
}();

}  // namespace

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern =
      (std::filesystem::path(base != nullptr && *base != 0 ? base : "/tmp") / "zoned-test-XXXXXX")
          .string();
  // mkdtemp writes the chosen name over the X's in the buffer, so path_ is set only afterwards.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code remove_all reports failure without throwing, which a destructor must not
  // do.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

TestCertificate MakeTestCertificate(const TempDir& dir) {
  TestCertificate certificate{dir.File("cert.pem"), dir.File("key.pem")};
  std::string errors;
  const int status =
      RunCommand({CZ_OPENSSL_COMMAND, "req", "-x509", "-newkey", "ec", "-pkeyopt",
                  "ec_paramgen_curve:prime256v1", "-nodes", "-keyout", certificate.key_file, "-out",
                  certificate.cert_file, "-days", "2", "-subj", "/CN=localhost", "-addext",
                  "subjectAltName=DNS:localhost,IP:127.0.0.1"},
                 nullptr, &errors);
  // A command that outlasts RunCommand's limit gives -1 and throws here too.
  if (status != 0) throw std::runtime_error("openssl req failed: " + errors);
  return certificate;
}

std::string EncodeLikeStudy(std::string_view value) {
  std::string encoded;
  encoded.reserve(protocol::PercentEncodedLength(value));
  protocol::PercentEncode(value, [&encoded](char c) { encoded.push_back(c); });
  return encoded;
}

std::string StudyTarget(int type, std::string_view pass, std::string_view data) {
  return "/s.php?&type=" + std::to_string(type) + "&pass=" + EncodeLikeStudy(pass) +
         "&data=" + EncodeLikeStudy(data);
}

std::string ZoneText(const std::vector<std::string>& buy, const std::vector<std::string>& sell,
                     std::string_view instrument, std::string_view price) {
  std::string text = ":";
  // Runs to the longer list's end: buy {1, 2} and sell {3} give ":B^1:S^3:B^2:" before the P part.
  for (std::size_t i = 0; i < buy.size() || i < sell.size(); ++i) {
    if (i < buy.size()) text += "B^" + buy[i] + ":";
    if (i < sell.size()) text += "S^" + sell[i] + ":";
  }
  text += "P^" + std::string(price) + ":M^" + std::string(instrument) + ":V^003:";
  return text;
}

std::string TradeRecordText(int slot, int fill_index, std::string_view number1, int order_index,
                            std::string_view text2, std::string_view text1) {
  std::string record = "T^" + std::to_string(slot) + "^" + std::to_string(fill_index) + "^1^5^2^" +
                       std::string(number1) + "^1.00^0.25^20240308140509^20240308140510^";
  // Without an order part the record ends in "^:", since the '^' before it is already written.
  // With one, text2 comes before text1.
  if (order_index >= 0) {
    record += std::to_string(order_index) + "^7^" + std::string(text2) + "^" + std::string(text1);
  }
  return record + ":";
}

std::string TradeReport(const std::vector<std::string>& records) {
  // Parentheses matter: braces would make a two-character string of byte 1 and ':'.
  std::string text(1, ':');
  for (const std::string& record : records) text += record;
  return text;
}

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& stdout_file,
                           const std::string& stderr_file) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, stdout_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0600);
  std::vector<char*> args;
  // The pointers refer to the caller's strings, which outlive the spawn call.
  for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
  args.push_back(nullptr);
  // posix_spawn does not search PATH, so argv[0] must be a path to the program. It returns its
  // error number.
  const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) throw std::runtime_error("cannot start " + argv[0]);
}

ChildProcess::~ChildProcess() {
  if (!status_ && pid_ > 0) {
    // SIGKILL cannot be caught, and the Wait after it reaps the child so that no zombie stays.
    kill(pid_, SIGKILL);
    Wait(std::chrono::seconds(10));
  }
}

void ChildProcess::Signal(int signal_number) {
  // Once the status is collected the system may give the pid to another process, so nothing is
  // sent any more.
  if (!status_ && pid_ > 0) kill(pid_, signal_number);
}

std::optional<int> ChildProcess::Wait(std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!status_) {
    int raw = 0;
    // Polls without blocking and before looking at the deadline, so a limit of 0 still checks
    // once.
    const pid_t done = waitpid(pid_, &raw, WNOHANG);
    if (done == pid_) {
      // Exit code 3 gives 3; a child ended by SIGKILL (9) gives 137.
      status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
      break;
    }
    if (std::chrono::steady_clock::now() >= deadline) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return status_;
}

std::string ReadFile(const std::string& path) {
  // A file that cannot be opened reads as "", like an empty one.
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

int RunCommand(const std::vector<std::string>& argv, std::string* stdout_text,
               std::string* stderr_text) {
  // Declared before the child, so a child still running is killed before its folder is removed.
  TempDir dir;
  ChildProcess child(argv, dir.File("out"), dir.File("err"));
  const std::optional<int> status = child.Wait(std::chrono::seconds(60));
  // Read even after a timeout, when the files hold what was written so far.
  if (stdout_text != nullptr) *stdout_text = ReadFile(dir.File("out"));
  if (stderr_text != nullptr) *stderr_text = ReadFile(dir.File("err"));
  return status.value_or(-1);
}

}  // namespace corvane::zoned::test
