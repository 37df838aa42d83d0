// exchange_cycle.cpp - the due test, the schedule, the choice of request and the transport.
#include "exchange/exchange_cycle.h"

#include <string_view>

#include "exchange/response_handling.h"
#include "exchange/service_url.h"
#include "exchange/trade_report.h"
#include "exchange/zone_request.h"
#include "host/date_time.h"
#include "host/process_heap.h"
#include "host/text_buffer.h"
#include "state/settings.h"

namespace corvane {
namespace {

constexpr double kRequestInterval = 15.0 * kOneSecond;
constexpr const char* kRequestNotBuilt =
    "HTTP request not sent: the study ran out of memory while building it. The next request "
    "tries again.";

// Adds one without overflowing: a counter at the top of the range wraps as 32-bit arithmetic does.
int32_t Incremented(int32_t value) {
  return static_cast<int32_t>(static_cast<uint32_t>(value) + 1u);
}

bool IsEven(int32_t value) {
  return value % 2 == 0;
}

// The base URL's path is the service's, and its "?" opens the query (the build checks the form).
constexpr std::string_view kBaseUrl = kServiceBaseUrl;
static_assert(kBaseUrl.size() > protocol::kServicePath.size() && kBaseUrl.back() == '?' &&
              kBaseUrl.substr(kBaseUrl.size() - 1 - protocol::kServicePath.size(),
                              protocol::kServicePath.size()) == protocol::kServicePath);

}  // namespace

void PercentEncode(const char* text, TextBuffer& out) {
  const std::string_view value(text);
  const size_t length = protocol::PercentEncodedLength(value);
  ReleaseText(out);
  if (length == 0 || length > static_cast<size_t>(kMaxTextLength)) return;
  char* block = static_cast<char*>(heap::Allocate(length + 1));
  if (block == nullptr) return;
  char* w = block;
  protocol::PercentEncode(value, [&w](char c) { *w++ = c; });
  *w = '\0';
  out.Chars = block;
  out.Owned = 1;
  out.Changed = 1;
}

void SendRequest(const StudyCall& call, int32_t type, const char* error_text,
                 const DataBuffer& data) {
  StudyContext& sc = call.sc;
  ScopedText password;
  ScopedText data_value;
  const char* password_text = InputText(call.settings[Setting::UserPassword], kUnsetPassword);
  PercentEncode(password_text, password.buffer());
  PercentEncode(data.text(), data_value.buffer());
  // BASE?&type=T&pass=PASSWORD&data=DATA
  ScopedText url;
  FormatText(url.buffer(), "%s&%s=%d&%s=%s&%s=%s", kServiceBaseUrl, protocol::kTypeKey.data(), type,
             protocol::kPassKey.data(), password.text(), protocol::kDataKey.data(),
             data_value.text());
  int32_t& state = *call.state.request_state;
  if (state != kRequestIdle) return;
  // A request that could not be built whole (the heap had no room for a record, the encoded
  // password or data, or the URL) would tell the service something the user never sent: it is not
  // sent, the exchange stays idle, and the next due tick builds a request again.
  const bool whole = data.finished() && url.buffer().Changed != 0 &&
                     (password_text[0] == '\0' || password.buffer().Owned != 0) &&
                     (data.text()[0] == '\0' || data_value.buffer().Owned != 0);
  if (!whole) {
    call.Log(kRequestNotBuilt, 0);
    return;
  }
  if (sc.StartHttpRequest(&sc, &url.buffer()) != 0) {
    state = kRequestOpen;
  } else {
    call.Log(error_text, 1);
    state = kRequestIdle;
  }
}

void RunExchangeCycle(const StudyCall& call) {
  PersistentState& state = call.state;
  DataBuffer data;
  ResetFillTracking(call);
  if (!(call.now - *state.next_request_time > kHalfSecond)) {  // not due
    HandleResponse(call, data);
    return;
  }
  *state.next_request_time = call.now + kRequestInterval;
  int32_t& counter = *state.request_counter;
  counter = Incremented(counter);
  if (counter == 10) counter = 2;
  data.StartDataText();

  if (IsEven(counter)) {
    *state.request_kind = kTradeDataRequest;
    AppendTradeRecords(call, data);
    call.Log("TRADE DATA REQUEST:", 0);
    call.Log(data.text(), 0);
    if (data.length() != 1 || !data.finished()) {
      SendRequest(call, kTradeDataRequest, "Trade Data HTTP request ERROR", data);
      return;
    }
    counter = Incremented(counter);  // odd now: the zone data request goes out in this tick
  }
  *state.request_kind = kZoneDataRequest;
  AppendZoneRecords(call, data);
  call.Log("ZONE DATA REQUEST:", 0);
  call.Log(data.text(), 0);
  SendRequest(call, kZoneDataRequest, "Zone Data HTTP request ERROR", data);
}

}  // namespace corvane
