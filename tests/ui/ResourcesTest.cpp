// The pictures and the certificate bundle come out of the executable at the sizes the frame
// composition places them at (a picture of another size would be drawn off its place), and a
// damaged resource table stops the load with a log line naming the failure instead of a crash.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "TestFiles.h"
#include "platform/TZBKException.h"
#include "platform/TZLogger.h"
#include "resources/TZResources.h"
#include "ui/BKInstallerResources.h"

namespace {

// An inclusive id range whose pictures share one type and one size.
struct SizeRow {
  int32_t m_first;
  int32_t m_last;
  const char* m_type;
  int32_t m_width;
  int32_t m_height;
};

TEST(ResourcesTest, EveryPictureHasItsDesignedSize) {
  const SizeRow rows[] = {
      {102, 109, "JPG", 868, 592}, {110, 110, "PNG", 6, 6},     {111, 112, "PNG", 138, 35},
      {113, 113, "PNG", 118, 14},  {114, 114, "PNG", 297, 10},  {115, 124, "PNG", 298, 10},
      {125, 125, "PNG", 297, 10},  {126, 126, "PNG", 868, 592}, {127, 130, "PNG", 216, 38},
      {131, 131, "PNG", 216, 39},  {132, 140, "PNG", 14, 14},   {141, 152, "PNG", 316, 30},
      {153, 154, "JPG", 868, 592},
  };
  for (const SizeRow& row : rows) {
    for (int32_t id = row.m_first; id <= row.m_last; ++id) {
      const TZImage image = LoadBGRAImageFromResource(id, TZString(row.m_type));
      EXPECT_EQ(image.m_width, row.m_width) << id;
      EXPECT_EQ(image.m_height, row.m_height) << id;
      // Four bytes per pixel (blue, green, red, alpha), e.g. 868 x 592 gives 2055424 bytes.
      EXPECT_EQ(image.m_pixels.size(), static_cast<size_t>(row.m_width * row.m_height * 4)) << id;
    }
  }
  // The icons are only checked to exist, not decoded.
  for (int32_t id : {155, 159}) EXPECT_NE(TZFindResource(id, "ICON"), nullptr) << id;
}

TEST(ResourcesTest, JpegIsOpaqueAndPngKeepsItsAlpha) {
  const TZImage slide = LoadBGRAImageFromResource(102, TZString("JPG"));
  // Every fourth byte from index 3 is alpha.
  for (size_t i = 3; i < slide.m_pixels.size(); i += 4) ASSERT_EQ(slide.m_pixels[i], 255) << i;
  const TZImage dimmer = LoadBGRAImageFromResource(126, TZString("PNG"));
  // Byte 0 is the first pixel's blue.
  EXPECT_EQ(dimmer.m_pixels[0], 0);
  EXPECT_EQ(dimmer.m_pixels[3], 128) << "black at about half opacity";
  const TZImage dot = LoadBGRAImageFromResource(110, TZString("PNG"));
  EXPECT_LT(dot.m_pixels[3], 255) << "the dot's corner is anti-aliased";
  // The welcome slide is not mistaken for a PNG of the same id.
  EXPECT_THROW(LoadBGRAImageFromResource(102, TZString("PNG")), TZBKException);
}

TEST(ResourcesTest, CertificateBundleIsWrittenToTheSessionFolder) {
  const TZPath path = LoadTempFileFromResource();
  const std::string text = path.ToString().ToUTF8();
  EXPECT_NE(text.find("morlix_cacert"), std::string::npos) << text;
  // The last 10 characters are the file name.
  EXPECT_EQ(text.substr(text.size() - 10), "cacert.pem");
  std::ifstream file(text, std::ios::binary);
  std::stringstream content;
  content << file.rdbuf();
  const TZResource* bundle = TZFindResource(156, "RCDATA");
  ASSERT_NE(bundle, nullptr);
  // The file holds exactly the resource's bytes, with nothing added or converted.
  EXPECT_EQ(content.str(), std::string(reinterpret_cast<const char*>(bundle->m_data), bundle->m_size));
  EXPECT_NE(content.str().find("-----BEGIN CERTIFICATE-----"), std::string::npos);
}

// A copy of the built-in table with one entry changed.
class DamagedTableTest : public ::testing::Test {
 protected:
  // Works on a copy, so damage never touches the built-in table; the log is redirected to a
  // scratch file so its lines can be searched.
  void SetUp() override {
    m_table.assign(kTZBuiltInResources, kTZBuiltInResources + kTZBuiltInResourceCount);
    m_logBefore = TZLogger::Instance().GetLogFile();
    TZLogger::Instance().SetLogFile(TZString(m_logPath.c_str()));
  }
  void TearDown() override {
    // A null table brings back the built-in one, which the final LoadAll relies on; the earlier
    // log file is restored.
    TZSetResourceTable(nullptr, 0);
    TZLogger::Instance().SetLogFile(m_logBefore);
  }

  // Throws when no entry has the id, for example one already negated by a removal.
  TZResource& Entry(int32_t inId) {
    for (TZResource& entry : m_table)
      if (entry.m_id == inId) return entry;
    throw std::logic_error("no such entry");
  }
  // Must run after the damage is applied, since the table is handed over as a pointer and count
  // into m_table.
  void Install() { TZSetResourceTable(m_table.data(), m_table.size()); }
  std::string Log() const { return tztest::ReadFile(m_logPath); }
  // Loads every asset; returns the exception's line, or -1 when nothing was thrown.
  int32_t LoadAll() {
    BKInstallerAssets assets;
    TZPath caCert;
    try {
      LoadAssets(assets, caCert);
    } catch (const TZBKException& exception) {
      EXPECT_EQ(exception.GetMessageKey(), TZString(kTZErrorInternal));
      EXPECT_EQ(exception.GetFile(), TZString("WBKInstallerUICore"));
      // A picture that fails leaves no slide show that would draw half-loaded pictures.
      if (exception.GetLine() <= 127) {
        EXPECT_TRUE(assets.m_slides.empty());
      }
      return exception.GetLine();
    }
    return -1;
  }

  std::vector<TZResource> m_table;
  tztest::ScratchFolder m_scratch{"damaged-table"};
  std::string m_logPath = m_scratch.File("log.txt");
  TZString m_logBefore;
};

TEST_F(DamagedTableTest, EachDamageGivesItsLogLine) {
  static const unsigned char kGarbage[] = "not a picture at all";
  static const unsigned char kJpegHeaderOnly[] = {0xFF, 0xD8, 0xFF, 0xE0, 0x00};
  static const unsigned char kPngSignatureOnly[] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 0, 0, 0};
  const struct {
    const char* m_what;
    int32_t m_id;
    int m_damage;  // 0 removed, 1 empty, 2 garbage, 3 cut JPEG header, 4 cut PNG header, 5 cut pixels
    int32_t m_line;
    const char* m_logLine;
  } rows[] = {
      {"PNG 126 missing", 126, 0, 50, "LoadBGRAImageFromResource FindResource failed."},
      {"JPG 153 empty", 153, 1, 68, "LoadBGRAImageFromResource SizeofResource is 0."},
      {"PNG 140 not a picture", 140, 2, 96, "LoadBGRAImageFromResource CreateDecoderFromStream returned -1."},
      {"JPG 104 header cut", 104, 3, 103, "LoadBGRAImageFromResource GetFrame returned"},
      {"PNG 115 header cut", 115, 4, 103, "LoadBGRAImageFromResource GetFrame returned -1."},
      {"JPG 105 pixels cut", 105, 5, 127, "LoadBGRAImageFromResource CopyPixels returned"},
      {"PNG 126 pixels cut", 126, 5, 127, "LoadBGRAImageFromResource CopyPixels returned -1."},
      {"bundle missing", 156, 0, 143, "LoadTempFileFromResource FindResource failed."},
      {"bundle empty", 156, 1, 161, "LoadTempFileFromResource SizeofResource is 0."},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.m_what);
    // The rows share one test, so each row calls SetUp itself to re-copy the table, undoing the
    // previous row's damage; TearDown at the end of the row puts the built-in table back.
    SetUp();
    TZResource& entry = Entry(row.m_id);
    switch (row.m_damage) {
      case 0:
        // Negating the id makes the lookup miss while the entry stays in the table.
        entry.m_id = -entry.m_id;
        break;
      case 1:
        entry.m_size = 0;
        break;
      case 2:
        entry.m_data = kGarbage;
        entry.m_size = sizeof kGarbage;
        break;
      case 3:
        entry.m_data = kJpegHeaderOnly;
        entry.m_size = sizeof kJpegHeaderOnly;
        break;
      case 4:
        entry.m_data = kPngSignatureOnly;
        entry.m_size = sizeof kPngSignatureOnly;
        break;
      case 5:
        // Keeps the first two thirds, e.g. 3000 bytes become 2000.
        entry.m_size = entry.m_size * 2 / 3;
        break;
    }
    Install();
    EXPECT_EQ(LoadAll(), row.m_line);
    // The log only has to contain the line; for the JPEG rows just its start is fixed.
    EXPECT_NE(Log().find(row.m_logLine), std::string::npos) << Log();
    EXPECT_NE(Log().find("Internal Error: WBKInstallerUICore, " + std::to_string(row.m_line)),
              std::string::npos);
    TearDown();
  }
  // Runs after the last row's TearDown, so this loads the undamaged built-in table.
  EXPECT_EQ(LoadAll(), -1) << "the built-in table loads";
}

}  // namespace
