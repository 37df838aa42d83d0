// api_client.cpp - the tests' client of the JSON API and the pages.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include "api_client.h"

#include <httplib.h>

#include <cstdio>
#include <fstream>
#include <utility>

#include "support.h"

namespace corvane::zoned::test {

namespace {

std::string Json(const std::string& bytes) {
  std::string out = "\"";
  for (const char c : bytes) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (byte < 0x20 || byte >= 0x7f) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", byte);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

}  // namespace

ApiClient::ApiClient(int port, std::string ca_file, std::string answers_file)
    : port_(port), ca_file_(std::move(ca_file)), answers_file_(std::move(answers_file)) {}

ApiAnswer ApiClient::Get(const std::string& target, const std::string& token,
                         const std::string& cookie) {
  httplib::SSLClient client("localhost", port_);
  client.set_ca_cert_path(ca_file_.c_str());
  client.enable_server_certificate_verification(true);
  client.set_url_encode(false);
  client.set_connection_timeout(5, 0);
  client.set_read_timeout(10, 0);
  httplib::Headers headers;
  if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
  if (!cookie.empty()) headers.emplace("Cookie", cookie);
  ApiAnswer answer;
  httplib::Result result = client.Get(target.c_str(), headers);
  if (!result) return answer;
  answer.status = result->status;
  answer.content_type = result->get_header_value("Content-Type");
  answer.body = result->body;
  answer.set_cookie = result->get_header_value("Set-Cookie");
  if (!answers_file_.empty()) {
    std::ofstream out(answers_file_, std::ios::app);
    out << "{\"path\":" << Json(target) << ",\"status\":" << answer.status
        << ",\"content_type\":" << Json(answer.content_type) << ",\"body\":" << Json(answer.body)
        << "}\n";
  }
  return answer;
}

int ApiClient::CheckAnswers(std::string* output) const {
  std::string errors;
  const int status = RunCommand(
      {CZ_PYTHON_COMMAND, CZ_OPENAPI_CHECK, CZ_OPENAPI_FILE, answers_file_}, output, &errors);
  if (output != nullptr) *output += errors;
  return status;
}

}  // namespace corvane::zoned::test
