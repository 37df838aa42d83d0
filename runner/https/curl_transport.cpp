// curl_transport.cpp - the real HTTPS transfer of the session runner, on libcurl's multi
// interface.
//
// Part of the session runner; changed by whoever maintains it. See curl_transport.h for the
// contract. There is no thread: the open transfer moves on only inside Start, BeforeUpdateCall
// and WaitIdle, and none of them but WaitIdle ever waits. Every transfer runs on a fresh easy
// handle; the multi handle keeps the connections between transfers.
#include "runner/https/curl_transport.h"

#include <curl/curl.h>

#include <algorithm>
#include <climits>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <utility>

namespace corvane::runner {
namespace {

// libcurl's global set-up, once per process before the first handle. It is never undone: the
// process may hold transports until it exits.
void InitCurlOnce() {
  static const CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
  if (result != CURLE_OK) {
    throw std::runtime_error(std::string("libcurl cannot start: ") + curl_easy_strerror(result));
  }
}

// "HOST:PORT" as curl's CURLOPT_CONNECT_TO wants it for every host and port of the URL:
// "::HOST:PORT". HOST may be a bracketed IPv6 address. Throws std::invalid_argument otherwise.
std::string ConnectToEntry(const std::string& connect_to) {
  const size_t colon = connect_to.rfind(':');
  const auto bad = [&connect_to](const char* why) {
    return std::invalid_argument("--connect-to '" + connect_to + "' " + why +
                                 " (expected HOST:PORT)");
  };
  if (colon == std::string::npos) throw bad("has no port");
  const std::string host = connect_to.substr(0, colon);
  const std::string port = connect_to.substr(colon + 1);
  if (host.empty()) throw bad("has no host");
  const bool bracketed = host.front() == '[' && host.back() == ']' && host.size() > 2;
  if (!bracketed && host.find_first_of(":[]") != std::string::npos) {
    throw bad("has a host curl cannot read");
  }
  if (host.find_first_of(" \t\r\n") != std::string::npos) throw bad("has white space");
  if (port.empty() || port.size() > 5 ||
      !std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
      std::stoi(port) < 1 || std::stoi(port) > 65535) {
    throw bad("has no port between 1 and 65535");
  }
  return "::" + host + ":" + port;
}

void CheckOptions(const CurlOptions& options) {
  if (options.timeout.count() < 1) {
    throw std::invalid_argument("the transfer timeout must be at least 1 ms");
  }
  if (options.max_body_bytes == 0) {
    throw std::invalid_argument("the body bound must be at least 1 byte");
  }
  if (!options.ca_file.empty()) {
    std::FILE* file = std::fopen(options.ca_file.c_str(), "rb");
    if (file == nullptr) throw std::invalid_argument("cannot read CA file " + options.ca_file);
    std::fclose(file);
  }
}

// Whether libcurl reads `url` as an https URL as it stands, without encoding anything (the flags
// are those of libcurl's own reading of CURLOPT_URL, less the guessing of a scheme).
bool IsHttpsUrl(const std::string& url) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return false;
  bool https = false;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      https = std::string(scheme) == "https";
      curl_free(scheme);
    }
  }
  curl_url_cleanup(parsed);
  return https;
}

// One transfer on its own easy handle; the body grows in the write callback.
struct Transfer {
  CURL* easy = nullptr;
  std::string body;
  size_t max_body_bytes = 0;
  bool body_too_long = false;
  char error[CURL_ERROR_SIZE] = {};

  Transfer() = default;
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;
  ~Transfer() {
    if (easy != nullptr) curl_easy_cleanup(easy);
  }

  static size_t Write(char* data, size_t size, size_t count, void* user) {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    if (bytes > transfer->max_body_bytes - transfer->body.size()) {
      transfer->body_too_long = true;
      return 0;  // libcurl ends the transfer with CURLE_WRITE_ERROR
    }
    transfer->body.append(data, bytes);
    return bytes;
  }
};

}  // namespace

struct CurlTransport::State {
  CurlOptions options;
  CURLM* multi = nullptr;
  curl_slist* connect_to = nullptr;    // shared by the transfers; outlives each of them
  std::unique_ptr<Transfer> open;      // the transfer still running, if any
  std::optional<std::string> pending;  // the answer of a finished transfer, not yet visible
  std::optional<std::string> visible;  // the answer Answer() gives
  TransferOutcome outcome;

  ~State() {
    DropOpen();
    if (multi != nullptr) curl_multi_cleanup(multi);
    curl_slist_free_all(connect_to);
  }

  void DropOpen() {
    if (open == nullptr) return;
    curl_multi_remove_handle(multi, open->easy);
    open.reset();
  }

  void Fail(std::string error) {
    outcome.finished = true;
    outcome.status = 0;
    outcome.error = std::move(error);
  }

  // Sets up a transfer of `url` with every option of the contract; false (and the outcome's
  // error) when libcurl refused one.
  bool Configure(Transfer& transfer, const std::string& url) {
    CURL* easy = transfer.easy;
    CURLcode result = CURLE_OK;
    const auto set = [&](CURLoption option, auto value) {
      if (result == CURLE_OK) result = curl_easy_setopt(easy, option, value);
    };
    set(CURLOPT_ERRORBUFFER, transfer.error);
    set(CURLOPT_URL, url.c_str());
    set(CURLOPT_PATH_AS_IS, 1L);  // the path goes out as the study wrote it
    set(CURLOPT_HTTPGET, 1L);
    set(CURLOPT_PROTOCOLS_STR, "https");
    set(CURLOPT_REDIR_PROTOCOLS_STR, "https");
    set(CURLOPT_FOLLOWLOCATION, 0L);  // a redirect is an answer that is not 2xx
    set(CURLOPT_PROXY, "");           // always direct, whatever the environment names
    set(CURLOPT_SSL_VERIFYPEER, 1L);
    set(CURLOPT_SSL_VERIFYHOST, 2L);
    set(CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_2));
    if (!options.ca_file.empty()) {
      // The CA file replaces the system's certificates, as curl's --cacert does with an empty
      // --capath: only the authorities in that file are trusted.
      set(CURLOPT_CAINFO, options.ca_file.c_str());
      set(CURLOPT_CAPATH, static_cast<const char*>(nullptr));
    }
    if (connect_to != nullptr) set(CURLOPT_CONNECT_TO, connect_to);
    set(CURLOPT_TIMEOUT_MS,
        static_cast<long>(std::min<long long>(options.timeout.count(), LONG_MAX)));
    set(CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(options.max_body_bytes));
    set(CURLOPT_WRITEFUNCTION, &Transfer::Write);
    set(CURLOPT_WRITEDATA, static_cast<void*>(&transfer));
    set(CURLOPT_NOSIGNAL, 1L);
    set(CURLOPT_USERAGENT, "corvane-zones-runner");
    if (result != CURLE_OK) {
      Fail(std::string("libcurl refused an option: ") + curl_easy_strerror(result));
      return false;
    }
    return true;
  }

  // Lets libcurl move the open transfer on without waiting, and takes its result when it ended.
  void Drive() {
    if (open == nullptr) return;
    int running = 0;
    const CURLMcode code = curl_multi_perform(multi, &running);
    if (code != CURLM_OK) {
      Fail(std::string("libcurl: ") + curl_multi_strerror(code));
      DropOpen();
      return;
    }
    int left = 0;
    while (CURLMsg* message = curl_multi_info_read(multi, &left)) {
      if (message->msg != CURLMSG_DONE || open == nullptr || message->easy_handle != open->easy) {
        continue;
      }
      Finish(message->data.result);
    }
  }

  void Finish(CURLcode result) {
    long status = 0;
    curl_easy_getinfo(open->easy, CURLINFO_RESPONSE_CODE, &status);
    outcome.finished = true;
    outcome.status = status;
    if (open->body_too_long) {
      outcome.error =
          "the body is longer than " + std::to_string(options.max_body_bytes) + " bytes";
    } else if (result != CURLE_OK) {
      outcome.error = open->error[0] != '\0' ? open->error : curl_easy_strerror(result);
    } else {
      outcome.error.clear();
    }
    if (result == CURLE_OK && status >= 200 && status <= 299) pending = std::move(open->body);
    DropOpen();
  }
};

CurlTransport::CurlTransport(CurlOptions options) : state_(std::make_unique<State>()) {
  CheckOptions(options);
  InitCurlOnce();
  state_->options = std::move(options);
  if (!state_->options.connect_to.empty()) {
    const std::string entry = ConnectToEntry(state_->options.connect_to);
    state_->connect_to = curl_slist_append(nullptr, entry.c_str());
    if (state_->connect_to == nullptr) throw std::bad_alloc();
  }
  state_->multi = curl_multi_init();
  if (state_->multi == nullptr) throw std::runtime_error("libcurl cannot make a multi handle");
}

CurlTransport::~CurlTransport() = default;

bool CurlTransport::Start(const std::string& url) {
  State& s = *state_;
  s.DropOpen();
  s.pending.reset();
  s.visible.reset();
  s.outcome = TransferOutcome{};
  if (!IsHttpsUrl(url)) {
    s.Fail("not an https URL libcurl can send as it stands");
    return false;
  }
  auto transfer = std::make_unique<Transfer>();
  transfer->max_body_bytes = s.options.max_body_bytes;
  transfer->easy = curl_easy_init();
  if (transfer->easy == nullptr) {
    s.Fail("libcurl cannot make an easy handle");
    return false;
  }
  if (!s.Configure(*transfer, url)) return false;
  const CURLMcode added = curl_multi_add_handle(s.multi, transfer->easy);
  if (added != CURLM_OK) {
    s.Fail(std::string("libcurl: ") + curl_multi_strerror(added));
    return false;
  }
  s.open = std::move(transfer);
  s.Drive();  // opens the connection; an answer found here still waits for BeforeUpdateCall
  return true;
}

const std::string* CurlTransport::Answer() const {
  return state_->visible.has_value() ? &*state_->visible : nullptr;
}

void CurlTransport::BeforeUpdateCall() {
  State& s = *state_;
  s.Drive();
  if (s.pending.has_value()) {
    s.visible = std::move(s.pending);
    s.pending.reset();
  }
}

bool CurlTransport::WaitIdle(std::chrono::milliseconds bound) {
  State& s = *state_;
  const auto deadline = std::chrono::steady_clock::now() + bound;
  s.Drive();
  while (s.open != nullptr) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    // libcurl shortens the wait to its own next timeout.
    const int wait_ms = static_cast<int>(std::min<long long>(left.count(), 1000));
    const CURLMcode code = curl_multi_poll(s.multi, nullptr, 0, wait_ms, nullptr);
    if (code != CURLM_OK) {
      s.Fail(std::string("libcurl: ") + curl_multi_strerror(code));
      s.DropOpen();
      break;
    }
    s.Drive();
  }
  return s.open == nullptr;
}

const TransferOutcome& CurlTransport::last_outcome() const {
  return state_->outcome;
}

}  // namespace corvane::runner
