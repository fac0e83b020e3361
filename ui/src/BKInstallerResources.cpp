#include "ui/BKInstallerResources.h"

#include <cstdio>

#include "BKImageDecoder.h"
#include "platform/TZBKException.h"
#include "platform/TZFile.h"
#include "platform/TZFileUtil.h"
#include "platform/TZLogger.h"
#include "resources/TZResources.h"
#include "ui/BKInstallerUICore.h"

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

void LoadList(std::vector<TZImage>& outList, int32_t inFirst, int inCount, const char* inType,
              int32_t inScale) {
  outList.clear();
  for (int i = 0; i < inCount; ++i) outList.push_back(Load(BKScaledResourceId(inFirst + i, inScale), inType));
}

// Finds and decodes a picture (only its header when inHeaderOnly), failing with the lines and log
// texts of each step that fails; kDecodeOK or, for a full decode, kDecodePixels with its code.
BKDecodeStep Decode(int32_t inId, const char* inType, bool inHeaderOnly, TZImage& outImage, int& outCode) {
  const TZResource* resource = TZFindResource(inId, inType);
  if (!resource) Fail(50, "LoadBGRAImageFromResource FindResource failed.");
  if (resource->m_size == 0) Fail(68, "LoadBGRAImageFromResource SizeofResource is 0.");
  const BKDecodeStep step =
      XBKDecodeImage(resource->m_data, resource->m_size, outImage, outCode, inHeaderOnly);
  switch (step) {
    case kDecodeUnknownFormat:
      FailWithCode(96, "LoadBGRAImageFromResource CreateDecoderFromStream returned %d.", outCode);
    case kDecodeHeader:
      FailWithCode(103, "LoadBGRAImageFromResource GetFrame returned %d.", outCode);
    case kDecodeSize:
      FailWithCode(110, "LoadBGRAImageFromResource GetSize returned %d.", outCode);
    case kDecodePixelFormat:
      FailWithCode(117, "LoadBGRAImageFromResource GetPixelFormat returned %d.", outCode);
    default:
      return step;
  }
}

// Checks a picture as far as its header, with the failures and log lines of a full decode.
void Check(int32_t inId, const char* inType) {
  TZImage image;
  int code = 0;
  Decode(inId, inType, true, image, code);
}

// A full-window picture: decoded now, or only checked and left empty for LoadScreenPictures.
TZImage LoadScreen(int32_t inId, const char* inType, bool inOnDemand) {
  if (!inOnDemand) return Load(inId, inType);
  Check(inId, inType);
  return TZImage();
}

// Decodes inId into ioImage unless it holds a picture already.
void Ensure(TZImage& ioImage, int32_t inId, const char* inType) {
  if (ioImage.IsEmpty()) ioImage = Load(inId, inType);
}

void Release(TZImage& ioImage) { ioImage = TZImage(); }

}  // namespace

TZImage LoadBGRAImageFromResource(int32_t inId, const TZString& inType) {
  TZImage image;
  int code = 0;
  if (Decode(inId, inType.ToUTF8().c_str(), false, image, code) == kDecodeOK) return image;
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
  LoadAssets(outAssets, outCaCertPath, kBKScale100, false);
}

void LoadAssets(BKInstallerAssets& outAssets, TZPath& outCaCertPath, int32_t inScale,
                bool inScreensOnDemand) {
  const auto id = [inScale](int32_t inId) { return BKScaledResourceId(inId, inScale); };
  outAssets.m_slides.clear();
  outAssets.m_scale = inScale;
  std::vector<TZImage> slides;
  for (int i = 0; i < kSlideCount; ++i)
    slides.push_back(LoadScreen(id(kResWelcomeSlide + i), "JPG", inScreensOnDemand));
  outAssets.m_activeDot = Load(id(kResActiveDot), "PNG");
  outAssets.m_installHover = Load(id(kResInstallHover), "PNG");
  outAssets.m_installPressed = Load(id(kResInstallHover + 1), "PNG");
  outAssets.m_licenseHover = Load(id(kResLicenseHover), "PNG");
  outAssets.m_progressFill = Load(id(kResProgressFill), "PNG");
  LoadList(outAssets.m_stripes, kResStripeFirst, kStripeFrameCount, "PNG", inScale);
  outAssets.m_progressTrack = Load(id(kResProgressTrack), "PNG");
  // At 1x the dimming layer (2 MB) is decoded at once, as always: a box can come at any moment.
  // Larger ones (8 MB at 2x) wait for the first box, so that they do not delay the first frame.
  outAssets.m_dimmer = LoadScreen(id(kResDimmer), "PNG", inScreensOnDemand && inScale != kBKScale100);
  outAssets.m_dimmerUniform = IsOnePixelRepeated(outAssets.m_dimmer);
  LoadList(outAssets.m_labels, kResLabelFirst, kStageLabelCount, "PNG", inScale);
  LoadList(outAssets.m_cancelLooks, kResCancelFirst, 3, "PNG", inScale);
  LoadList(outAssets.m_closeLooks, kResCloseFirst, 3, "PNG", inScale);
  LoadList(outAssets.m_minimizeLooks, kResMinimizeFirst, 3, "PNG", inScale);
  LoadList(outAssets.m_surveyRows, kResSurveyRowFirst, kSurveyRowImageCount, "PNG", inScale);
  outAssets.m_longSurvey = LoadScreen(id(kResLongSurvey), "JPG", inScreensOnDemand);
  outAssets.m_shortSurvey = LoadScreen(id(kResShortSurvey), "JPG", inScreensOnDemand);
  // The slides count as loaded (ComposeFrame draws) only once every picture is.
  outAssets.m_slides = std::move(slides);
  outCaCertPath = LoadTempFileFromResource();
}

void LoadScreenPictures(BKInstallerAssets& ioAssets, int32_t inState, int inSlideIndex, bool inModal) {
  if (ioAssets.m_slides.empty()) return;
  const auto id = [&ioAssets](int32_t inId) { return BKScaledResourceId(inId, ioAssets.m_scale); };
  const bool shortSurvey = inState == kStateSurveyShort;
  const bool longSurvey = inState == kStateSurvey;
  const size_t slide = static_cast<size_t>(inSlideIndex);
  // Only the background of this screen stays decoded, so at most one is held at any time.
  for (size_t i = 0; i < ioAssets.m_slides.size(); ++i)
    if (shortSurvey || longSurvey || i != slide) Release(ioAssets.m_slides[i]);
  if (!shortSurvey) Release(ioAssets.m_shortSurvey);
  if (!longSurvey) Release(ioAssets.m_longSurvey);
  if (shortSurvey)
    Ensure(ioAssets.m_shortSurvey, id(kResShortSurvey), "JPG");
  else if (longSurvey)
    Ensure(ioAssets.m_longSurvey, id(kResLongSurvey), "JPG");
  else if (slide < ioAssets.m_slides.size())
    Ensure(ioAssets.m_slides[slide], id(kResWelcomeSlide + static_cast<int32_t>(slide)), "JPG");
  // The dimming layer, once needed, is kept: boxes come and go.
  if (inModal && ioAssets.m_dimmer.IsEmpty()) {
    ioAssets.m_dimmer = Load(id(kResDimmer), "PNG");
    ioAssets.m_dimmerUniform = IsOnePixelRepeated(ioAssets.m_dimmer);
  }
}
