// http_transport.h - the HTTPS transfer behind StartHttpRequest and HttpResponseText.
//
// Part of the stand-in host (corvane_simhost); changed by whoever maintains the stand-in host.
// SimHost hands every request of the study to one transport and asks it for the answer. The
// scripted transport of the tests (scripted_transport.h) and a real network transport implement
// this interface.
#ifndef CORVANE_SIMHOST_HTTP_TRANSPORT_H
#define CORVANE_SIMHOST_HTTP_TRANSPORT_H

#include <string>

namespace corvane::sim {

class HttpTransport {
 public:
  virtual ~HttpTransport() = default;

  // Starts a GET of `url`; false when the request could not be started. Every start, whether it
  // started or not, drops the answer of the previous request: from then on only an answer to
  // this request can become visible.
  virtual bool Start(const std::string& url) = 0;

  // The answer to the last request when it is visible, else null. The text stays valid until
  // the next Start or BeforeUpdateCall.
  virtual const std::string* Answer() const = 0;

  // Called by the host right before each update call (the last call included, a defaults call
  // not), so that the transport can make an answer visible for that call.
  virtual void BeforeUpdateCall() = 0;
};

}  // namespace corvane::sim

#endif  // CORVANE_SIMHOST_HTTP_TRANSPORT_H
