// scenario_service.cpp - reading a scenario's [service]: a scripted service's replies or an
// https service's address, certificates and time bounds.
//
// Part of the session runner; changed by whoever maintains it. The schema is documented in
// runner/README.md; keep the two in step.
#include "runner/scenario_tables.h"

namespace corvane::runner {

namespace {

// Fills the service part of a Scenario from its [service] table, turning each scripted reply into
// a Reply through ReadReply. ReadService settles the kind first, because the kind decides which
// other keys may appear, and then refuses keys of the other kind before it reads any of their
// values. Values go straight into the caller's Scenario, so a failure part way leaves it partly
// filled. A key that is absent leaves its field as it was.
Reply ReadReply(const Reader& r, const toml::node& node, const std::string& field) {
  Reply reply;
  if (const auto* text = node.as_string()) {
    reply.kind = Reply::Kind::Answer;
    reply.text = text->get();
    return reply;
  }
  const toml::table* table = node.as_table();
  if (table == nullptr) {
    r.Fail(node, field,
           "a reply is an answer text or a table like { kind = \"no_answer\" }, not " +
               TypeName(node));
  }
  r.CheckKeys(*table, field, {"kind", "text", "late_calls"});
  const toml::node* kind = table->get("kind");
  if (kind == nullptr) {
    // A missing key has no position of its own, so the error points at the table that should hold
    // it.
    r.Fail(Reader::PlaceOfTable(*table), field + ".kind",
           "is missing (\"answer\", \"no_answer\" or \"refusal\")");
  }
  const std::string name = r.String(*kind, field + ".kind");
  if (name == "answer") {
    reply.kind = Reply::Kind::Answer;
    const toml::node* text = table->get("text");
    if (text == nullptr)
      r.Fail(Reader::PlaceOfTable(*table), field + ".text", "is missing (the answer's text)");
    reply.text = r.String(*text, field + ".text");
    if (const toml::node* late = table->get("late_calls")) {
      // The upper limit of 1000000 keeps the narrowing to int32_t free of loss.
      reply.late_calls = static_cast<int32_t>(r.Integer(*late, field + ".late_calls", 0, 1000000));
    }
    return reply;
  }
  if (name == "no_answer" || name == "refusal") {
    reply.kind = name == "refusal" ? Reply::Kind::Refusal : Reply::Kind::NoAnswer;
    // These kinds carry no answer, so a text or late_calls beside them is reported as a mistake,
    // at the key itself, and not ignored.
    for (const char* key : {"text", "late_calls"}) {
      if (const toml::node* extra = table->get(key)) {
        r.Fail(*extra, field + "." + key, "belongs to kind \"answer\" only");
      }
    }
    return reply;
  }
  r.Fail(*kind, field + ".kind",
         "\"" + name + "\" is not a kind of reply (\"answer\", \"no_answer\" or \"refusal\")");
}

}  // namespace

void ReadService(const Reader& r, const toml::table& doc, Scenario& s) {
  const toml::node* node = doc.get("service");
  // Without a [service] table the setup in `s` stays untouched.
  if (node == nullptr) return;
  const toml::table& service = r.Table(*node, "service");
  r.CheckKeys(service, "service",
              {"kind", "replies", "default", "zones", "acknowledge_fills", "connect_to", "ca_file",
               "timeout", "wait"});
  ServiceSetup& setup = s.service;
  if (const toml::node* kind = service.get("kind")) {
    const std::string name = r.String(*kind, "service.kind");
    if (name == "scripted") {
      setup.kind = ServiceSetup::Kind::Scripted;
    } else if (name == "https") {
      setup.kind = ServiceSetup::Kind::Https;
    } else {
      r.Fail(*kind, "service.kind", "\"" + name + "\" is not \"scripted\" or \"https\"");
    }
  }
  // With no kind key this tests the kind the setup already held, so the checks below apply to the
  // default as well.
  const bool scripted = setup.kind == ServiceSetup::Kind::Scripted;
  // Presence alone counts here: a misplaced key is reported as belonging to the other kind even
  // when its value also has the wrong type.
  for (const char* key : {"replies", "default", "zones", "acknowledge_fills"}) {
    if (const toml::node* value = service.get(key); value != nullptr && !scripted) {
      r.Fail(*value, std::string("service.") + key, "belongs to a scripted service only");
    }
  }
  for (const char* key : {"connect_to", "ca_file", "timeout", "wait"}) {
    if (const toml::node* value = service.get(key); value != nullptr && scripted) {
      r.Fail(*value, std::string("service.") + key,
             "belongs to an https service only (kind = \"https\")");
    }
  }
  if (const toml::node* replies = service.get("replies")) {
    const toml::array& list = r.Array(*replies, "service.replies");
    for (size_t i = 0; i < list.size(); ++i) {
      // The index goes into the field name, counted from zero, so a bad second reply is reported
      // under "service.replies[1]".
      setup.replies.push_back(
          ReadReply(r, *list.get(i), "service.replies[" + std::to_string(i) + "]"));
    }
  }
  if (const toml::node* reply = service.get("default")) {
    setup.default_reply = ReadReply(r, *reply, "service.default");
  }
  if (const toml::node* zones = service.get("zones"))
    setup.zones = r.String(*zones, "service.zones");
  if (const toml::node* ack = service.get("acknowledge_fills")) {
    setup.acknowledge_fills = r.Boolean(*ack, "service.acknowledge_fills");
  }
  if (const toml::node* connect = service.get("connect_to")) {
    setup.connect_to = r.String(*connect, "service.connect_to");
    // Searching from the end lets the host part contain colons itself; only what follows the last
    // one is taken as the port.
    const size_t colon = setup.connect_to.rfind(':');
    // Both sides must be non-empty and the port all digits. In "host:8443" the colon is at 4 and
    // the size is 9, so the port starts at 5 and passes; "host:" fails because 5 is not below 5.
    // This tests the form only and looks up no host.
    const bool ok =
        colon != std::string::npos && colon > 0 && colon + 1 < setup.connect_to.size() &&
        setup.connect_to.find_first_not_of("0123456789", colon + 1) == std::string::npos;
    if (!ok) r.Fail(*connect, "service.connect_to", "must be HOST:PORT, like \"127.0.0.1:8443\"");
  }
  if (const toml::node* ca = service.get("ca_file")) {
    const std::string name = r.String(*ca, "service.ca_file");
    setup.ca_file = r.base() / name;
    // Only the file's existence and type are checked here, and the setup keeps the joined path,
    // not the contents. A folder or a missing file is refused, with the name as the scenario wrote
    // it.
    if (!std::filesystem::is_regular_file(setup.ca_file)) {
      r.Fail(*ca, "service.ca_file", "cannot read the file '" + name + "'");
    }
  }
  if (const toml::node* timeout = service.get("timeout")) {
    // The limits are in milliseconds while the scenario gives seconds, so the accepted range is
    // 0.001 to 600, and 0.25 is stored as 250. Zero is refused, so it cannot be used to switch the
    // bound off; the same holds for wait.
    setup.timeout_ms = r.Milliseconds(*timeout, "service.timeout", 1, 600000);
  }
  if (const toml::node* wait = service.get("wait")) {
    setup.wait_ms = r.Milliseconds(*wait, "service.wait", 1, 600000);
  }
}

}  // namespace corvane::runner
