// service_script.cpp - the scripted service's choice of reply for each request.
//
// Part of the session runner; changed by whoever maintains it.
#include "runner/session/service_script.h"

#include "simhost/query_text.h"

namespace corvane::runner::detail {

namespace {

// The records of a data text: split at ":", then at "^", empty pieces skipped (as the service
// and the study split them).
std::vector<std::vector<std::string>> SplitRecords(const std::string& data) {
  std::vector<std::vector<std::string>> records;
  size_t start = 0;
  while (start <= data.size()) {
    size_t stop = data.find(':', start);
    if (stop == std::string::npos) stop = data.size();
    std::vector<std::string> fields;
    size_t field_start = start;
    while (field_start <= stop) {
      size_t field_stop = data.find('^', field_start);
      if (field_stop == std::string::npos || field_stop > stop) field_stop = stop;
      if (field_stop > field_start)
        fields.push_back(data.substr(field_start, field_stop - field_start));
      field_start = field_stop + 1;
    }
    if (!fields.empty()) records.push_back(std::move(fields));
    start = stop + 1;
  }
  return records;
}

}  // namespace

Reply ScriptedService::Choose(const std::string& url) {
  if (next_ < setup_.replies.size()) return setup_.replies[next_++];
  const std::string type = sim::QueryValue(url, "type").value_or("");
  if (type == "1" && setup_.zones.has_value()) return Reply{Reply::Kind::Answer, *setup_.zones, 0};
  if (type == "2" && setup_.acknowledge_fills) {
    std::string answer;
    for (const auto& record : SplitRecords(sim::QueryValue(url, "data").value_or(""))) {
      if (record.size() >= 2 && record[0] == "T") answer += "T^" + record[1] + "^1:";
    }
    if (!answer.empty()) return Reply{Reply::Kind::Answer, answer, 0};
  }
  return setup_.default_reply;
}

}  // namespace corvane::runner::detail
