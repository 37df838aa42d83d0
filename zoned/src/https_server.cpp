// https_server.cpp - the HTTPS front of the zone service.
//
// Part of the zone service (corvane-zoned); changed by whoever maintains the zone service.
#include "https_server.h"

#include <httplib.h>
#include <openssl/ssl.h>

namespace corvane::zoned {
namespace {

// What the handler learnt about the request, for the access-log line that httplib's logger
// writes right after, on the same thread.
struct RequestNote {
  std::string user;
  int type = 0;
};
// One note per thread, so requests answered at the same time on other workers cannot mix up their
// users and types.
thread_local RequestNote request_note;

}  // namespace

// Sets up the TLS server and two hooks: the pre-routing handler answers each request itself, so no
// routes are registered, and the logger turns the finished answer into an access-log entry.
HttpsServer::HttpsServer(ZoneService& service, AccessLog& access_log, const Clock& clock,
                         const HttpsOptions& options)
    : service_(service),
      access_log_(access_log),
      clock_(clock),
      server_(std::make_unique<httplib::SSLServer>(options.cert_file.c_str(),
                                                   options.key_file.c_str())) {
  // Without a usable certificate and key there is no TLS context to configure; Bind and Run then
  // refuse through IsValid.
  if (!server_->is_valid()) return;
  SSL_CTX_set_min_proto_version(server_->ssl_context(), TLS1_2_VERSION);
  // A pool without workers would accept connections and never serve them, so anything below 1
  // becomes 1.
  const std::size_t threads = static_cast<std::size_t>(options.threads < 1 ? 1 : options.threads);
  // httplib takes ownership of the pool returned here.
  server_->new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
  server_->set_read_timeout(options.read_timeout_seconds, 0);
  server_->set_write_timeout(options.write_timeout_seconds, 0);
  server_->set_keep_alive_timeout(options.keep_alive_seconds);
  // A kept-alive connection holds its worker, so the number of requests on one connection is
  // bounded as well as its idle time.
  server_->set_keep_alive_max_count(100);

  server_->set_pre_routing_handler(
      [this](const httplib::Request& request, httplib::Response& response) {
        // Cleared first, so that a request refused for its body is logged without a user.
        request_note = {};
        if (request.has_header("Transfer-Encoding") ||
            (request.has_header("Content-Length") &&
             request.get_header_value("Content-Length") != "0")) {
          // The service takes no request body; the connection is closed rather than read on.
          response.status = 400;
          response.set_header("Connection", "close");
          return httplib::Server::HandlerResponse::Handled;
        }
        ServiceAnswer answer = service_.Handle(request.method, request.target, request.remote_addr);
        response.status = answer.status;
        if (answer.status == 405) response.set_header("Allow", "GET");
        if (!answer.body.empty()) response.set_content(answer.body, "text/plain; charset=us-ascii");
        response.set_header("Cache-Control", "no-store");
        request_note = {std::move(answer.user), answer.type};
        return httplib::Server::HandlerResponse::Handled;
      });

  server_->set_logger([this](const httplib::Request& request, const httplib::Response& response) {
    AccessEntry entry;
    entry.remote_address = request.remote_addr;
    entry.method = request.method;
    entry.target = request.target;
    entry.status = response.status;
    entry.bytes = response.body.size();
    entry.user = request_note.user;
    entry.type = request_note.type;
    access_log_.Write(entry, clock_.UnixSeconds());
    // Cleared again for answers that httplib gives before the handler runs; they must not be
    // logged under the previous user.
    request_note = {};
  });
}

// Defined here because the header only declares SSLServer, and the unique_ptr needs the full type
// to delete it.
HttpsServer::~HttpsServer() = default;

bool HttpsServer::IsValid() const {
  return server_->is_valid();
}

int HttpsServer::Bind(const std::string& host, int port) {
  if (!IsValid()) return -1;
  if (port == 0) return server_->bind_to_any_port(host);
  return server_->bind_to_port(host, port) ? port : -1;
}

bool HttpsServer::Run() {
  if (!IsValid()) return false;
  // A stop asked for before the start counts as a normal end, hence true.
  if (stop_requested_) return true;
  return server_->listen_after_bind();
}

void HttpsServer::Stop() {
  // Set before the server is stopped, so a Run that has not begun sees it. It is not reset: once
  // stopped, this object does not serve again.
  stop_requested_ = true;
  server_->stop();
}

bool HttpsServer::IsRunning() const {
  return server_->is_running();
}

}  // namespace corvane::zoned
