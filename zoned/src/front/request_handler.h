// request_handler.h - what the HTTP front hands a request to and what it gets back: the answer
// of one request (status, body, and what the access log names), given to a callback exactly
// once, at once or later from any thread.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_REQUEST_HANDLER_H
#define CORVANE_ZONED_REQUEST_HANDLER_H

#include <functional>
#include <string>
#include <string_view>

namespace corvane::zoned {

struct ServiceAnswer {
  int status = 200;
  std::string body;  // the service's: the protocol's answer for status 200, else empty
  std::string user;  // the user's name once the password was known (for the access log)
  int type = 0;      // the request type once the query was read
  // The connection is closed after this answer: the client's next request, through a load
  // balancer, may reach an instance whose storage answers.
  bool close = false;
  // The Content-Type of a body that is not empty; a text that lives as long as the server (a
  // literal).
  std::string_view content_type = "text/plain; charset=us-ascii";
};

// Receives the answer of one request, exactly once.
using AnswerDone = std::function<void(ServiceAnswer)>;

// Answers one request: called on an I/O thread with the method, the request target as sent and
// the client's address (the views live until it returns); gives the answer to `done` exactly
// once, at once or later from any thread.
using RequestHandler = std::function<void(std::string_view method, std::string_view target,
                                          std::string_view remote_address, AnswerDone done)>;

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_REQUEST_HANDLER_H
