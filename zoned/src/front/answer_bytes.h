// answer_bytes.h - an answer as the bytes the server writes: the status line, the fields it
// always sends and the body, into one buffer, so that one write (one TLS record) carries it.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#ifndef CORVANE_ZONED_ANSWER_BYTES_H
#define CORVANE_ZONED_ANSWER_BYTES_H

#include <string>

#include "front/request_handler.h"

namespace corvane::zoned {

// Replaces `out` with the answer to a request of HTTP version `version` (10 or 11): the status
// and its reason, Cache-Control: no-store, Allow: GET for a 405, the answer's own fields (one
// whose value holds a CR or LF left out), the Content-Type of a body,
// Connection: close (HTTP/1.1 not kept) or keep-alive (HTTP/1.0 kept), its Content-Length, the
// body.
void WriteAnswerBytes(std::string& out, unsigned version, const ServiceAnswer& answer,
                      bool keep_alive);

}  // namespace corvane::zoned

#endif  // CORVANE_ZONED_ANSWER_BYTES_H
