// page_render_test.cpp - the instrument page of a quiet and of a volatile instrument, served by
// a real service with six hours of history, rendered by headless Chromium: not blank, no console
// error, no text over another (the text boxes of the rendered page, from a copy with a small
// checking script). Set CZ_SCREENSHOTS_TO to a folder to keep the screenshots there.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "api_client.h"
#include "history/open_snapshot_store.h"
#include "history/snapshot.h"
#include "protocol/records.h"
#include "servers.h"
#include "stores/open_store.h"
#include "stores/tokens.h"
#include "support.h"
#include "zones/band_index.h"

namespace corvane::zoned {
namespace {

constexpr int kMinutes = 360;  // the six hours a page shows

// A crowd of traders whose lines follow a price: quiet (a few traders, a price that barely
// moves) or volatile (many traders, a price that trends and swings by a tenth).
struct Crowd {
  std::string instrument;
  int traders;
  int first_user;  // user ids first_user .. first_user + traders - 1
  double price0, trend, swing, spread;

  double Price(int minute) const {
    return price0 + trend * minute / kMinutes + swing * std::sin(minute / 23.0);
  }
  // The buy and sell line of trader i at a minute, in hundredths.
  std::pair<std::int64_t, std::int64_t> Lines(int i, int minute) const {
    std::mt19937 random(static_cast<unsigned>(i * 7919 + minute / 30));
    std::uniform_real_distribution<double> away(0.2, 1.0);
    const double price = Price(minute);
    return {std::llround((price - spread * away(random)) * 100),
            std::llround((price + spread * away(random)) * 100)};
  }
};

std::string Hundredths(std::int64_t value) {
  return FormatHundredths(value);
}

std::string Script() {
  return R"(<script>
(function(){
  var leaves=[];
  var walker=document.createTreeWalker(document.body,NodeFilter.SHOW_TEXT);
  while(walker.nextNode()){
    var node=walker.currentNode;
    if(!node.textContent.trim())continue;
    var tag=node.parentNode.tagName;
    if(tag==='SCRIPT'||tag==='STYLE')continue;
    var range=document.createRange();range.selectNodeContents(node);
    var r=range.getBoundingClientRect();
    if(r.width>0&&r.height>0)leaves.push({r:r,t:node.textContent.trim().slice(0,24)});
  }
  var overlaps=[];
  for(var i=0;i<leaves.length;i++)for(var j=i+1;j<leaves.length;j++){
    var a=leaves[i].r,b=leaves[j].r;
    var x=Math.min(a.right,b.right)-Math.max(a.left,b.left);
    var y=Math.min(a.bottom,b.bottom)-Math.max(a.top,b.top);
    if(x>0.5&&y>0.5)overlaps.push(leaves[i].t+' | '+leaves[j].t);
  }
  var shown=0;
  document.querySelectorAll('svg rect').forEach(function(e){
    var r=e.getBoundingClientRect();if(r.width>0&&r.height>0)shown++;});
  var pre=document.createElement('pre');pre.id='cz-check';
  pre.textContent='CHECK texts='+leaves.length+' rects='+shown+' overlaps='+overlaps.length+
    ' width='+document.documentElement.scrollWidth+'\n'+overlaps.join('\n')+'\nEND';
  document.body.appendChild(pre);
})();
</script>)";
}

class ZonedPageRender : public testing::Test {
 protected:
  void SetUp() override {
    const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(
                                 std::chrono::system_clock::now().time_since_epoch())
                                 .count();
    {
      std::unique_ptr<Store> store = OpenStore(db_);
      for (int id = 1; id <= 52; ++id) {
        ASSERT_TRUE(store->AddUser("trader" + std::to_string(id), HashToken(Token(id)), now));
      }
      std::unique_ptr<SnapshotStore> snapshots = OpenSnapshotStore(db_);
      Record(*snapshots, now);
    }
    serve_ = std::make_unique<test::ServeProcess>(dir_, "serve", db_, certificate_);
    for (const Crowd& crowd : crowds_) {
      for (int i = 0; i < crowd.traders; ++i) {
        const auto [buy, sell] = crowd.Lines(i, kMinutes);
        const std::string answer = test::HttpsGet(
            serve_->port(), certificate_.cert_file,
            test::StudyTarget(
                1, Token(crowd.first_user + i),
                test::ZoneText({Hundredths(buy)}, {Hundredths(sell)}, crowd.instrument,
                               Hundredths(std::llround(crowd.Price(kMinutes) * 100)))));
        ASSERT_EQ(answer.rfind("200 :", 0), 0u) << answer;
      }
    }
  }

  static std::string Token(int id) { return "cz_render_test_token_" + std::to_string(id); }

  // Six hours of snapshots a minute apart, ending a minute ago, as the band method counts them:
  // the traders' lines of each minute put through a band index of the service's settings.
  void Record(SnapshotStore& snapshots, std::int64_t now) {
    BandIndex index{BandConfig{}};
    const std::int64_t start = SnapshotMoment(now, 60) - kMinutes * 60;
    for (int minute = 0; minute < kMinutes; ++minute) {
      const std::int64_t at = start + minute * 60;
      for (const Crowd& crowd : crowds_) {
        for (int i = 0; i < crowd.traders; ++i) {
          const auto [buy, sell] = crowd.Lines(i, minute);
          index.Apply(
              crowd.first_user + i,
              ZoneReport{crowd.instrument, {buy}, {sell}, std::llround(crowd.Price(minute) * 100)},
              at);
        }
      }
      std::vector<ZoneSnapshot> taken;
      for (CrowdZones& zones : index.AllZones()) taken.push_back(SnapshotOf(std::move(zones), at));
      ASSERT_EQ(snapshots.Record(taken, 0), 2);
    }
  }

  // Runs Chromium on a copy of the page; its output and standard error.
  std::pair<std::string, std::string> Chromium(const std::string& page_file,
                                               const std::vector<std::string>& what) {
    const std::string profile = dir_.File("chromium-profile");
    std::vector<std::string> argv = {CZ_CHROMIUM_COMMAND,
                                     "--headless",
                                     "--no-sandbox",
                                     "--disable-gpu",
                                     "--hide-scrollbars",
                                     "--user-data-dir=" + profile,
                                     "--enable-logging=stderr",
                                     "--v=0",
                                     "--window-size=1400,1000"};
    argv.insert(argv.end(), what.begin(), what.end());
    argv.push_back("file://" + page_file);
    std::string out, err;
    EXPECT_EQ(test::RunCommand(argv, &out, &err), 0) << err;
    std::filesystem::remove_all(profile);
    return {out, err};
  }

  void ExpectRenders(const std::string& instrument, const std::string& shot_name) {
    SCOPED_TRACE(instrument);
    test::ApiClient client(serve_->port(), certificate_.cert_file, "");
    const test::ApiAnswer page = client.Get("/zones/" + instrument, Token(1));
    ASSERT_EQ(page.status, 200);
    const std::string plain = dir_.File(instrument + ".html");
    std::ofstream(plain) << page.body;
    std::string checked_body = page.body;
    checked_body.insert(checked_body.rfind("</body>"), Script());
    const std::string checked = dir_.File(instrument + "-checked.html");
    std::ofstream(checked) << checked_body;

    const std::string shot = dir_.File(shot_name);
    const auto [shot_out, shot_err] = Chromium(plain, {"--screenshot=" + shot});
    EXPECT_EQ(shot_err.find("CONSOLE"), std::string::npos) << shot_err;
    // Not blank: a screenshot of one colour compresses to a few hundred bytes.
    ASSERT_TRUE(std::filesystem::exists(shot));
    EXPECT_GT(std::filesystem::file_size(shot), 20000u);

    const auto [dom, dom_err] = Chromium(checked, {"--virtual-time-budget=2000", "--dump-dom"});
    EXPECT_EQ(dom_err.find("CONSOLE"), std::string::npos) << dom_err;
    const std::size_t at = dom.find("id=\"cz-check\">CHECK ");
    ASSERT_NE(at, std::string::npos) << dom.substr(0, 2000);
    const std::string report = dom.substr(at, dom.find("END", at) - at);
    EXPECT_NE(report.find(" overlaps=0 "), std::string::npos) << report;
    const int texts = std::stoi(report.substr(report.find("texts=") + 6));
    const int rects = std::stoi(report.substr(report.find("rects=") + 6));
    EXPECT_GT(texts, 40) << report;
    EXPECT_GT(rects, 1000) << report;  // the heat map's cells
    const int width = std::stoi(report.substr(report.find("width=") + 6));
    EXPECT_LE(width, 1400) << report;  // nothing runs off the side of the window

    if (const char* keep = std::getenv("CZ_SCREENSHOTS_TO"); keep != nullptr && *keep != '\0') {
      std::filesystem::copy_file(shot, std::filesystem::path(keep) / shot_name,
                                 std::filesystem::copy_options::overwrite_existing);
    }
  }

  test::TempDir dir_;
  test::TestCertificate certificate_ = test::MakeTestCertificate(dir_);
  std::string db_ = dir_.File("zones.db");
  std::vector<Crowd> crowds_ = {{"QUIET", 12, 1, 100.0, 0.2, 0.15, 0.9},
                                {"VOLA", 40, 13, 4000.0, 320.0, 90.0, 60.0}};
  std::unique_ptr<test::ServeProcess> serve_;
};

TEST_F(ZonedPageRender, QuietAndVolatileInstrumentPagesRenderWithoutOverlapOrError) {
  ExpectRenders("QUIET", "instrument-page-quiet.png");
  ExpectRenders("VOLA", "instrument-page-volatile.png");
}

}  // namespace
}  // namespace corvane::zoned
