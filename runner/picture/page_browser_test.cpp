// page_browser_test.cpp - the session page and a chart picture opened in a real browser:
// headless Chromium renders what corvane-host wrote for an example scenario to a PNG, and the
// test checks that it rendered (the expected size, not blank, many colours) and that the browser
// reported nothing on its console (a page that tried to load anything from outside would). A page
// that does load from outside is a case too: the console check must catch it.
//
// Part of the session runner's tests; changed by whoever maintains the session runner.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// A folder of this test's own, removed at the end.
class Scratch {
 public:
  Scratch() {
    std::string pattern = ::testing::TempDir() + "corvane-browser.XXXXXX";
    path_ = mkdtemp(pattern.data()) != nullptr ? fs::path(pattern) : fs::path();
  }
  ~Scratch() {
    std::error_code ignored;
    if (!path_.empty()) fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

struct Shot {
  int status = -1;
  std::string log;  // the browser's standard error
  fs::path png;
};

// Headless Chromium renders `file` at `width` x `height` into a PNG, with a profile of its own
// (and without /dev/shm, which a container may keep small).
Shot Screenshot(const fs::path& folder, const fs::path& file, int width, int height) {
  Shot shot;
  shot.png = folder / (file.stem().string() + ".png");
  const fs::path profile = folder / "profile";
  const fs::path log = folder / (file.stem().string() + ".log");
  std::string command = "timeout 90 " + Quoted(CZ_CHROMIUM) +
                        " --headless --disable-gpu --disable-background-networking"
                        " --disable-component-update --disable-sync --no-first-run"
                        " --hide-scrollbars --disable-dev-shm-usage --enable-logging=stderr --v=0";
  if (geteuid() == 0) command += " --no-sandbox";  // root may not use the sandbox
  command +=
      " --user-data-dir=" + Quoted(profile.string()) + " --window-size=" + std::to_string(width) +
      "," + std::to_string(height) + " --screenshot=" + Quoted(shot.png.string()) + " " +
      Quoted("file://" + fs::absolute(file).string()) + " >/dev/null 2>" + Quoted(log.string());
  shot.status = std::system(command.c_str());
  shot.log = ReadAll(log);
  return shot;
}

// What the browser said on the page's console: its lines with ":CONSOLE".
std::string ConsoleLines(const std::string& log) {
  std::string lines;
  std::istringstream in(log);
  for (std::string line; std::getline(in, line);) {
    if (line.find(":CONSOLE") != std::string::npos) lines += line + "\n";
  }
  return lines;
}

struct Image {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
};

bool ReadPng(const fs::path& path, Image& image) {
  png_image png{};
  png.version = PNG_IMAGE_VERSION;
  if (png_image_begin_read_from_file(&png, path.c_str()) == 0) return false;
  png.format = PNG_FORMAT_RGB;
  image.width = static_cast<int>(png.width);
  image.height = static_cast<int>(png.height);
  image.rgb.resize(PNG_IMAGE_SIZE(png));
  const bool read = png_image_finish_read(&png, nullptr, image.rgb.data(), 0, nullptr) != 0;
  png_image_free(&png);
  return read;
}

void ExpectRendered(const Image& image, int width, int height) {
  EXPECT_EQ(image.width, width);
  EXPECT_EQ(image.height, height);
  // Not blank: most pixels differ from the first, and there are many colours (text, lines,
  // zones, candles), counted on a grid of 32 levels a channel.
  std::set<uint32_t> colours;
  size_t other = 0;
  const size_t pixels = image.rgb.size() / 3;
  for (size_t i = 0; i < pixels; ++i) {
    const uint8_t* p = &image.rgb[i * 3];
    colours.insert((p[0] >> 3) << 10 | (p[1] >> 3) << 5 | (p[2] >> 3));
    if (p[0] != image.rgb[0] || p[1] != image.rgb[1] || p[2] != image.rgb[2]) ++other;
  }
  EXPECT_GT(colours.size(), 40u);
  EXPECT_GT(other, pixels / 5) << "only " << other << " of " << pixels << " pixels drawn";
}

// corvane-host runs the example into `out`.
void RunExample(const std::string& example, const fs::path& out) {
  const std::string command = Quoted(CZ_CORVANE_HOST) + " run " +
                              Quoted(std::string(CZ_EXAMPLES_DIR) + "/" + example) + " --library " +
                              Quoted(CZ_STUDY_LIBRARY_PATH) + " --out " + Quoted(out.string()) +
                              " --quiet --no-progress >/dev/null";
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

TEST(RunnerPageInBrowser, PagesAndPicturesRenderWithoutAWord) {
  struct Case {
    const char* example;
    const char* file;  // what corvane-host wrote, opened in the browser
    int width, height;
  };
  const Case cases[] = {
      {"many-zones.toml", "session.html", 1600, 1000},
      {"drag-buy-line.toml", "session.html", 1024, 768},  // narrow: the log under the charts
      {"drag-buy-line.toml", "chart-1.svg", 960, 620},    // a picture on its own
  };
  Scratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.example) + " " + c.file);
    const fs::path out = scratch.path() / (fs::path(c.example).stem().string() + "-out");
    if (!fs::exists(out / c.file)) RunExample(c.example, out);
    const Shot shot = Screenshot(scratch.path(), out / c.file, c.width, c.height);
    ASSERT_EQ(shot.status, 0) << shot.log;
    EXPECT_EQ(ConsoleLines(shot.log), "");
    Image image;
    ASSERT_TRUE(ReadPng(shot.png, image)) << shot.png;
    ExpectRendered(image, c.width, c.height);
  }
}

TEST(RunnerPageInBrowser, APageThatReachesOutsideIsCaught) {
  // The same policy as the session page, and an image from elsewhere: the browser blocks it and
  // says so on the console, which the check above reads.
  Scratch scratch;
  ASSERT_FALSE(scratch.path().empty());
  const fs::path page = scratch.path() / "outside.html";
  std::ofstream(page) << "<!DOCTYPE html><html><head><meta http-equiv=\"Content-Security-Policy\" "
                         "content=\"default-src 'none'; style-src 'unsafe-inline'\"></head>"
                         "<body><p>text</p><img src=\"https://elsewhere.example/x.png\"></body>"
                         "</html>";
  const Shot shot = Screenshot(scratch.path(), page, 400, 300);
  ASSERT_EQ(shot.status, 0) << shot.log;
  EXPECT_NE(ConsoleLines(shot.log).find("elsewhere.example"), std::string::npos) << shot.log;
}

}  // namespace
