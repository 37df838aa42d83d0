// api_test.cpp - the JSON API and the pages against a real service (corvane-zoned serve, as a
// child) on SQLite and on PostgreSQL: the snapshots the service takes, the zones now and at a
// time, the snapshots paged, the pages' sign-in and cookie; bad input answered with the status
// the OpenAPI file documents and nothing stored; every answer checked against that file.
//
// Part of the zone service's tests; changed by whoever maintains the zone service.
#include <gtest/gtest.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "api_client.h"
#include "history/open_snapshot_store.h"
#include "servers.h"
#include "stores/open_store.h"
#include "support.h"

namespace corvane::zoned {
namespace {

enum class Kind { kSqlite, kPostgres };

std::string Now() {
  return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(
                            std::chrono::system_clock::now().time_since_epoch())
                            .count());
}

// "2027-01-02T20:15:00Z".
std::string TimeOf(std::int64_t unix_seconds) {
  const std::time_t time = unix_seconds;
  std::tm parts{};
  gmtime_r(&time, &parts);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &parts);
  return text;
}

// True once `condition` holds, tried four times a second for up to 15 seconds: slowly enough that
// the polling stays within the rate limit.
bool Slowly(const std::function<bool()>& condition) {
  for (int i = 0; i < 60; ++i) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
  }
  return condition();
}

class ZonedApi : public testing::TestWithParam<Kind> {
 protected:
  ZonedApi()
      : db_(GetParam() == Kind::kSqlite ? dir_.File("zones.db")
                                        : test::PgServer::Shared().NewDatabase()) {
    for (const char* name : {"alice", "bob", "carol", "dora"}) tokens_.push_back(AddUser(name));
    serve_ = std::make_unique<test::ServeProcess>(
        dir_, "serve", db_, certificate_,
        std::vector<std::string>{"--snapshot-interval", "1", "--band-width", "0.25", "--rate-limit",
                                 "60", "--rate-burst", "40"});
    client_ = std::make_unique<test::ApiClient>(serve_->port(), certificate_.cert_file,
                                                dir_.File("answers.jsonl"));
  }

  std::string AddUser(const std::string& name) {
    std::string token;
    EXPECT_EQ(test::RunCommand({CZ_ZONED_BINARY, "user", "add", name, "--db", db_}, &token), 0);
    while (!token.empty() && token.back() == '\n') token.pop_back();
    return token;
  }

  // A study's zone data request: one buy and one sell line, the chart price.
  void Report(int user, const std::string& buy, const std::string& sell,
              const std::string& instrument = "ES", const std::string& price = "99.80") {
    const std::string answer = test::HttpsGet(
        serve_->port(), certificate_.cert_file,
        test::StudyTarget(1, tokens_[user], test::ZoneText({buy}, {sell}, instrument, price)));
    EXPECT_EQ(answer.rfind("200 :", 0), 0u) << answer;
  }

  test::ApiAnswer Get(const std::string& target, int user = 0) {
    return client_->Get(target, user >= 0 ? tokens_[user] : std::string());
  }

  void ExpectAnswersMatchTheOpenApiFile() {
    std::string output;
    EXPECT_EQ(client_->CheckAnswers(&output), 0) << output;
  }

  test::TempDir dir_;
  test::TestCertificate certificate_ = test::MakeTestCertificate(dir_);
  std::string db_;
  std::vector<std::string> tokens_;
  std::unique_ptr<test::ServeProcess> serve_;
  std::unique_ptr<test::ApiClient> client_;
};

TEST_P(ZonedApi, SnapshotsOfTheCrowdAreTakenAndReadNowAtATimeAndPaged) {
  Report(0, "98.60", "101.30");
  Report(1, "98.70", "101.30", "ES", "99.90");
  const std::string path = "/api/v1/instruments/ES/";
  // Snapshots each second: wait for three.
  ASSERT_TRUE(Slowly([&] {
    const test::ApiAnswer page =
        client_->Get(path + "snapshots?from=946684800&to=" + Now(), tokens_[0]);
    return page.status == 200 && page.body.find("\"total\":3") != std::string::npos;
  }));

  const test::ApiAnswer list = Get("/api/v1/instruments");
  EXPECT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("{\"instrument\":\"ES\",\"path\":\"ES\",\"active_users\":2}"),
            std::string::npos)
      << list.body;
  EXPECT_EQ(list.content_type, "application/json");

  const test::ApiAnswer now = Get(path + "zones");
  EXPECT_EQ(now.status, 200);
  EXPECT_NE(now.body.find("\"source\":\"now\",\"band_width\":0.25,\"active_users\":2,"
                          "\"last_price\":99.90,\"bands\":[{\"side\":\"buy\",\"low\":98.50,"
                          "\"high\":98.75,\"lines\":2,\"count\":2,\"total\":2,\"percent\":100}"),
            std::string::npos)
      << now.body;

  // The zones at a time: the latest snapshot at or before it, in either form of a time.
  const test::ApiAnswer at = Get(path + "zones?time=" + Now());
  EXPECT_EQ(at.status, 200);
  EXPECT_NE(at.body.find("\"source\":\"snapshot\""), std::string::npos) << at.body;
  EXPECT_NE(at.body.find("\"count\":2,\"total\":2,\"percent\":100"), std::string::npos);
  EXPECT_EQ(Get(path + "zones?time=" + TimeOf(std::stoll(Now()))).status, 200);

  // Pages of one: as many pages as snapshots; one past the last is refused.
  const test::ApiAnswer first = Get(path + "snapshots?from=946684800&to=" + Now() + "&limit=1");
  EXPECT_EQ(first.status, 200);
  EXPECT_NE(first.body.find("\"page\":1,"), std::string::npos);
  const std::size_t pages_at = first.body.find("\"pages\":");
  ASSERT_NE(pages_at, std::string::npos);
  const int pages = std::stoi(first.body.substr(pages_at + 8));
  EXPECT_GE(pages, 3);
  const std::string to = Now();
  EXPECT_EQ(
      Get(path + "snapshots?from=946684800&to=" + to + "&limit=1&page=" + std::to_string(pages))
          .status,
      200);
  const test::ApiAnswer past =
      Get(path + "snapshots?from=946684800&to=2000-01-02T00:00:00Z&page=2");
  EXPECT_EQ(past.status, 400);
  EXPECT_NE(past.body.find("\"field\":\"page\""), std::string::npos) << past.body;
  // Page 1 of a range without snapshots is empty, not an error.
  const test::ApiAnswer empty = Get(path + "snapshots?from=946684800&to=946684801");
  EXPECT_EQ(empty.status, 200);
  EXPECT_NE(empty.body.find("\"total\":0,\"snapshots\":[]"), std::string::npos) << empty.body;

  ExpectAnswersMatchTheOpenApiFile();
}

TEST_P(ZonedApi, BadInputIsAnsweredWithItsStatusAndNothingIsStored) {
  Report(0, "98.60", "101.30");
  const std::string es = "/api/v1/instruments/ES/";
  ASSERT_TRUE(
      Slowly([&] { return client_->Get(es + "zones?time=" + Now(), tokens_[0]).status == 200; }));
  const std::string later = "2099-01-01T00:00:00Z";
  struct Case {
    std::string target;
    int user;  // -1: no token
    int status;
    std::string field;  // named in the error
  };
  const std::string token = tokens_[0];
  const std::vector<Case> cases = {
      {"/api/v1/instruments/NOPE/zones", 0, 404, "instrument"},
      {"/api/v1/instruments/NOPE/snapshots?from=946684800&to=" + Now(), 0, 404, "instrument"},
      {es + "zones?time=2001-01-01T00:00:00Z", 0, 404, "time"},  // before every snapshot
      {es + "zones?time=1999-12-31T23:59:59Z", 0, 400, "time"},
      {es + "zones?time=" + later, 0, 400, "time"},
      {es + "zones?time=soon", 0, 400, "time"},
      {es + "zones?time=2027-02-30T00:00:00Z", 0, 400, "time"},
      {es + "zones?time=-5", 0, 400, "time"},
      {es + "zones?colour=red", 0, 400, "colour"},
      {es + "snapshots?to=" + Now(), 0, 400, "from"},
      {es + "snapshots?from=2001-01-02T00:00:00Z&to=2001-01-01T00:00:00Z", 0, 400, "to"},
      {es + "snapshots?from=946684800&to=" + later, 0, 400, "to"},
      {es + "snapshots?from=946684800&to=946684900&limit=0", 0, 400, "limit"},
      {es + "snapshots?from=946684800&to=946684900&limit=101", 0, 400, "limit"},
      {es + "snapshots?from=946684800&to=946684900&page=0", 0, 400, "page"},
      {es + "snapshots?from=946684800&to=946684900&page=2", 0, 400, "page"},
      {"/api/v1/instruments", -1, 401, ""},
      {es + "zones", -1, 401, ""},
      // A token in the URL is refused, with or without the header.
      {es + "zones?token=" + token, 0, 400, "token"},
      {es + "zones?time=" + token, -1, 400, "token"},
      {"/api/v1/instruments?access_token=x", 0, 400, "token"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.target);
    const test::ApiAnswer answer = Get(c.target, c.user);
    EXPECT_EQ(answer.status, c.status) << answer.body;
    EXPECT_EQ(answer.content_type, "application/json");
    if (!c.field.empty()) {
      EXPECT_NE(answer.body.find("\"field\":\"" + c.field + "\""), std::string::npos)
          << answer.body;
    }
    EXPECT_EQ(answer.body.find(token), std::string::npos);
  }
  EXPECT_EQ(client_->Get("/api/v1/instruments", "cz_" + std::string(64, '0')).status, 401);

  // A revoked token stops working within the directory's check.
  EXPECT_EQ(Get("/api/v1/instruments", 2).status, 200);
  EXPECT_EQ(test::RunCommand({CZ_ZONED_BINARY, "user", "revoke", "carol", "--db", db_}), 0);
  EXPECT_TRUE(Slowly([&] { return Get("/api/v1/instruments", 2).status == 401; }));

  // Over the rate limit: 429, as a study's requests are.
  int refused = 0;
  for (int i = 0; i < 45 && refused == 0; ++i) {
    const test::ApiAnswer answer = Get("/api/v1/instruments", 3);
    if (answer.status == 429) ++refused;
  }
  EXPECT_EQ(refused, 1);

  // Nothing of the refused requests is stored: the snapshots are of ES alone, the line reports
  // alice's alone, and no log line holds the token.
  std::unique_ptr<Store> store = OpenStore(db_);
  std::unique_ptr<SnapshotStore> snapshots = OpenSnapshotStore(db_);
  EXPECT_FALSE(snapshots->AtOrBefore("NOPE", std::stoll(Now()) + 10));
  // Line reports are written by a thread of their own, once a second: alice's is awaited.
  EXPECT_TRUE(Slowly([&] { return !store->ActiveLineReports(0).empty(); }));
  EXPECT_EQ(store->ActiveLineReports(0).size(), 1u);
  EXPECT_EQ(serve_->Errors().find(token), std::string::npos);
  ExpectAnswersMatchTheOpenApiFile();
}

TEST_P(ZonedApi, ThePageTakesTheTokenOnceThenItsCookie) {
  Report(0, "98.60", "101.30");
  const test::ApiAnswer session = Get("/zones/session");
  EXPECT_EQ(session.status, 204);
  EXPECT_NE(session.set_cookie.find("; Secure; HttpOnly; SameSite=Strict"), std::string::npos)
      << session.set_cookie;
  const std::string cookie = session.set_cookie.substr(0, session.set_cookie.find(';'));
  EXPECT_EQ(cookie, "cz_page=" + tokens_[0]);

  const test::ApiAnswer page = client_->Get("/zones/ES", {}, cookie);
  EXPECT_EQ(page.status, 200);
  EXPECT_EQ(page.content_type, "text/html; charset=utf-8");
  EXPECT_NE(page.body.find("<svg"), std::string::npos);
  EXPECT_NE(page.body.find("<td>98.50</td><td>98.75</td>"), std::string::npos);
  // Self-contained: nothing fetched from elsewhere.
  for (const char* outside : {"src=", "href=\"http", "<link", "@import", "url("}) {
    EXPECT_EQ(page.body.find(outside), std::string::npos) << outside;
  }
  EXPECT_EQ(Get("/zones/ES").status, 200);  // the header does as well
  const std::string list = client_->Get("/zones/", {}, cookie).body;
  EXPECT_NE(list.find("<a href=\"/zones/ES\">ES</a>"), std::string::npos) << list;
  EXPECT_EQ(client_->Get("/zones/sign-in").status, 200);

  EXPECT_EQ(client_->Get("/zones/ES").status, 401);
  EXPECT_EQ(client_->Get("/zones/ES", {}, "cz_page=cz_nothing").status, 401);
  EXPECT_EQ(client_->Get("/zones/ES?token=" + tokens_[0]).status, 400);
  EXPECT_EQ(client_->Get("/zones/NOPE", {}, cookie).status, 404);
  EXPECT_EQ(client_->Get("/zones/session", {}, cookie).status, 401);  // the header, once
  ExpectAnswersMatchTheOpenApiFile();

  // Every page answered is counted, under a type of its own beside the study's requests.
  EXPECT_EQ(Get("/api/v1/instruments").status, 200);
  const std::string metrics = test::HttpGet(serve_->admin_port(), "/metrics");
  for (const char* series : {"{type=\"page\",status=\"200\",outcome=\"zones\"} 4\n",
                             "{type=\"page\",status=\"204\",outcome=\"zones\"} 1\n",
                             "{type=\"page\",status=\"400\",outcome=\"4xx\"} 1\n",
                             "{type=\"page\",status=\"401\",outcome=\"4xx\"} 3\n",
                             "{type=\"page\",status=\"404\",outcome=\"4xx\"} 1\n",
                             "{type=\"api\",status=\"200\",outcome=\"zones\"} 1\n",
                             "{type=\"1\",status=\"200\",outcome=\"zones\"} 1\n"}) {
    EXPECT_NE(metrics.find("corvane_requests_total" + std::string(series)), std::string::npos)
        << series << metrics;
  }
}

INSTANTIATE_TEST_SUITE_P(ZonedStores, ZonedApi, testing::Values(Kind::kSqlite, Kind::kPostgres),
                         [](const testing::TestParamInfo<Kind>& kind) {
                           return kind.param == Kind::kSqlite ? "Sqlite" : "Postgres";
                         });

}  // namespace
}  // namespace corvane::zoned
