#include "ui/XBKInstallerUICore.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <SDL_ttf.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "BKImageDecoder.h"
#include "XBKDockedTrayIcon.h"
#include "XBKMessageBoxView.h"
#include "platform/TZBKException.h"
#include "platform/TZLogger.h"
#include "platform/TZMessageBox.h"
#include "platform/TZTimerService.h"
#include "resources/TZResources.h"
#include "ui/BKInstallerResources.h"
#include "ui/BKInstallerScale.h"
#include "ui/XBKXErrors.h"

namespace {

constexpr int32_t kWindowIconResource = 155;
constexpr int32_t kFontResource = 160;
constexpr int32_t kBoldFontResource = 161;
constexpr int kTrayMargin = 8;
constexpr int kBalloonMinWidth = 240;
constexpr int kBalloonTextLeft = 60;
constexpr int kBalloonPadding = 20;
constexpr int kBalloonHeight = 74;
// The icon's tip: shown once the pointer rested this long on the icon.
constexpr uint64_t kTipDelayMs = 500;
constexpr int kTipPadding = 6;
// A tray manager that has not shown the docked icon by then is taken for none.
constexpr uint64_t kDockTimeoutMs = 3000;
// The longest wait of the loop: quit requests that could not be queued are noticed this soon.
constexpr int kLoopWaitMs = 100;
// During a drag the loop asks where the pointer is this often: SDL drops a pointer move that
// leaves the pointer on the same window point as the move before, which is just what a window
// that follows the pointer sees, so the moves alone cannot be counted on.
constexpr int kDragPollMs = 10;

// The one window layer of the process, for the repaint timer's callback and for the boxes.
XBKInstallerUICore* g_windowLayer = nullptr;

// Guards the window layer's box list, the boxes' answers and, for the box presenter, which window
// layer exists; the condition tells waiting askers that an answer came.
std::mutex g_boxMutex;
std::condition_variable g_boxAnswered;

// The keyboard focus ring: the artwork's link colour (red, green, blue).
constexpr uint8_t kFocusRingColour[3] = {118, 200, 255};

constexpr int kBoxCaptionPointSize = 13;
constexpr int kBoxTextPointSize = 11;
// Behind the rounded corners of a box window of its own: the artwork's background.
constexpr uint8_t kBoxWindowBackground[3] = {11, 20, 40};

void Log(const char* inLine) {
  TZLogger& logger = TZLogger::Instance();
  if (logger.m_enabled) logger.Log("%s", inLine);
}

[[noreturn]] void Fail(int32_t inLine, const char* inText) {
  Log(inText);
  throw TZBKException(TZString(kTZErrorInternal), kBKWindowSourcePath, inLine);
}

// A surface over an image's pixels (blue, green, red, alpha in memory: ARGB8888 on this
// little-endian machine). The image must outlive the surface.
SDL_Surface* SurfaceOver(const TZImage& inImage) {
  return SDL_CreateRGBSurfaceWithFormatFrom(const_cast<uint8_t*>(inImage.m_pixels.data()), inImage.m_width,
                                            inImage.m_height, 32, inImage.m_width * 4,
                                            SDL_PIXELFORMAT_ARGB8888);
}

TZImage DecodeResource(int32_t inId, const char* inType) {
  TZImage image;
  int code = 0;
  const TZResource* resource = TZFindResource(inId, inType);
  if (resource) XBKDecodeImage(resource->m_data, resource->m_size, image, code);
  return image;
}

// A font of the resources at inPointSize for inScale: the point size stays, the resolution grows
// from the usual 72 dots an inch.
_TTF_Font* OpenFont(int32_t inId, int inPointSize, int32_t inScale = kBKScale100) {
  const TZResource* resource = TZFindResource(inId, "FONT");
  if (!resource) return nullptr;
  SDL_RWops* stream = SDL_RWFromConstMem(resource->m_data, static_cast<int>(resource->m_size));
  if (!stream) return nullptr;
  if (inScale == kBKScale100) return TTF_OpenFontRW(stream, 1, inPointSize);
  const unsigned dpi = static_cast<unsigned>(72 * inScale / 100);
  return TTF_OpenFontDPIRW(stream, 1, inPointSize, dpi, dpi);
}

// The X resources' text of the display, from the root window's RESOURCE_MANAGER property, or an
// empty text.
std::string ReadXResources(Display* inDisplay) {
  std::string text;
  const Atom property = XInternAtom(inDisplay, "RESOURCE_MANAGER", True);
  if (property == None) return text;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long after = 0;
  unsigned char* data = nullptr;
  // Up to 1 MiB of resources (the length is in 32-bit units).
  if (XGetWindowProperty(inDisplay, DefaultRootWindow(inDisplay), property, 0, 1L << 18, False, XA_STRING,
                         &type, &format, &count, &after, &data) == Success &&
      data && format == 8)
    text.assign(reinterpret_cast<const char*>(data), count);
  if (data) XFree(data);
  return text;
}

// Makes inFrame the X window's background. The X server fills a window with its background the
// moment it is mapped, before the program can paint, so the window never shows anything but the
// frame. Left as it is on a display whose pixels do not have the frame's layout.
void SetWindowBackground(SDL_Window* inWindow, const TZImage& inFrame) {
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  if (inFrame.IsEmpty() || !SDL_GetWindowWMInfo(inWindow, &info) || info.subsystem != SDL_SYSWM_X11) return;
  Display* display = info.info.x11.display;
  const Window window = info.info.x11.window;
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes) || attributes.visual->red_mask != 0xff0000 ||
      attributes.visual->green_mask != 0xff00 || attributes.visual->blue_mask != 0xff ||
      attributes.width != inFrame.m_width || attributes.height != inFrame.m_height)
    return;
  const unsigned width = static_cast<unsigned>(inFrame.m_width);
  const unsigned height = static_cast<unsigned>(inFrame.m_height);
  XImage* image = XCreateImage(display, attributes.visual, static_cast<unsigned>(attributes.depth), ZPixmap,
                               0, reinterpret_cast<char*>(const_cast<uint8_t*>(inFrame.m_pixels.data())),
                               width, height, 32, inFrame.m_width * 4);
  if (!image) return;
  image->byte_order = LSBFirst;  // blue, green, red, alpha in memory
  const Pixmap pixmap =
      XCreatePixmap(display, window, width, height, static_cast<unsigned>(attributes.depth));
  GC context = XCreateGC(display, pixmap, 0, nullptr);
  XPutImage(display, pixmap, context, image, 0, 0, 0, 0, width, height);
  XFreeGC(display, context);
  image->data = nullptr;  // the frame's pixels are not the image's to free
  XDestroyImage(image);
  XSetWindowBackgroundPixmap(display, window, pixmap);
  XFreePixmap(display, pixmap);  // the window keeps its background
  XFlush(display);
}

bool HasDisplay() {
  const char* x11 = std::getenv("DISPLAY");
  return x11 && *x11;
}

// A box with no window to be drawn in: a small window of its own, centred on the screen, with a
// loop of its own on the calling thread until it is answered. False when it cannot be shown.
bool PresentInOwnWindow(const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer) {
  if (!HasDisplay()) return false;
  // As for the main window: X11, a plain copy to the window surface, our own signal handling.
  if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  XBKIgnoreLostWakeupErrors();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    std::fprintf(stderr, "Message box not shown: %s\n", SDL_GetError());
    return false;
  }
  const bool ttfStarted = TTF_Init() == 0;
  const int32_t scale = XBKInstallerUICore::ReadDesktopScale();
  _TTF_Font* captionFont = ttfStarted ? OpenFont(kBoldFontResource, kBoxCaptionPointSize, scale) : nullptr;
  _TTF_Font* textFont = ttfStarted ? OpenFont(kFontResource, kBoxTextPointSize, scale) : nullptr;
  XBKMessageBoxView view(inRequest, captionFont, textFont, scale);
  TZImage frame(view.Width(), view.Height());
  SDL_Window* window = SDL_CreateWindow(inRequest.m_caption.ToUTF8().c_str(), SDL_WINDOWPOS_CENTERED,
                                        SDL_WINDOWPOS_CENTERED, view.Width(), view.Height(),
                                        SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN | SDL_WINDOW_ALWAYS_ON_TOP);
  const auto paint = [&] {
    for (size_t i = 0; i < frame.m_pixels.size(); i += 4) {
      frame.m_pixels[i] = kBoxWindowBackground[2];
      frame.m_pixels[i + 1] = kBoxWindowBackground[1];
      frame.m_pixels[i + 2] = kBoxWindowBackground[0];
      frame.m_pixels[i + 3] = 255;
    }
    view.Draw(frame);
    SDL_Surface* target = window ? SDL_GetWindowSurface(window) : nullptr;
    SDL_Surface* source = SurfaceOver(frame);
    if (target && source) {
      SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
      SDL_BlitSurface(source, nullptr, target, nullptr);
      SDL_UpdateWindowSurface(window);
    }
    if (source) SDL_FreeSurface(source);
  };
  bool shown = false;
  if (window) {
    paint();
    SetWindowBackground(window, frame);
    SDL_ShowWindow(window);
    SDL_RaiseWindow(window);
    paint();
    shown = true;
    const uint32_t id = SDL_GetWindowID(window);
    while (!view.Answered()) {
      SDL_Event event;
      if (!SDL_WaitEventTimeout(&event, 100)) continue;
      bool changed = false;
      switch (event.type) {
        case SDL_WINDOWEVENT:
          if (event.window.windowID != id) break;
          if (event.window.event == SDL_WINDOWEVENT_CLOSE) view.Dismiss();
          if (event.window.event == SDL_WINDOWEVENT_LEAVE) view.OnPointerLeft();
          changed = true;
          break;
        case SDL_MOUSEMOTION:
          if (event.motion.windowID == id) changed = view.OnMouseMove(event.motion.x, event.motion.y);
          break;
        case SDL_MOUSEBUTTONDOWN:
          if (event.button.windowID == id && event.button.button == SDL_BUTTON_LEFT)
            changed = view.OnMouseDown(event.button.x, event.button.y);
          break;
        case SDL_MOUSEBUTTONUP:
          if (event.button.windowID == id && event.button.button == SDL_BUTTON_LEFT)
            changed = view.OnMouseUp(event.button.x, event.button.y);
          break;
        case SDL_KEYDOWN:
          if (event.key.windowID == id)
            changed = view.OnKey(event.key.keysym.sym, (event.key.keysym.mod & KMOD_SHIFT) != 0);
          break;
        default:
          break;
      }
      if (changed && !view.Answered()) paint();
    }
    outAnswer = view.Answer();
    SDL_DestroyWindow(window);
  } else {
    std::fprintf(stderr, "Message box not shown: %s\n", SDL_GetError());
  }
  if (captionFont) TTF_CloseFont(captionFont);
  if (textFont) TTF_CloseFont(textFont);
  if (ttfStarted) TTF_Quit();
  SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  // The last user of SDL also lets SDL release what it holds process-wide.
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
  return shown;
}

}  // namespace

// One box open in the window: the request and, once answered, the answer. The view is made and
// used on the main thread only.
struct XBKOpenBox {
  TZMessageBoxRequest m_request;
  std::unique_ptr<XBKMessageBoxView> m_view;
  bool m_done = false;  // under g_boxMutex
  TZMessageBoxAnswer m_answer = kTZAnswerOK;
};

void XBKInstallerUICore::UseOwnMessageBoxes() {
  // A program on its way out closes the boxes open in the window, each with its Escape answer.
  TZSetMessageBoxDismisser([] {
    {
      std::lock_guard<std::mutex> guard(g_boxMutex);
      if (g_windowLayer) {
        for (const auto& box : g_windowLayer->m_boxes) box->m_done = true;
        g_windowLayer->m_boxes.clear();
        g_windowLayer->m_boxesClosed = true;  // a box of another thread asked meanwhile
      }
    }
    g_boxAnswered.notify_all();
  });
  TZSetMessageBoxPresenter([](const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer) {
    std::unique_lock<std::mutex> lock(g_boxMutex);
    if (g_windowLayer && g_windowLayer->m_window.load())
      return g_windowLayer->PresentInWindow(inRequest, outAnswer, lock);
    lock.unlock();
    return PresentInOwnWindow(inRequest, outAnswer);
  });
}

bool XBKInstallerUICore::PresentInWindow(const TZMessageBoxRequest& inRequest, TZMessageBoxAnswer& outAnswer,
                                         std::unique_lock<std::mutex>& ioLock) {
  auto box = std::make_shared<XBKOpenBox>();
  box->m_request = inRequest;
  box->m_answer = TZDefaultMessageBoxAnswer(inRequest.m_buttons);
  if (m_boxesClosed && !OnMainThread()) {
    // The loop ended on the quit message: nobody is left to answer.
    outAnswer = box->m_answer;
    return true;
  }
  m_boxes.push_back(box);
  if (OnMainThread()) {
    ioLock.unlock();
    RunModalPump([&box] {
      std::lock_guard<std::mutex> guard(g_boxMutex);
      return box->m_done;
    });
    ioLock.lock();
  } else {
    ioLock.unlock();
    Post(kCommandRepaint);
    ioLock.lock();
    g_boxAnswered.wait(ioLock, [&box] { return box->m_done; });
  }
  outAnswer = box->m_answer;
  return true;
}

XBKOpenBox* XBKInstallerUICore::TopBox() {
  std::lock_guard<std::mutex> guard(g_boxMutex);
  if (m_boxes.empty()) return nullptr;
  XBKOpenBox* box = m_boxes.back().get();
  if (!box->m_view) {
    box->m_view =
        std::make_unique<XBKMessageBoxView>(box->m_request, m_boxCaptionFont, m_boxTextFont, m_scale);
    box->m_view->Place((Scaled(kFrameWidth) - box->m_view->Width()) / 2,
                       (Scaled(kFrameHeight) - box->m_view->Height()) / 2);
  }
  return box;
}

void XBKInstallerUICore::CollectAnswers() {
  {
    std::lock_guard<std::mutex> guard(g_boxMutex);
    for (auto it = m_boxes.begin(); it != m_boxes.end();) {
      XBKOpenBox& box = **it;
      if (box.m_view && box.m_view->Answered()) {
        box.m_answer = box.m_view->Answer();
        box.m_done = true;
        it = m_boxes.erase(it);
      } else {
        ++it;
      }
    }
  }
  g_boxAnswered.notify_all();
  m_repaintPending = true;
}

void XBKInstallerUICore::OpenBoxes(bool inOpen) {
  {
    std::lock_guard<std::mutex> guard(g_boxMutex);
    m_boxesClosed = !inOpen;
  }
  if (!inOpen) DismissBoxes();
}

void XBKInstallerUICore::DismissBoxes() {
  {
    std::lock_guard<std::mutex> guard(g_boxMutex);
    for (const auto& box : m_boxes) box->m_done = true;  // each keeps its Escape answer
    m_boxes.clear();
  }
  g_boxAnswered.notify_all();
}

int XBKInstallerUICore::GetOpenBoxCount() const {
  std::lock_guard<std::mutex> guard(g_boxMutex);
  return static_cast<int>(m_boxes.size());
}

bool XBKInstallerUICore::GetBoxButton(int inIndex, int& outX, int& outY, int& outW, int& outH) const {
  std::lock_guard<std::mutex> guard(g_boxMutex);
  if (m_boxes.empty() || !m_boxes.back()->m_view) return false;
  const XBKMessageBoxView& view = *m_boxes.back()->m_view;
  if (inIndex < 0 || inIndex >= static_cast<int>(view.Buttons().size())) return false;
  const XBKMessageBoxView::Button& button = view.Buttons()[static_cast<size_t>(inIndex)];
  outX = view.Left() + button.m_x;
  outY = view.Top() + button.m_y;
  outW = button.m_w;
  outH = button.m_h;
  return true;
}

bool XBKInstallerUICore::GetBoxPanel(int& outX, int& outY, int& outW, int& outH) const {
  std::lock_guard<std::mutex> guard(g_boxMutex);
  if (m_boxes.empty() || !m_boxes.back()->m_view) return false;
  const XBKMessageBoxView& view = *m_boxes.back()->m_view;
  outX = view.Left();
  outY = view.Top();
  outW = view.Width();
  outH = view.Height();
  return true;
}

// Input for the top box: true when the event was the box's.
bool XBKInstallerUICore::HandleBoxEvent(const SDL_Event& inEvent) {
  SDL_Window* window = m_window.load();
  const uint32_t mainId = window ? SDL_GetWindowID(window) : 0;
  XBKOpenBox* box = TopBox();
  if (!box) return false;
  XBKMessageBoxView& view = *box->m_view;
  bool changed = false;
  switch (inEvent.type) {
    case SDL_MOUSEMOTION:
      if (inEvent.motion.windowID != mainId) return false;
      changed = view.OnMouseMove(inEvent.motion.x, inEvent.motion.y);
      break;
    case SDL_MOUSEBUTTONDOWN:
      if (inEvent.button.windowID != mainId || inEvent.button.button != SDL_BUTTON_LEFT) return false;
      changed = view.OnMouseDown(inEvent.button.x, inEvent.button.y);
      break;
    case SDL_MOUSEBUTTONUP:
      if (inEvent.button.windowID != mainId || inEvent.button.button != SDL_BUTTON_LEFT) return false;
      changed = view.OnMouseUp(inEvent.button.x, inEvent.button.y);
      break;
    case SDL_KEYDOWN:
      if (inEvent.key.windowID != mainId) return false;
      changed = view.OnKey(inEvent.key.keysym.sym, (inEvent.key.keysym.mod & KMOD_SHIFT) != 0);
      break;
    case SDL_WINDOWEVENT:
      if (inEvent.window.windowID != mainId || inEvent.window.event != SDL_WINDOWEVENT_LEAVE) return false;
      changed = view.OnPointerLeft();
      break;
    default:
      return false;
  }
  if (view.Answered()) CollectAnswers();
  if (changed) m_repaintPending = true;
  return true;
}

#if defined(TZ_SANITIZE_ADDRESS)
// SDL 2.26 opens a D-Bus connection with video and never shuts libdbus down, so libdbus keeps one
// buffer to the end of the process. Not ours to free; keep the leak checker quiet about it.
extern "C" const char* __lsan_default_suppressions() { return "leak:libdbus-1.so\n"; }
#endif

XBKInstallerUICore::XBKInstallerUICore(BKInstallerUICore& inCore)
    : m_core(inCore), m_dockedIcon(std::make_unique<XBKDockedTrayIcon>()) {
  m_core.SetPlatform(this);
  TZTimerService::CreateTimerService();
}

XBKInstallerUICore::~XBKInstallerUICore() {
  StopRepaintTimer();
  {
    // Boxes asked for from now on get windows of their own; those still open here are answered.
    std::lock_guard<std::mutex> guard(g_boxMutex);
    if (g_windowLayer == this) g_windowLayer = nullptr;
  }
  DismissBoxes();
  if (m_core.GetPlatform() == this) m_core.SetPlatform(nullptr);
  HideTrayStandIn();
  if (m_font) TTF_CloseFont(m_font);
  if (m_boldFont) TTF_CloseFont(m_boldFont);
  if (m_boxCaptionFont) TTF_CloseFont(m_boxCaptionFont);
  if (m_boxTextFont) TTF_CloseFont(m_boxTextFont);
  if (m_ttfStarted) TTF_Quit();
  if (SDL_Window* window = m_window.exchange(nullptr)) SDL_DestroyWindow(window);
  if (m_videoStarted) SDL_QuitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS);
  TZTimerService::DeleteTimerService();
  // The last user of SDL also lets SDL release what it holds process-wide (its D-Bus connection).
  if (SDL_WasInit(SDL_INIT_EVERYTHING) == 0) SDL_Quit();
}

void XBKInstallerUICore::LoadAssets() {
  TZPath caCert;
  // The full-window pictures are decoded when a screen needs them (ComposeFrame).
  ::LoadAssets(m_assets, caCert, m_scale, true);
  m_core.SetCACertPath(caCert);
}

int32_t XBKInstallerUICore::ReadDesktopScale() {
  std::string resources;
  if (HasDisplay()) {
    if (Display* display = XOpenDisplay(nullptr)) {
      resources = ReadXResources(display);
      XCloseDisplay(display);
    }
  }
  return BKScaleFromDesktop(resources.c_str(), std::getenv("GDK_SCALE"));
}

int32_t XBKInstallerUICore::Scaled(int32_t inValue) const { return BKScaled(inValue, m_scale); }

int XBKInstallerUICore::CreateMainWindow() {
  Log("Initializing COM");
  {
    std::lock_guard<std::mutex> guard(g_boxMutex);
    g_windowLayer = this;
  }
  m_mainThread = std::this_thread::get_id();
  // The desktop's density decides which pictures are loaded and the window's size.
  m_scale = ReadDesktopScale();

  Log("Loading Assets");
  LoadAssets();

  Log("Creating Window");
  // SDL reads the X11 class from the environment when video starts. The program entry sets it
  // before any thread runs; only a caller that did not (a test) gets it set here.
  if (!std::getenv(kBKWindowClassVariable)) setenv(kBKWindowClassVariable, kBKWindowClass, 0);
  // Present by a plain copy to the window surface (no OpenGL), deliver clicks to the stand-in
  // windows without a focus click first, keep our own signal handling, and leave closing to the
  // close request.
  // The window lives on X11. Without an X display SDL would fall back to drivers that draw
  // nowhere (a window nobody can see or click); then the start-up fails here instead.
  if (!std::getenv("SDL_VIDEODRIVER")) SDL_SetHint(SDL_HINT_VIDEODRIVER, "x11");
  SDL_SetHint(SDL_HINT_FRAMEBUFFER_ACCELERATION, "0");
  SDL_SetHint(SDL_HINT_MOUSE_FOCUS_CLICKTHROUGH, "1");
  SDL_SetHint(SDL_HINT_NO_SIGNAL_HANDLERS, "1");
  SDL_SetHint(SDL_HINT_QUIT_ON_LAST_WINDOW_CLOSE, "0");
  SDL_SetHint(SDL_HINT_VIDEO_X11_NET_WM_BYPASS_COMPOSITOR, "0");
  // Before SDL's video starts: SDL keeps the handler it finds and puts it back when its video
  // ends, and a lost wake-up's error may arrive as late as SDL closing its connections. A handler
  // installed after SDL's start would be replaced by Xlib's, which ends the process, right then.
  XBKIgnoreLostWakeupErrors();
  if (SDL_InitSubSystem(SDL_INIT_VIDEO | SDL_INIT_EVENTS) != 0) {
    if (TZLogger::Instance().m_enabled) TZLogger::Instance().Log("SDL: %s", SDL_GetError());
    Fail(333, "Call to RegisterClassEx failed!");
  }
  m_videoStarted = true;
  m_commandEventType = SDL_RegisterEvents(1);
  SDL_Window* window =
      SDL_CreateWindow("Tarsel Morlix", SDL_WINDOWPOS_UNDEFINED, SDL_WINDOWPOS_UNDEFINED, Scaled(kFrameWidth),
                       Scaled(kFrameHeight), SDL_WINDOW_BORDERLESS | SDL_WINDOW_HIDDEN);
  if (!window || m_commandEventType == static_cast<uint32_t>(-1)) {
    if (TZLogger::Instance().m_enabled) TZLogger::Instance().Log("SDL: %s", SDL_GetError());
    if (window) SDL_DestroyWindow(window);
    Fail(351, "Call to CreateWindow failed!");
  }
  m_window.store(window);
  m_windowIcon = DecodeResource(BKScaledResourceId(kWindowIconResource, m_scale), "ICON");
  if (!m_windowIcon.IsEmpty()) {
    if (SDL_Surface* icon = SurfaceOver(m_windowIcon)) {
      SDL_SetWindowIcon(window, icon);
      SDL_FreeSurface(icon);
    }
  }
  if (TTF_Init() == 0) {
    m_ttfStarted = true;
    m_font = OpenFont(kFontResource, 11, m_scale);
    m_boldFont = OpenFont(kBoldFontResource, 12, m_scale);
    m_boxCaptionFont = OpenFont(kBoldFontResource, kBoxCaptionPointSize, m_scale);
    m_boxTextFont = OpenFont(kFontResource, kBoxTextPointSize, m_scale);
  }

  CenterWindow();
  // The welcome screen is the first frame, on the window from the moment it is mapped.
  m_core.ShowWelcomeScreen();
  ShowMainWindow();
  Paint();

  if (TZTimerService::GetTimerService()) StartRepaintTimer();
  m_repaintPending = true;

  m_core.GetTray().SetWindow(window);
  m_core.GetTray().FillIconData(m_core.GetInstance());
  return 0;
}

void XBKInstallerUICore::CenterWindow() {
  SDL_Window* window = m_window.load();
  if (!window) return;
  SDL_Rect screen;
  const int display = SDL_GetWindowDisplayIndex(window);
  if (SDL_GetDisplayBounds(display < 0 ? 0 : display, &screen) != 0) return;
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(window, &width, &height);
  int left = screen.x + (screen.w - width) / 2;
  int top = screen.y + (screen.h - height) / 2;
  if (left < screen.x) left = screen.x;
  if (top < screen.y) top = screen.y;
  if (left + width > screen.x + screen.w) left = screen.x + screen.w - width;
  if (top + height > screen.y + screen.h) top = screen.y + screen.h - height;
  SDL_SetWindowPosition(window, left, top);
}

const TZImage& XBKInstallerUICore::ComposeFrame() {
  // The slide step first, so that the pictures of the slide this frame shows are the ones decoded.
  BKFrameInputs inputs = ReadFrameInputs(m_core);
  const BKFrameInputs before = inputs;
  StepSlideShow(inputs, static_cast<int>(m_assets.m_slides.size()));
  try {
    LoadScreenPictures(m_assets, inputs.m_state, inputs.m_slideIndex, inputs.m_modal);
  } catch (const TZBKException&) {
    // Logged by the loader; the screen stays as it was (its background is left empty).
  }
  ::ComposeFrame(m_assets, inputs, m_frame);
  WriteSlideStep(m_core, before, inputs);
  if (OnMainThread()) DrawFocusRing(m_frame);
  // The open boxes over it, the top one last.
  if (OnMainThread() && TopBox()) {
    std::lock_guard<std::mutex> guard(g_boxMutex);
    for (const auto& box : m_boxes)
      if (box->m_view) box->m_view->Draw(m_frame);
  }
  return m_frame;
}

void XBKInstallerUICore::Paint() {
  m_repaintPending = false;
  SDL_Window* window = m_window.load();
  if (!window || !m_visible.load()) return;
  ComposeFrame();
  if (m_frame.IsEmpty()) return;
  SDL_Surface* target = SDL_GetWindowSurface(window);
  if (!target) return;
  const Uint32 format = target->format->format;
  if ((format == SDL_PIXELFORMAT_RGB888 || format == SDL_PIXELFORMAT_ARGB8888) &&
      target->w == m_frame.m_width && target->h == m_frame.m_height && SDL_LockSurface(target) == 0) {
    // The window's pixels have the frame's layout (blue, green, red, unused): copy the rows.
    const size_t rowBytes = static_cast<size_t>(m_frame.m_width) * 4;
    for (int32_t y = 0; y < m_frame.m_height; ++y)
      std::memcpy(static_cast<uint8_t*>(target->pixels) + static_cast<size_t>(y) * target->pitch,
                  m_frame.Row(y), rowBytes);
    SDL_UnlockSurface(target);
  } else {
    SDL_Surface* source = SurfaceOver(m_frame);
    if (!source) return;
    SDL_SetSurfaceBlendMode(source, SDL_BLENDMODE_NONE);
    SDL_BlitSurface(source, nullptr, target, nullptr);
    SDL_FreeSurface(source);
  }
  SDL_UpdateWindowSurface(window);
  ++m_paintCount;
}

void XBKInstallerUICore::OnRepaintTimer(uint32_t, void* inContext) {
  XBKInstallerUICore* self = static_cast<XBKInstallerUICore*>(inContext);
  self->m_repaintPending = true;
}

void XBKInstallerUICore::StartRepaintTimer() {
  TZTimerService* service = TZTimerService::GetTimerService();
  if (!service || m_repaintTimerId.load() != 0) return;
  m_repaintTimerId.store(service->AddWindowTimer(kRepaintIntervalMs, OnRepaintTimer, this));
}

void XBKInstallerUICore::StopRepaintTimer() {
  const uint32_t id = m_repaintTimerId.exchange(0);
  TZTimerService* service = TZTimerService::GetTimerService();
  if (id != 0 && service) service->RemoveWindowTimer(id);
}

// ---- the event loop ----

// On the quit message no loop is left to answer the boxes of other threads: they get Escape's answer.
// Boxes asked for after that, until a loop runs again, are answered so at once.
void XBKInstallerUICore::PumpMessages(const bool& inKeepRunning) {
  OpenBoxes(true);
  while (inKeepRunning)
    if (!PumpOnce(kLoopWaitMs)) return OpenBoxes(false);
}

void XBKInstallerUICore::PumpMessages(const std::atomic<bool>& inKeepRunning) {
  OpenBoxes(true);
  while (inKeepRunning.load())
    if (!PumpOnce(kLoopWaitMs)) return OpenBoxes(false);
}

bool XBKInstallerUICore::PumpOnce(int inTimeoutMs) {
  if (m_quitPosted.exchange(false)) return false;
  SDL_Event event;
  // Paint when nothing else waits, as a system paints after the input is handled.
  const int wait = m_repaintPending ? 0 : (m_dragging ? std::min(inTimeoutMs, kDragPollMs) : inTimeoutMs);
  if (SDL_WaitEventTimeout(&event, wait)) {
    if (!HandleEvent(event)) return false;
  }
  if (m_dragging) FollowPointer();
  if (m_repaintPending && !SDL_HasEvents(SDL_FIRSTEVENT, SDL_LASTEVENT)) Paint();
  const uint64_t now = SDL_GetTicks64();
  if (m_balloonWindow && now >= m_balloonEndTicks) {
    SDL_DestroyWindow(m_balloonWindow);
    m_balloonWindow = nullptr;
  }
  if (m_tipDueTicks != 0 && now >= m_tipDueTicks) ShowTrayTip();
  if (m_dockedIcon->IsDocked() && !m_dockedIcon->IsShown() && now >= m_dockDeadlineTicks)
    OnDockedIconEvent(static_cast<int>(XBKDockedTrayIcon::Event::kLost));
  return !m_quitPosted.exchange(false);
}

void XBKInstallerUICore::RunModalPump(const std::function<bool()>& inAnswered) {
  // The box is on screen: show the dimmed frame at once.
  m_repaintPending = true;
  while (!inAnswered()) {
    // A quit message that arrives meanwhile is kept for the loop that runs after the box; the
    // boxes get Escape's answer, as nobody is left to answer them.
    if (m_quitPosted.load()) {
      DismissBoxes();
      SDL_Delay(10);
      continue;
    }
    SDL_Event event;
    if (SDL_WaitEventTimeout(&event, m_repaintPending ? 0 : 20)) HandleEvent(event);
    if (m_repaintPending) Paint();
  }
  m_repaintPending = true;
}

bool XBKInstallerUICore::HandleEvent(const SDL_Event& inEvent) {
  const uint32_t timerEvent = TZTimerService::GetWindowTimerEventType();
  if (timerEvent != 0 && inEvent.type == timerEvent) {
    if (TZTimerService* service = TZTimerService::GetTimerService())
      service->DispatchWindowTimer(static_cast<uint32_t>(inEvent.user.code));
    return true;
  }
  if (inEvent.type == m_commandEventType) {
    if (inEvent.user.code == kCommandQuit) {
      m_quitPosted.store(true);
      return true;
    }
    RunCommand(inEvent.user.code);
    return true;
  }
  if (inEvent.type == SDL_SYSWMEVENT) {
    OnDockedIconEvent(static_cast<int>(m_dockedIcon->HandleEvent(inEvent)));
    return true;
  }
  if (HandleBoxEvent(inEvent)) return true;
  SDL_Window* window = m_window.load();
  const uint32_t mainId = window ? SDL_GetWindowID(window) : 0;
  const uint32_t trayId = m_trayWindow ? SDL_GetWindowID(m_trayWindow) : 0;
  const uint32_t balloonId = m_balloonWindow ? SDL_GetWindowID(m_balloonWindow) : 0;
  const bool modal = m_core.IsModal();
  switch (inEvent.type) {
    case SDL_WINDOWEVENT:
      if (inEvent.window.windowID == mainId) {
        if (inEvent.window.event == SDL_WINDOWEVENT_CLOSE && !modal) m_core.OnCloseRequest();
        if (inEvent.window.event == SDL_WINDOWEVENT_EXPOSED || inEvent.window.event == SDL_WINDOWEVENT_SHOWN)
          m_repaintPending = true;
        if (inEvent.window.event == SDL_WINDOWEVENT_LEAVE && !m_dragging) ClearPointerLooks();
      } else if (trayId != 0 && inEvent.window.windowID == trayId) {
        if (inEvent.window.event == SDL_WINDOWEVENT_EXPOSED) PaintTrayIcon();
        if (inEvent.window.event == SDL_WINDOWEVENT_ENTER)
          OnDockedIconEvent(static_cast<int>(XBKDockedTrayIcon::Event::kEnter));
        if (inEvent.window.event == SDL_WINDOWEVENT_LEAVE) HideTrayTip();
      } else if (balloonId != 0 && inEvent.window.windowID == balloonId) {
        if (inEvent.window.event == SDL_WINDOWEVENT_EXPOSED) PaintBalloon();
      }
      return true;
    case SDL_MOUSEMOTION:
      if (inEvent.motion.windowID == mainId && !modal) OnMouseMove(inEvent.motion.x, inEvent.motion.y);
      return true;
    case SDL_MOUSEBUTTONDOWN:
      if (inEvent.button.windowID == mainId && inEvent.button.button == SDL_BUTTON_LEFT && !modal)
        OnMouseDown(inEvent.button.x, inEvent.button.y);
      return true;
    case SDL_MOUSEBUTTONUP:
      if (trayId != 0 && inEvent.button.windowID == trayId) {
        if (inEvent.button.button == SDL_BUTTON_LEFT)
          OnDockedIconEvent(static_cast<int>(XBKDockedTrayIcon::Event::kLeftRelease));
        if (inEvent.button.button == SDL_BUTTON_RIGHT)
          OnDockedIconEvent(static_cast<int>(XBKDockedTrayIcon::Event::kRightRelease));
      } else if (balloonId != 0 && inEvent.button.windowID == balloonId) {
        m_balloonEndTicks = 0;  // a click dismisses the balloon
      } else if (inEvent.button.button == SDL_BUTTON_LEFT && !modal &&
                 (inEvent.button.windowID == mainId || m_dragging)) {
        // A release outside the window still ends a drag (the mouse is captured).
        OnMouseUp(inEvent.button.x, inEvent.button.y);
      }
      return true;
    case SDL_KEYDOWN:
      if (inEvent.key.windowID == mainId && !modal && inEvent.key.repeat == 0)
        OnKey(inEvent.key.keysym.sym, (inEvent.key.keysym.mod & KMOD_SHIFT) != 0);
      return true;
    default:
      return true;
  }
}

std::vector<int32_t> XBKInstallerUICore::FocusOrder() {
  // The controls of this screen in the design's order, which is the order of their ids: Install,
  // licence, close; cancel, minimise, the slide dots; the survey rows.
  std::vector<int32_t> ids;
  for (const TZHitRegion* region : m_core.GetActiveRegions()) ids.push_back(region->m_id);
  std::sort(ids.begin(), ids.end());
  // A new screen starts without a focus.
  const int32_t state = m_core.GetState();
  if (state != m_focusState) {
    m_focusState = state;
    m_focusId = -1;
  }
  if (std::find(ids.begin(), ids.end(), m_focusId) == ids.end()) m_focusId = -1;
  return ids;
}

void XBKInstallerUICore::OnKey(int32_t inKey, bool inShift) {
  const std::vector<int32_t> ids = FocusOrder();
  const auto at = std::find(ids.begin(), ids.end(), m_focusId);
  const int index = m_focusId < 0 ? -1 : static_cast<int>(at - ids.begin());
  const int count = static_cast<int>(ids.size());
  const auto isRow = [](int32_t inId) {
    return inId >= kRegionFirstSurveyRow && inId <= kRegionLastSurveyRow;
  };
  switch (inKey) {
    case SDLK_TAB:
      if (count == 0) return;
      if (index < 0)
        m_focusId = inShift ? ids.back() : ids.front();
      else
        m_focusId = ids[static_cast<size_t>((index + (inShift ? count - 1 : 1)) % count)];
      m_repaintPending = true;
      return;
    case SDLK_UP:
    case SDLK_DOWN: {
      // Between the survey rows, stopping at the first and the last.
      std::vector<int32_t> rows;
      std::copy_if(ids.begin(), ids.end(), std::back_inserter(rows), isRow);
      if (rows.empty()) return;
      const auto row = std::find(rows.begin(), rows.end(), m_focusId);
      if (row == rows.end())
        m_focusId = inKey == SDLK_DOWN ? rows.front() : rows.back();
      else if (inKey == SDLK_DOWN && row + 1 != rows.end())
        m_focusId = *(row + 1);
      else if (inKey == SDLK_UP && row != rows.begin())
        m_focusId = *(row - 1);
      m_repaintPending = true;
      return;
    }
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
      // The focused control, as a click on it; without a focus Enter on the welcome screen installs.
      if (m_focusId >= 0) {
        const int32_t id = m_focusId;
        m_repaintPending = true;
        m_core.OnRegionClicked(id);
      } else if (inKey != SDLK_SPACE && m_core.GetState() == kStateWaitingForInstall) {
        m_core.OnRegionClicked(kRegionInstall);
      }
      return;
    case SDLK_ESCAPE:
      m_core.OnCloseRequest();
      return;
    default:
      return;
  }
}

void XBKInstallerUICore::DrawFocusRing(TZImage& ioFrame) {
  FocusOrder();
  if (m_focusId < 0 || m_core.IsModal() || ioFrame.IsEmpty()) return;
  const TZHitRegion& region = m_core.GetRegion(m_focusId);
  // Two design pixels in the artwork's link colour, three out from the control, at the scale.
  const int32_t left = Scaled(region.m_left - 4);
  const int32_t top = Scaled(region.m_top - 4);
  const int32_t right = Scaled(region.m_right + 5) - 1;
  const int32_t bottom = Scaled(region.m_bottom + 5) - 1;
  const int32_t width = Scaled(2);
  for (int32_t y = top; y <= bottom; ++y) {
    if (y < 0 || y >= ioFrame.m_height) continue;
    for (int32_t x = left; x <= right; ++x) {
      if (x < 0 || x >= ioFrame.m_width) continue;
      const bool edge = y < top + width || y > bottom - width || x < left + width || x > right - width;
      if (!edge) continue;
      uint8_t* pixel = ioFrame.Row(y) + x * 4;
      pixel[0] = kFocusRingColour[2];
      pixel[1] = kFocusRingColour[1];
      pixel[2] = kFocusRingColour[0];
    }
  }
}

// ---- mouse ----

void XBKInstallerUICore::OnMouseMove(int32_t inX, int32_t inY) {
  if (m_dragging) {
    FollowPointer();
    return;
  }
  for (TZHitRegion* region : m_core.GetActiveRegions()) region->m_hover.store(Hits(*region, inX, inY));
}

bool XBKInstallerUICore::Hits(const TZHitRegion& inRegion, int32_t inX, int32_t inY) const {
  // The region's pixels on the window: from its first design pixel's start to its last one's end.
  return Scaled(inRegion.m_left) <= inX && inX < Scaled(inRegion.m_right + 1) &&
         Scaled(inRegion.m_top) <= inY && inY < Scaled(inRegion.m_bottom + 1);
}

void XBKInstallerUICore::FollowPointer() {
  SDL_Window* window = m_window.load();
  if (!window) return;
  // From the pointer's place on the screen, not from the moves: a dropped move costs nothing.
  int x = 0;
  int y = 0;
  SDL_GetGlobalMouseState(&x, &y);
  int left = 0;
  int top = 0;
  SDL_GetWindowPosition(window, &left, &top);
  if (left != x - m_dragX || top != y - m_dragY) SDL_SetWindowPosition(window, x - m_dragX, y - m_dragY);
}

void XBKInstallerUICore::ClearPointerLooks() {
  for (TZHitRegion* region : m_core.GetActiveRegions()) {
    region->m_hover.store(false);
    region->m_pressed.store(false);
  }
  m_repaintPending = true;
}

void XBKInstallerUICore::OnMouseDown(int32_t inX, int32_t inY) {
  bool any = false;
  for (TZHitRegion* region : m_core.GetActiveRegions()) {
    const bool inside = Hits(*region, inX, inY);
    region->m_pressed.store(inside);
    any = any || inside;
  }
  if (any) return;
  SDL_CaptureMouse(SDL_TRUE);
  m_dragging = true;
  m_dragX = inX;
  m_dragY = inY;
}

void XBKInstallerUICore::OnMouseUp(int32_t inX, int32_t inY) {
  const int32_t state = m_core.GetState();
  // The list is the one of this screen; a click that changes the screen ends the walk.
  const std::vector<TZHitRegion*> regions = m_core.GetActiveRegions();
  for (TZHitRegion* region : regions) {
    if (Hits(*region, inX, inY) && region->m_pressed.load()) {
      m_core.OnRegionClicked(region->m_id);
      if (m_core.GetState() != state) return;
    }
    region->m_pressed.store(false);
  }
  if (m_dragging) {
    FollowPointer();
    SDL_CaptureMouse(SDL_FALSE);
  }
  m_dragging = false;
}

// ---- the window layer for the core ----

bool XBKInstallerUICore::OnMainThread() const { return std::this_thread::get_id() == m_mainThread; }

void XBKInstallerUICore::Post(Command inCommand) {
  if (OnMainThread()) {
    RunCommand(inCommand);
    return;
  }
  SDL_Event event{};
  event.type = m_commandEventType;
  event.user.code = inCommand;
  // A full queue (65,535 events) refuses the event; the quit request is kept by its flag anyway.
  if (m_commandEventType == 0 || SDL_PushEvent(&event) != 1) {
    if (inCommand == kCommandQuit) m_quitPosted.store(true);
  }
}

void XBKInstallerUICore::RunCommand(int32_t inCommand) {
  SDL_Window* window = m_window.load();
  switch (inCommand) {
    case kCommandShow:
      if (window) {
        if (!(SDL_GetWindowFlags(window) & SDL_WINDOW_SHOWN)) SetWindowBackground(window, ComposeFrame());
        SDL_ShowWindow(window);
        m_visible.store(true);
        m_repaintPending = true;
      }
      break;
    case kCommandHide:
      if (window) SDL_HideWindow(window);
      m_visible.store(false);
      // The pointer is over the window no more: a restored window shows no hover look until the
      // pointer comes back (the minimise button that hid it among them).
      ClearPointerLooks();
      // A press that was going on belongs to the hidden window no more.
      if (m_dragging) SDL_CaptureMouse(SDL_FALSE);
      m_dragging = false;
      break;
    case kCommandFront:
      if (window) SDL_RaiseWindow(window);
      break;
    case kCommandAddTray:
      ShowTrayStandIn();
      break;
    case kCommandDeleteTray:
      HideTrayStandIn();
      break;
    case kCommandQuit:
      m_quitPosted.store(true);
      break;
    case kCommandRepaint:
      m_repaintPending = true;
      break;
    default:
      break;
  }
}

bool XBKInstallerUICore::WindowExists() { return m_window.load() != nullptr; }
void XBKInstallerUICore::ShowMainWindow() { Post(kCommandShow); }
void XBKInstallerUICore::HideMainWindow() { Post(kCommandHide); }
void XBKInstallerUICore::BringToFront() { Post(kCommandFront); }
void XBKInstallerUICore::AddTrayIcon(const BKTrayIconData&) { Post(kCommandAddTray); }
void XBKInstallerUICore::DeleteTrayIcon(const BKTrayIconData&) { Post(kCommandDeleteTray); }
void* XBKInstallerUICore::GetMessageBoxOwner() { return m_window.load(); }
void XBKInstallerUICore::PostQuitMessage() {
  if (OnMainThread()) {
    m_quitPosted.store(true);
    return;
  }
  Post(kCommandQuit);
}

void XBKInstallerUICore::PumpUntil(const std::function<bool()>& inDone) {
  if (!OnMainThread()) return;
  RunModalPump(inDone);
}

void XBKInstallerUICore::OpenURL(const TZString& inUrl) {
  // The outcome is not used: a missing browser is no error of the installer.
  SDL_OpenURL(inUrl.ToUTF8().c_str());
}

// ---- the notification-area stand-in ----

namespace {

// Where a inWidth x inHeight window goes by the icon at inIcon: above it when the icon is in the
// lower half of the screen, else below, right edges aligned, inside the screen.
SDL_Point PlaceByIcon(const SDL_Rect& inIcon, int inWidth, int inHeight, int inGap) {
  SDL_Rect screen{0, 0, 0, 0};
  if (SDL_GetDisplayBounds(0, &screen) != 0) return SDL_Point{inIcon.x, inIcon.y};
  SDL_Point place{inIcon.x + inIcon.w - inWidth, 0};
  place.y = inIcon.y + inIcon.h / 2 > screen.y + screen.h / 2 ? inIcon.y - inGap - inHeight
                                                              : inIcon.y + inIcon.h + inGap;
  place.x = std::max(screen.x, std::min(place.x, screen.x + screen.w - inWidth));
  place.y = std::max(screen.y, std::min(place.y, screen.y + screen.h - inHeight));
  return place;
}

}  // namespace

void XBKInstallerUICore::ShowTrayStandIn() {
  const BKTrayIconData& record = m_core.GetTray().GetIconData();
  if (!m_trayWindow && !m_dockedIcon->IsDocked()) {
    if (m_trayImage.IsEmpty())
      m_trayImage = DecodeResource(
          BKScaledResourceId(record.m_iconResource ? record.m_iconResource : kTrayIconResource, m_scale),
          "ICON");
    // In the desktop's system tray where one runs, else in a window of its own.
    if (m_dockedIcon->Dock(m_window.load(), m_trayImage, TrayIconSize(), record.m_tip.ToUTF8()))
      m_dockDeadlineTicks = SDL_GetTicks64() + kDockTimeoutMs;
    else
      ShowStandInIcon();
  }
  // The balloon comes by the icon: for a docked icon once the tray has shown it.
  m_balloonPending = m_dockedIcon->IsDocked() && !m_dockedIcon->IsShown();
  if (!m_balloonPending) ShowBalloon();
}

void XBKInstallerUICore::ShowBalloon() {
  m_balloonPending = false;
  const BKTrayIconData& record = m_core.GetTray().GetIconData();
  if ((record.m_flags & kTrayFlagInfo) && !record.m_balloonText.empty()) {
    if (!m_balloonWindow) {
      // As wide as its longer line needs.
      int width = Scaled(kBalloonMinWidth);
      int textWidth = 0;
      const int room = Scaled(kBalloonTextLeft) + Scaled(kBalloonPadding);
      if (m_boldFont &&
          TTF_SizeUTF8(m_boldFont, record.m_balloonTitle.ToUTF8().c_str(), &textWidth, nullptr) == 0)
        width = std::max(width, room + textWidth);
      if (m_font && TTF_SizeUTF8(m_font, record.m_balloonText.ToUTF8().c_str(), &textWidth, nullptr) == 0)
        width = std::max(width, room + textWidth);
      const SDL_Point place = BalloonPlace(width, Scaled(kBalloonHeight));
      m_balloonWindow = SDL_CreateWindow(
          record.m_balloonTitle.ToUTF8().c_str(), place.x, place.y, width, Scaled(kBalloonHeight),
          SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_ALWAYS_ON_TOP);
    }
    if (m_balloonWindow) {
      m_balloonEndTicks = SDL_GetTicks64() + record.m_balloonTimeoutMs;
      PaintBalloon();
    }
  }
}

void XBKInstallerUICore::ShowStandInIcon() {
  if (m_trayWindow) return;
  const BKTrayIconData& record = m_core.GetTray().GetIconData();
  SDL_Rect screen{0, 0, 0, 0};
  if (SDL_GetDisplayUsableBounds(0, &screen) != 0) SDL_GetDisplayBounds(0, &screen);
  const int x = screen.x + screen.w - TrayIconSize() - Scaled(kTrayMargin);
  const int y = screen.y + screen.h - TrayIconSize() - Scaled(kTrayMargin);
  m_trayWindow = SDL_CreateWindow(
      record.m_tip.ToUTF8().c_str(), x, y, TrayIconSize(), TrayIconSize(),
      SDL_WINDOW_BORDERLESS | SDL_WINDOW_ALWAYS_ON_TOP | SDL_WINDOW_SKIP_TASKBAR | SDL_WINDOW_UTILITY);
  if (m_trayWindow) {
    SDL_SetWindowPosition(m_trayWindow, x, y);
    PaintTrayIcon();
  }
}

void XBKInstallerUICore::HideTrayStandIn() {
  HideTrayTip();
  m_balloonPending = false;
  if (m_balloonWindow) SDL_DestroyWindow(m_balloonWindow);
  m_balloonWindow = nullptr;
  m_dockedIcon->Undock();
  if (m_trayWindow) SDL_DestroyWindow(m_trayWindow);
  m_trayWindow = nullptr;
}

void XBKInstallerUICore::OnDockedIconEvent(int inEvent) {
  using Event = XBKDockedTrayIcon::Event;
  switch (static_cast<Event>(inEvent)) {
    case Event::kLeftRelease:
    case Event::kRightRelease:
      // The same message as the system's icon sends; the core restores the window.
      HideTrayTip();
      m_core.OnTrayIconEvent(static_cast<Event>(inEvent) == Event::kLeftRelease ? kTrayMouseLeftButtonUp
                                                                                : kTrayMouseRightButtonUp);
      break;
    case Event::kEnter:
      if (!m_tipWindow && m_tipDueTicks == 0) m_tipDueTicks = SDL_GetTicks64() + kTipDelayMs;
      break;
    case Event::kLeave:
      HideTrayTip();
      break;
    case Event::kPlaced:
      if (m_balloonPending && m_dockedIcon->IsShown())
        ShowBalloon();
      else
        PlaceBalloon();
      break;
    case Event::kLost:
      // No tray (any more): the icon goes to its stand-in, the balloon with it.
      HideTrayTip();
      m_dockedIcon->Undock();
      ShowStandInIcon();
      if (m_balloonPending)
        ShowBalloon();
      else
        PlaceBalloon();
      break;
    case Event::kNone:
      break;
  }
}

unsigned long XBKInstallerUICore::GetDockedTrayIcon() const { return m_dockedIcon->GetXWindow(); }

bool XBKInstallerUICore::GetTrayIconRect(int& outX, int& outY, int& outWidth, int& outHeight) const {
  if (m_trayWindow) {
    SDL_GetWindowPosition(m_trayWindow, &outX, &outY);
    SDL_GetWindowSize(m_trayWindow, &outWidth, &outHeight);
    return true;
  }
  return m_dockedIcon->GetScreenRect(outX, outY, outWidth, outHeight);
}

void XBKInstallerUICore::PlaceBalloon() {
  if (!m_balloonWindow) return;
  int width = 0;
  int height = 0;
  SDL_GetWindowSize(m_balloonWindow, &width, &height);
  const SDL_Point place = BalloonPlace(width, height);
  SDL_SetWindowPosition(m_balloonWindow, place.x, place.y);
}

SDL_Point XBKInstallerUICore::BalloonPlace(int inWidth, int inHeight) const {
  SDL_Rect icon{0, 0, 0, 0};
  if (!GetTrayIconRect(icon.x, icon.y, icon.w, icon.h)) {
    // Not on screen yet: the stand-in's corner until the tray shows it.
    SDL_Rect screen{0, 0, 0, 0};
    if (SDL_GetDisplayUsableBounds(0, &screen) != 0) SDL_GetDisplayBounds(0, &screen);
    icon =
        SDL_Rect{screen.x + screen.w - TrayIconSize() - Scaled(kTrayMargin),
                 screen.y + screen.h - TrayIconSize() - Scaled(kTrayMargin), TrayIconSize(), TrayIconSize()};
  }
  return PlaceByIcon(icon, inWidth, inHeight, Scaled(kTrayMargin));
}

void XBKInstallerUICore::ShowTrayTip() {
  m_tipDueTicks = 0;
  const BKTrayIconData& record = m_core.GetTray().GetIconData();
  SDL_Rect icon{0, 0, 0, 0};
  if (m_tipWindow || !m_font || record.m_tip.empty() || !GetTrayIconRect(icon.x, icon.y, icon.w, icon.h))
    return;
  // The current tip: the installer changes it while it finishes.
  SDL_Surface* text =
      TTF_RenderUTF8_Blended(m_font, record.m_tip.ToUTF8().c_str(), SDL_Color{241, 245, 251, 255});
  if (!text) return;
  const int width = text->w + 2 * Scaled(kTipPadding);
  const int height = text->h + 2 * Scaled(kTipPadding);
  const SDL_Point place = PlaceByIcon(icon, width, height, Scaled(4));
  m_tipWindow = SDL_CreateWindow(record.m_tip.ToUTF8().c_str(), place.x, place.y, width, height,
                                 SDL_WINDOW_BORDERLESS | SDL_WINDOW_TOOLTIP | SDL_WINDOW_ALWAYS_ON_TOP);
  SDL_Surface* target = m_tipWindow ? SDL_GetWindowSurface(m_tipWindow) : nullptr;
  if (target) {
    // The balloon's look: a light frame around the panel colour.
    SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 48, 72, 118));
    SDL_Rect inner{1, 1, target->w - 2, target->h - 2};
    SDL_FillRect(target, &inner, SDL_MapRGB(target->format, 25, 43, 79));
    SDL_Rect at{Scaled(kTipPadding), Scaled(kTipPadding), text->w, text->h};
    SDL_BlitSurface(text, nullptr, target, &at);
    SDL_UpdateWindowSurface(m_tipWindow);
  }
  SDL_FreeSurface(text);
}

void XBKInstallerUICore::HideTrayTip() {
  m_tipDueTicks = 0;
  if (m_tipWindow) SDL_DestroyWindow(m_tipWindow);
  m_tipWindow = nullptr;
}

void XBKInstallerUICore::PaintTrayIcon() {
  if (!m_trayWindow) return;
  SDL_Surface* target = SDL_GetWindowSurface(m_trayWindow);
  if (!target) return;
  // The icon's transparent corners over the panel colour of the artwork.
  SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 20, 35, 66));
  if (SDL_Surface* icon = m_trayImage.IsEmpty() ? nullptr : SurfaceOver(m_trayImage)) {
    SDL_SetSurfaceBlendMode(icon, SDL_BLENDMODE_BLEND);
    SDL_BlitSurface(icon, nullptr, target, nullptr);
    SDL_FreeSurface(icon);
  }
  SDL_UpdateWindowSurface(m_trayWindow);
}

void XBKInstallerUICore::PaintBalloon() {
  if (!m_balloonWindow) return;
  SDL_Surface* target = SDL_GetWindowSurface(m_balloonWindow);
  if (!target) return;
  const BKTrayIconData& record = m_core.GetTray().GetIconData();
  SDL_FillRect(target, nullptr, SDL_MapRGB(target->format, 48, 72, 118));
  SDL_Rect inner{1, 1, target->w - 2, target->h - 2};
  SDL_FillRect(target, &inner, SDL_MapRGB(target->format, 25, 43, 79));
  if (SDL_Surface* icon = m_trayImage.IsEmpty() ? nullptr : SurfaceOver(m_trayImage)) {
    SDL_SetSurfaceBlendMode(icon, SDL_BLENDMODE_BLEND);
    SDL_Rect place{Scaled(14), (target->h - TrayIconSize()) / 2, TrayIconSize(), TrayIconSize()};
    SDL_BlitSurface(icon, nullptr, target, &place);
    SDL_FreeSurface(icon);
  }
  const struct {
    _TTF_Font* m_font;
    const TZString& m_text;
    SDL_Color m_colour;
    int m_y;
  } lines[] = {{m_boldFont, record.m_balloonTitle, {241, 245, 251, 255}, 16},
               {m_font, record.m_balloonText, {158, 175, 204, 255}, 40}};
  for (const auto& line : lines) {
    if (!line.m_font || line.m_text.empty()) continue;
    SDL_Surface* text = TTF_RenderUTF8_Blended(line.m_font, line.m_text.ToUTF8().c_str(), line.m_colour);
    if (!text) continue;
    SDL_Rect place{Scaled(kBalloonTextLeft), Scaled(line.m_y), text->w, text->h};
    SDL_BlitSurface(text, nullptr, target, &place);
    SDL_FreeSurface(text);
  }
  SDL_UpdateWindowSurface(m_balloonWindow);
}
