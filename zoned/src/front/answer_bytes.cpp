// answer_bytes.cpp - an answer's bytes in one buffer.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "front/answer_bytes.h"

#include <ostream>  // before Beast, whose string view prints to one

#include <boost/beast/http/status.hpp>
#include <charconv>

namespace corvane::zoned {

namespace {

void AppendNumber(std::string& out, std::size_t number) {
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, number).ptr;
  out.append(digits, end);
}

}  // namespace

void WriteAnswerBytes(std::string& out, unsigned version, const ServiceAnswer& answer,
                      bool keep_alive) {
  const auto status = static_cast<unsigned>(answer.status);
  const auto reason =
      boost::beast::http::obsolete_reason(boost::beast::http::int_to_status(status));
  out.clear();
  out.append(version == 10 ? "HTTP/1.0 " : "HTTP/1.1 ");
  AppendNumber(out, status);
  out += ' ';
  out.append(reason.data(), reason.size());
  out.append("\r\nCache-Control: no-store\r\n");
  if (answer.status == 405) out.append("Allow: GET\r\n");
  for (const auto& [name, value] : answer.fields) {
    // A value is the service's own; one that could end the field is left out rather than let
    // it begin another.
    if (value.find_first_of("\r\n") != std::string::npos) continue;
    out.append(name);
    out.append(": ");
    out.append(value);
    out.append("\r\n");
  }
  if (!answer.body.empty()) {
    out.append("Content-Type: ");
    out.append(answer.content_type);
    out.append("\r\n");
  }
  if (version == 10 && keep_alive) out.append("Connection: keep-alive\r\n");
  if (version != 10 && !keep_alive) out.append("Connection: close\r\n");
  out.append("Content-Length: ");
  AppendNumber(out, answer.body.size());
  out.append("\r\n\r\n");
  out.append(answer.body);
}

}  // namespace corvane::zoned
