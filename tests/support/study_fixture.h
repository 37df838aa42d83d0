// study_fixture.h - a stand-in session of the study for tests: the stand-in host, a scripted zone
// service, a chart of bars and the study either linked in or loaded from the built library file.
//
// Test support; changed by whoever maintains the study's tests.
#ifndef CORVANE_TESTS_SUPPORT_STUDY_FIXTURE_H
#define CORVANE_TESTS_SUPPORT_STUDY_FIXTURE_H

#include <memory>
#include <string>
#include <vector>

#include "simhost/chartbook.h"
#include "simhost/query_text.h"
#include "simhost/scripted_transport.h"
#include "simhost/sim_host.h"
#include "simhost/study_library.h"
#include "study/study_entry.h"

namespace corvane::testing {

// Setting indexes as the host holds them.
enum SettingIndex : int32_t {
  kZoneFilter = 0,
  kActiveLines = 1,
  kBuyLineColor = 2,
  kSellLineColor = 3,
  kCopyChart = 4,
  kCopyLines = 5,
  kCopyZones = 6,
  kBuyZoneOutline = 7,
  kBuyZoneFill = 8,
  kSellZoneOutline = 9,
  kSellZoneFill = 10,
  kDescriptionColor = 11,
  kDescriptionSize = 12,
  kDescriptionPrice = 13,
  kUserPassword = 14,
  kStudyVersion = 15,
};

inline constexpr uint32_t kDefaultBuyLineColor = 0x64C800;
inline constexpr uint32_t kDefaultSellLineColor = 0x6400C8;
// 2024-03-08 12:00:01: a second other than 0, so that the first update call is processed.
inline constexpr DateTimeValue kSessionStart = 45359.5 + 1.0 / 86400.0;

// The study as the tests run it: linked into the test (its heap blocks are then visible to a
// HeapTracker) or loaded from the library file through its exports, as the host does.
enum class StudyEntry { Linked, Library };

inline void CZ_CALL LinkedStudy(StudyContext* sc) {
  RunStudy(*sc);
}

inline std::string StudyLibraryPath() {
  return CZ_STUDY_LIBRARY_PATH;
}

class StudyFixture {
 public:
  explicit StudyFixture(StudyEntry entry = StudyEntry::Linked, sim::SimHostOptions options = {})
      : transport_(std::make_shared<sim::ScriptedTransport>()),
        library_(entry == StudyEntry::Library
                     ? std::make_unique<sim::StudyLibrary>(StudyLibraryPath())
                     : nullptr),
        host_(library_ ? library_->study() : &LinkedStudy, WithTransport(options, transport_)) {
    host_.SetNow(kSessionStart);
    SetBarsEndingAt(100.0f);
    host_.DefaultsCall();
  }

  // A host removes a study with its last call; a test that did not make it gets it here, so that
  // the study's tables are released.
  ~StudyFixture() {
    for (int32_t key = 1; key <= 3; ++key) {
      if (host_.PersistentPointer(key) != nullptr) {
        host_.LastCall();
        break;
      }
    }
  }
  StudyFixture(const StudyFixture&) = delete;
  StudyFixture& operator=(const StudyFixture&) = delete;

  sim::SimHost& host() { return host_; }
  sim::ScriptedTransport& service() { return *transport_; }

  // Ten daily bars whose last price is `last_price`.
  void SetBarsEndingAt(float last_price) {
    std::vector<sim::Bar> bars;
    for (int i = 0; i < 10; ++i) {
      bars.push_back({45350.0 + i, last_price - static_cast<float>(9 - i)});
    }
    host_.SetBars(bars);
  }

  // One update call `seconds` after the previous one.
  void Tick(double seconds = 1.0) {
    host_.AdvanceSeconds(seconds);
    host_.UpdateCall();
  }
  // `count` update calls one second apart.
  void Ticks(int count) {
    for (int i = 0; i < count; ++i) Tick();
  }

  int32_t Slot(int32_t key) { return host_.PersistentInt(key); }
  int32_t BuyLine(int32_t i) { return host_.PersistentInt(30 + i); }
  int32_t SellLine(int32_t i) { return host_.PersistentInt(36 + i); }
  const sim::StoredDrawing& Drawing(int32_t number, int32_t chart = 0) {
    const sim::StoredDrawing* drawing =
        host_.FindDrawing(chart == 0 ? host_.chart_number() : chart, number);
    if (drawing == nullptr) throw std::runtime_error("no drawing " + std::to_string(number));
    return *drawing;
  }
  // The drawings of a chart with the given shape, in number order.
  std::vector<const sim::StoredDrawing*> DrawingsOfShape(int32_t shape, int32_t chart = 0) {
    std::vector<const sim::StoredDrawing*> found;
    for (const auto& [number, drawing] :
         host_.Drawings(chart == 0 ? host_.chart_number() : chart)) {
      if (drawing.record.ShapeKind == shape) found.push_back(&drawing);
    }
    return found;
  }
  bool Shown(const sim::StoredDrawing& drawing) { return drawing.record.Hidden != 1; }

  // The log texts from line `from` on.
  std::vector<std::string> LogFrom(size_t from) {
    std::vector<std::string> texts = host_.LogTexts();
    return std::vector<std::string>(texts.begin() + static_cast<std::ptrdiff_t>(from), texts.end());
  }

 private:
  static sim::SimHostOptions WithTransport(sim::SimHostOptions options,
                                           std::shared_ptr<sim::HttpTransport> transport) {
    options.transport = std::move(transport);
    return options;
  }

  std::shared_ptr<sim::ScriptedTransport> transport_;
  std::unique_ptr<sim::StudyLibrary> library_;
  sim::SimHost host_;
};

}  // namespace corvane::testing

#endif  // CORVANE_TESTS_SUPPORT_STUDY_FIXTURE_H
