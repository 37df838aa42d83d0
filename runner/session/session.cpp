// session.cpp - the course of one session: the traders and their hosts set up, the header, the
// loop of update calls with the user's actions between them, the end (also of a session that
// failed or was interrupted) and what the pictures and the page are made from.
//
// Part of the session runner; changed by whoever maintains it. session_parts.h says which file
// does which job.
#include "runner/session/session.h"

#include <algorithm>
#include <csignal>
#include <exception>
#include <utility>

#include "runner/session/session_parts.h"

namespace corvane::runner {

// Carries one session from its checked set-up to its result. The constructor gives each trader a
// host, a transport and a watch of its own. Run then loads the charts, makes the defaults calls
// and writes the header, and at each call time applies the due actions before calling every
// trader's study. At the end it takes the snapshots first, then makes the last calls, writes the
// end line and gathers the logs. The traders share the session's clock, its transcript and the
// record of which trader was called last.
std::string SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "signal " + std::to_string(signal);
  }
}

namespace detail {

// The arguments are checked before a trader is built, so a call that fails these checks leaves the
// transcript without a line.
Session::Session(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                 Transcript& transcript, const SessionOptions& options)
    : scenario_(scenario),
      info_(info),
      transcript_(transcript),
      options_(options),
      redactor_(scenario.Secrets()),
      start_ms_(scenario.start.ToEpochMilliseconds()) {
  if (study == nullptr) throw std::invalid_argument("the session needs the study's routine");
  if (scenario.traders.empty()) throw std::invalid_argument("the scenario has no trader");
  const bool https = scenario.service.kind == ServiceSetup::Kind::Https;
  if (https) {
    // A full list of networks wins; the single network counts only for one trader with an empty
    // list. Other combinations leave networks_ empty: two traders with one listed network end up
    // with 0 entries against 2 traders, and the check below throws. That check also catches a null
    // entry.
    if (options.networks.size() == scenario.traders.size()) {
      networks_ = options.networks;
    } else if (scenario.traders.size() == 1 && options.networks.empty()) {
      networks_.push_back(options.network);
    }
    if (networks_.size() != scenario.traders.size() ||
        std::find(networks_.begin(), networks_.end(), nullptr) != networks_.end()) {
      throw std::invalid_argument(
          "the scenario's service is https, and no HTTPS transport is given for each trader");
    }
  }
  for (size_t i = 0; i < scenario.traders.size(); ++i) {
    // Each trader lives on the heap because the chooser, the watch and the host's observer keep
    // its address; it must not move when traders_ grows.
    auto trader = std::make_unique<Trader>(scenario.traders[i], scenario.service);
    Trader* self = trader.get();
    if (https) trader->network = networks_[i];
    // With a null network the RecordingTransport makes a scripted transport and asks the chooser
    // for the reply to each request. With https the chooser is not called.
    trader->transport = std::make_shared<RecordingTransport>(
        https ? trader->network->transport() : nullptr,
        [self](const std::string& url) { return self->scripted.Choose(url); });
    trader->watch.emplace(*this, *self);
    // HostOptions copies trader.transport, so the transport has to exist before the host is made.
    trader->host.emplace(study, HostOptions(*trader));
    trader->host->SetObserver(&*trader->watch, CallWatch::kRoutines);
    // The transcript is written as the session goes: the host keeps no drawing history, only
    // the notes not yet written.
    trader->host->chartbook().KeepHistory(false);
    trader->host->chartbook().StreamNotes(true);
    traders_.push_back(std::move(trader));
  }
}

sim::SimHostOptions Session::HostOptions(const Trader& trader) {
  sim::SimHostOptions options;
  options.chart_number = trader.setup.chart_number;
  options.symbol = trader.setup.symbol;
  options.chartbook_text = scenario_.chartbook;
  // Session time 0, which is the scenario's start as a date and time value.
  options.now = ValueAt(0);
  options.host_time_zone = scenario_.time_zone;
  options.transport = trader.transport;
  return options;
}

// The chart, open charts and settings of a trader as the header shows them.
void Session::TraderHeader(const Trader& trader, Json& into) const {
  const TraderSetup& setup = trader.setup;
  Json chart{{"number", setup.chart_number},
             {"symbol", setup.symbol},
             {"bars", setup.bars.size()},
             {"bars_source", setup.bars_source},
             {"price_index", setup.price_index}};
  // A chart without bars gets no last_price, since back() needs at least one element.
  if (!setup.bars.empty()) chart["last_price"] = PriceJson(setup.bars.back().price);
  into["chart"] = chart;
  Json charts = Json::array();
  for (const OpenChartSetup& open : setup.charts) {
    charts.push_back(Json{{"number", open.number}, {"symbol", open.symbol}});
  }
  into["charts"] = charts;
  Json settings = Json::object();
  // Settings are keyed by name, so a key listed twice shows its last value.
  for (const SettingValue& value : setup.settings) {
    settings[value.key->key] = SettingJson(value, redactor_);
  }
  into["settings"] = settings;
}

// The study's name and description are read from the first trader's host and stand for all
// traders. A lone trader's chart, charts and settings sit at the top level of the header, while a
// crowd has them per entry under "traders". In both forms "timeline" is the number of actions, not
// the actions themselves.
void Session::Header() {
  const sim::SimHost& host = *traders_.front()->host;
  Json header;
  header["type"] = "session";
  header["scenario"] = scenario_.file_name;
  if (!scenario_.title.empty()) header["title"] = scenario_.title;
  header["study"] = Json{{"library_name", info_.library_name},
                         {"version", info_.version},
                         {"name", host.StudyName()},
                         {"description", host.StudyDescription()}};
  header["clock"] = Json{{"start", scenario_.start.ToText()},
                         {"calls_per_second", scenario_.calls_per_second},
                         {"duration", SessionSeconds(scenario_.duration_ms)},
                         {"update_calls", scenario_.UpdateCallCount()}};
  Json host_json{{"time_zone", scenario_.time_zone}};
  host_json["chartbook"] =
      scenario_.chartbook.has_value() ? Json(*scenario_.chartbook) : Json(nullptr);
  header["host"] = host_json;
  if (!scenario_.crowd) TraderHeader(*traders_.front(), header);
  const ServiceSetup& service = scenario_.service;
  Json service_json;
  if (service.kind == ServiceSetup::Kind::Https) {
    service_json["kind"] = "https";
  } else {
    service_json["kind"] = "scripted";
    service_json["replies"] = service.replies.size();
    // The zones can hold secret texts, so they pass through the redactor; a script without zones
    // shows null instead of leaving the key out.
    service_json["zones"] =
        service.zones.has_value() ? Json(redactor_.Text(*service.zones)) : Json(nullptr);
    service_json["acknowledge_fills"] = service.acknowledge_fills;
  }
  header["service"] = service_json;
  if (scenario_.crowd) {
    Json traders = Json::array();
    for (const auto& trader : traders_) {
      Json entry{{"name", trader->setup.name}};
      TraderHeader(*trader, entry);
      entry["timeline"] = trader->setup.timeline.size();
      traders.push_back(std::move(entry));
    }
    header["traders"] = std::move(traders);
  } else {
    header["timeline"] = traders_.front()->setup.timeline.size();
  }
  Emit(std::move(header));
}

// The bars come in by value and are moved into the snapshot. Drawing texts are masked in the
// snapshot's own map, and the host's drawings keep theirs.
ChartSnapshot Session::Snapshot(const Trader& trader, int32_t chart,
                                std::vector<sim::Bar> bars) const {
  ChartSnapshot snapshot;
  snapshot.trader = std::string(NameOf(trader));
  snapshot.number = chart;
  snapshot.symbol = trader.host->chartbook().Symbol(chart);
  snapshot.bars = std::move(bars);
  snapshot.drawings = trader.host->Drawings(chart);
  for (auto& [number, drawing] : snapshot.drawings) drawing.text = redactor_.Text(drawing.text);
  return snapshot;
}

// Run asks for this after the last calls, so drawings_left counts what the study left behind on
// every chart in trader.charts, by chart number.
Json Session::EndOf(const Trader& trader) const {
  const sim::SimHost& host = *trader.host;
  Json end;
  end["calls"] = host.call_count();
  end["requests"] = trader.requests;
  end["answers"] = trader.answers;
  end["log_lines"] = trader.log_lines;
  Json left = Json::object();
  for (const int32_t chart : trader.charts) {
    left[std::to_string(chart)] = host.chartbook().DrawingCount(chart);
  }
  end["drawings_left"] = left;
  return end;
}

// The line that says where an interrupted session stopped, before its last calls.
void Session::NoteInterruption() {
  Json event;
  event["t"] = SessionSeconds(now_ms_);
  event["type"] = "interrupted";
  // Reads through the interrupt pointer without a check, so this may be called only once
  // Interrupted() is true.
  event["signal"] = SignalName(static_cast<int>(*options_.interrupt));
  Json calls = Json::object();
  if (scenario_.crowd) {
    for (const auto& trader : traders_) calls[trader->setup.name] = trader->host->call_count();
    event["calls"] = std::move(calls);
  } else {
    event["calls"] = traders_.front()->host->call_count();
  }
  Emit(event);
}

SessionResult Session::Run() {
  for (const auto& trader : traders_) {
    sim::SimHost& host = *trader->host;
    const TraderSetup& setup = trader->setup;
    trader->charts.insert(setup.chart_number);
    host.SetBars(setup.bars);
    // The price series has one entry per bar in the same order: bars priced 10 and 11 give {10,
    // 11}.
    std::vector<float> prices;
    for (const sim::Bar& bar : setup.bars) prices.push_back(bar.price);
    host.SetPriceSeries(std::move(prices));
    host.SetPriceIndex(setup.price_index);
    for (const OpenChartSetup& open : setup.charts) {
      host.OpenChart(open.number, open.symbol);
      trader->charts.insert(open.number);
    }
  }
  // Zero point of the real clock: PaceTo adds the session time to it, so a call at 1500 ms waits
  // until 1.5 seconds after this moment. The defaults calls and the header already use up some of
  // that time.
  real_start_ = std::chrono::steady_clock::now();

  // Each user adds the study to the chart (the defaults call) and sets it up.
  for (const auto& trader : traders_) {
    // These calls run while started_ is still false. What they leave on the hosts waits there
    // until Collect runs below, which keeps the header ahead of it in the transcript.
    calling_ = trader.get();
    in_call_ = true;
    trader->host->DefaultsCall();
    in_call_ = false;
  }
  Header();
  started_ = true;
  for (const auto& trader : traders_) {
    Json call = Event(*trader, "call");
    call["call"] = trader->host->call_count();
    call["kind"] = "defaults";
    Emit(call);
    Collect(*trader);
    // The scenario's settings go in after the defaults call, as a user's changes would. The
    // setting watch is reset only then, so that it starts from these values.
    for (const SettingValue& value : trader->setup.settings) ChangeSetting(*trader->host, value);
    trader->settings.Reset(*trader->host);
  }

  const int64_t calls = scenario_.UpdateCallCount();
  try {
    // The interrupt is looked at before each round and again after the actions, but not between
    // traders: once a round of calls has begun, every trader gets its call for that time.
    for (int64_t k = 0; k < calls && !Interrupted(); ++k) {
      const int64_t t = scenario_.CallTimeMs(k);
      ApplyDue(t);
      if (Interrupted()) break;
      for (const auto& trader : traders_) Call(*trader, t, false);
      if (options_.on_progress) options_.on_progress(k + 1, calls);
    }
    // Actions may fall after the last update call. With a last call at 9500 ms and a duration of
    // 10000 ms, an action at 9800 ms is carried out only here.
    if (!Interrupted()) ApplyDue(scenario_.duration_ms);
  } catch (const SessionError& error) {
    // The exception may have skipped the line that clears the flag, and the last calls below need
    // it to start out false.
    in_call_ = false;
    Trader& failed = calling_ != nullptr ? *calling_ : *traders_.front();
    Json event = Event(failed, "error");
    event["text"] = redactor_.Text(error.what());
    Emit(event);
    // Every trader still gets its last call, at the time the session had reached and after the
    // error line. The same exception then goes on to the caller, so there is no result and no end
    // line.
    for (const auto& trader : traders_) Call(*trader, now_ms_, true);
    throw;
  }

  SessionResult result;
  if (Interrupted()) NoteInterruption();
  result.interrupted_by = Interrupted() ? static_cast<int>(*options_.interrupt) : 0;
  for (const auto& trader : traders_) {
    const sim::SimHost& host = *trader->host;
    const TraderSetup& setup = trader->setup;
    result.charts.push_back(Snapshot(*trader, setup.chart_number, setup.bars));
    // Must come before the copy chart is added, because back() is the study's own chart only until
    // then.
    result.charts.back().fills = trader->host->fills();
    const StudyInput& copy_setting = host.Setting(FindSettingKey("copy_to_chart")->index);
    const int32_t copy_chart = copy_setting.InputValue.Integer;
    // A copy chart is added only for a positive number other than the trader's own chart that is
    // open now. With own chart 1, a setting of 3 adds chart 3 if it is open, while 0 or 1 adds
    // nothing. Its snapshot carries no bars.
    if (copy_setting.InputType != InputTypeText && copy_chart > 0 &&
        copy_chart != setup.chart_number && host.chartbook().IsOpen(copy_chart)) {
      result.charts.push_back(Snapshot(*trader, copy_chart, {}));
    }
  }

  // An interrupted session ends where it stood.
  const int64_t last_ms = result.interrupted_by != 0 ? now_ms_ : scenario_.duration_ms;
  for (const auto& trader : traders_) Call(*trader, last_ms, true);

  Json end;
  end["t"] = SessionSeconds(now_ms_);
  end["type"] = "end";
  if (scenario_.crowd) {
    Json traders = Json::object();
    // Built after the last calls, so the counts include them.
    for (const auto& trader : traders_) traders[trader->setup.name] = EndOf(*trader);
    end["traders"] = std::move(traders);
  } else {
    end.update(EndOf(*traders_.front()));
  }
  // Uses the value stored before the last calls, so a signal that arrives during them does not
  // change the end line.
  if (result.interrupted_by != 0) end["interrupted"] = SignalName(result.interrupted_by);
  Emit(end);

  for (const auto& trader : traders_) {
    const std::string prefix = scenario_.crowd ? trader->setup.name + ": " : "";
    for (sim::LogLine& line : trader->log) {
      result.log.push_back(sim::LogLine{prefix + std::move(line.text), line.show_log, line.call});
    }
    // Swapping with an empty vector gives the memory back at once, which clear() need not do; the
    // texts were already moved into the result.
    std::vector<sim::LogLine>().swap(trader->log);
    result.transfers += trader->transfers;
    result.failed_transfers += trader->failed_transfers;
  }
  return result;
}

}  // namespace detail

// The Session lives only for this call and refers to the scenario, info, transcript and options
// instead of copying them, so they must stay valid until it returns.
SessionResult RunSession(const Scenario& scenario, StudyRoutine study, const StudyInfo& info,
                         Transcript& transcript, const SessionOptions& options) {
  detail::Session session(scenario, study, info, transcript, options);
  return session.Run();
}

}  // namespace corvane::runner
