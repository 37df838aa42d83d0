// api_client.h - a client of the service's JSON API and pages for the tests: a GET with a
// header's token or a cookie over TLS, each answer kept in a file that check_openapi.py checks
// against the OpenAPI file.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_TESTS_API_CLIENT_H
#define CORVANE_ZONED_TESTS_API_CLIENT_H

#include <string>

namespace corvane::zoned::test {

struct ApiAnswer {
  int status = 0;  // 0: no answer
  std::string content_type;
  std::string body;
  std::string set_cookie;
};

class ApiClient {
 public:
  // Answers are appended to `answers_file` as JSON lines (none when it is empty).
  ApiClient(int port, std::string ca_file, std::string answers_file);

  // GET `target` with "Authorization: Bearer TOKEN" when a token is given, and a Cookie field
  // when a cookie is.
  ApiAnswer Get(const std::string& target, const std::string& token = {},
                const std::string& cookie = {});

  // Runs check_openapi.py on the OpenAPI file and the answers kept; its exit status, its output
  // in `output`.
  int CheckAnswers(std::string* output) const;

 private:
  int port_;
  std::string ca_file_;
  std::string answers_file_;
};

}  // namespace corvane::zoned::test

#endif  // CORVANE_ZONED_TESTS_API_CLIENT_H
