// session_page.h - the page of a session (session.html): one self-contained HTML file with every
// chart picture inline, side by side in a grid that fits the window, the crowd over time (each
// trader's zone answers in order), and the message log under them (beside them in a wide window)
// with a filter per trader; each zone answer in the log comes with a table of its zones, each
// trade data report and answer with a table of its fills.
//
// Part of the session runner; changed by whoever maintains it.
#ifndef CORVANE_RUNNER_PICTURE_SESSION_PAGE_H
#define CORVANE_RUNNER_PICTURE_SESSION_PAGE_H

#include <cstdint>
#include <string>
#include <vector>

namespace corvane::runner {

struct PageChart {
  std::string trader;   // "" in a session of one trader
  std::string caption;  // e.g. "ana - chart 1 - XYZ"
  std::string svg;      // the picture as RenderChartSvg writes it
};

struct PageLogLine {
  int64_t t_ms = 0;    // the session time
  std::string trader;  // "" in a session of one trader
  std::string text;    // as the study logged it, masked
  bool show_log = false;
  int zone_filter = -1;  // the trader's "Zone Filter (%)" when the line came; -1 unknown
};

struct SessionPage {
  std::string title;
  std::string description;
  std::vector<std::string> traders;  // in the scenario's order; empty for one trader
  std::vector<PageChart> charts;
  std::vector<PageLogLine> log;  // in the order the lines came
};

// The page. Nothing outside it is referred to: no file, no address, no script; it reads the same
// offline. The filter per trader is plain CSS (radio buttons).
std::string RenderSessionHtml(const SessionPage& page);

// A zone of a zone answer as the study reads it, for the page's tables.
struct AnswerZone {
  std::string side;  // "B", "S" or what the answer gives
  double first_price = 0, second_price = 0;
  int32_t count = 0, total = 0, percent = 0;
};
// The zones of the text after "ZONE DATA RESPONSE: ", read as the study reads them: records and
// fields split by the protocol's rule, their numbers read by answer_numbers.h.
std::vector<AnswerZone> ZonesOfAnswer(const std::string& answer);

}  // namespace corvane::runner

#endif  // CORVANE_RUNNER_PICTURE_SESSION_PAGE_H
