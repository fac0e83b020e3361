#include "ui/BKInstallerResources.h"

#include <cstdio>

#include "BKImageDecoder.h"
#include "platform/TZBKException.h"
#include "platform/TZFile.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "resources/TZResources.h"

const char kBKWindowSourcePath[] = "..\\..\\..\\source\\application\\installer\\WBKInstallerUICore";

namespace {

constexpr int32_t kCaBundleResource = 156;

[[noreturn]] void Fail(int32_t inLine, const char* inText) {
  TZLogger& logger = TZLogger::Instance();
  if (logger.m_enabled) logger.Log("%s", inText);
  throw TZBKException(TZString(kTZErrorInternal), kBKWindowSourcePath, inLine);
}

[[noreturn]] void FailWithCode(int32_t inLine, const char* inFormat, int inCode) {
  char text[160];
  std::snprintf(text, sizeof text, inFormat, inCode);
  Fail(inLine, text);
}

TZImage Load(int32_t inId, const char* inType) { return LoadBGRAImageFromResource(inId, TZString(inType)); }

void LoadList(std::vector<TZImage>& outList, int32_t inFirst, int inCount, const char* inType) {
  outList.clear();
  for (int i = 0; i < inCount; ++i) outList.push_back(Load(inFirst + i, inType));
}

}  // namespace

TZImage LoadBGRAImageFromResource(int32_t inId, const TZString& inType) {
  const TZResource* resource = TZFindResource(inId, inType.ToUTF8().c_str());
  if (!resource) Fail(50, "LoadBGRAImageFromResource FindResource failed.");
  if (resource->m_size == 0) Fail(68, "LoadBGRAImageFromResource SizeofResource is 0.");
  TZImage image;
  int code = 0;
  switch (XBKDecodeImage(resource->m_data, resource->m_size, image, code)) {
    case kDecodeOK:
      return image;
    case kDecodeUnknownFormat:
      FailWithCode(96, "LoadBGRAImageFromResource CreateDecoderFromStream returned %d.", code);
    case kDecodeHeader:
      FailWithCode(103, "LoadBGRAImageFromResource GetFrame returned %d.", code);
    case kDecodeSize:
      FailWithCode(110, "LoadBGRAImageFromResource GetSize returned %d.", code);
    case kDecodePixelFormat:
      FailWithCode(117, "LoadBGRAImageFromResource GetPixelFormat returned %d.", code);
    case kDecodePixels:
      break;
  }
  FailWithCode(127, "LoadBGRAImageFromResource CopyPixels returned %d.", code);
}

TZPath LoadTempFileFromResource() {
  const TZResource* resource = TZFindResource(kCaBundleResource, "RCDATA");
  if (!resource) Fail(143, "LoadTempFileFromResource FindResource failed.");
  if (resource->m_size == 0) Fail(161, "LoadTempFileFromResource SizeofResource is 0.");
  const TZFile folder = TZFileUtil::CreateUniqueSessionFolder(TZString("TZ"), TZString("morlix_cacert"));
  const TZPath path = folder.GetPath().Join(TZPath(TZString("cacert.pem")));
  TZLogger& logger = TZLogger::Instance();
  if (logger.m_enabled)
    logger.Log("LoadTempFileFromResource CA Cert File:%s", path.ToString().ToUTF8().c_str());
  // An empty folder (no session folder) leaves a path that cannot be opened below.
  std::FILE* file = folder.ToString().empty() ? nullptr : std::fopen(path.ToString().ToUTF8().c_str(), "wb");
  if (!file) Fail(170, "LoadTempFileFromResource !fp");
  const size_t written = std::fwrite(resource->m_data, 1, resource->m_size, file);
  const bool closed = std::fclose(file) == 0;
  // A short write leaves a bundle that would fail every TLS check later; report it here.
  if (written != resource->m_size || !closed) Fail(170, "LoadTempFileFromResource !fp");
  return path;
}

void LoadAssets(BKInstallerAssets& outAssets, TZPath& outCaCertPath) {
  outAssets.m_slides.clear();
  std::vector<TZImage> slides;
  LoadList(slides, kResWelcomeSlide, kSlideCount, "JPG");
  outAssets.m_activeDot = Load(kResActiveDot, "PNG");
  outAssets.m_installHover = Load(kResInstallHover, "PNG");
  outAssets.m_installPressed = Load(kResInstallHover + 1, "PNG");
  outAssets.m_licenseHover = Load(kResLicenseHover, "PNG");
  outAssets.m_progressFill = Load(kResProgressFill, "PNG");
  LoadList(outAssets.m_stripes, kResStripeFirst, kStripeFrameCount, "PNG");
  outAssets.m_progressTrack = Load(kResProgressTrack, "PNG");
  outAssets.m_dimmer = Load(kResDimmer, "PNG");
  LoadList(outAssets.m_labels, kResLabelFirst, kStageLabelCount, "PNG");
  LoadList(outAssets.m_cancelLooks, kResCancelFirst, 3, "PNG");
  LoadList(outAssets.m_closeLooks, kResCloseFirst, 3, "PNG");
  LoadList(outAssets.m_minimizeLooks, kResMinimizeFirst, 3, "PNG");
  LoadList(outAssets.m_surveyRows, kResSurveyRowFirst, kSurveyRowImageCount, "PNG");
  outAssets.m_longSurvey = Load(kResLongSurvey, "JPG");
  outAssets.m_shortSurvey = Load(kResShortSurvey, "JPG");
  // The slides count as loaded (ComposeFrame draws) only once every picture is.
  outAssets.m_slides = std::move(slides);
  outCaCertPath = LoadTempFileFromResource();
}
