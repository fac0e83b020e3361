/*
 * Docks a small X window in the desktop's system tray and keeps its picture drawn. Dock finds the
 * screen's tray manager through its selection and creates the icon window. When a compositor runs
 * and the manager offers a matching visual, the window is 32-bit with its own colormap; otherwise
 * it uses a ParentRelative background. Dock then names the window, sets _XEMBED_INFO and sends the
 * dock request. HandleEvent reads X events passed on as SDL_SYSWMEVENT, tracks the mapped state
 * and size, repaints on exposure and resize, and undocks when the manager or the icon goes away.
 * Paint scales the borrowed image and blends it over transparent black or over the server's copy
 * of the background.
 */
#include "XBKDockedTrayIcon.h"

#include <SDL.h>
#include <SDL_syswm.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "ui/XBKXErrors.h"

namespace {

// The freedesktop system tray protocol and XEmbed.
constexpr long kSystemTrayRequestDock = 0;
// Compared against data.l[1] of incoming _XEMBED client messages. The mapped flag forms the second
// word of _XEMBED_INFO.
constexpr long kXEmbedEmbeddedNotify = 0;
constexpr unsigned long kXEmbedMapped = 1;

// only_if_exists is False, so the atom is created when it is missing rather than returned as None.
Atom Intern(Display* inDisplay, const char* inName) { return XInternAtom(inDisplay, inName, False); }

// The screen's tray manager window, or None.
Window TrayManager(Display* inDisplay, int inScreen) {
  // For example, screen 0 gives "_NET_SYSTEM_TRAY_S0". No owner means no tray runs, and the
  // function returns None.
  const std::string selection = "_NET_SYSTEM_TRAY_S" + std::to_string(inScreen);
  return XGetSelectionOwner(inDisplay, Intern(inDisplay, selection.c_str()));
}

// The 32-bit visual the tray manager offers for icons with transparency, when a compositing
// manager runs to honour it; otherwise null (the icon then takes its parent's background).
Visual* ArgbTrayVisual(Display* inDisplay, int inScreen, Window inManager) {
  const std::string compositor = "_NET_WM_CM_S" + std::to_string(inScreen);
  // Without a compositor, a 32-bit window would not be blended, so the property is not read at
  // all.
  if (XGetSelectionOwner(inDisplay, Intern(inDisplay, compositor.c_str())) == None) return nullptr;
  Atom type = None;
  int format = 0;
  unsigned long count = 0;
  unsigned long remaining = 0;
  unsigned char* data = nullptr;
  // Reads at most one 32-bit VISUALID item at offset 0. A failed read gives null and the
  // ParentRelative fallback.
  if (XGetWindowProperty(inDisplay, inManager, Intern(inDisplay, "_NET_SYSTEM_TRAY_VISUAL"), 0, 1, False,
                         XA_VISUALID, &type, &format, &count, &remaining, &data) != Success)
    return nullptr;
  VisualID id = 0;
  // Accepts only exactly one item of the right type and format. Xlib returns format-32 data as
  // longs, which is why the value is read as an unsigned long.
  if (data && type == XA_VISUALID && format == 32 && count == 1) id = *reinterpret_cast<unsigned long*>(data);
  if (data) XFree(data);
  if (id == 0) return nullptr;
  XVisualInfo wanted{};
  wanted.visualid = id;
  wanted.screen = inScreen;
  int found = 0;
  XVisualInfo* info = XGetVisualInfo(inDisplay, VisualIDMask | VisualScreenMask, &wanted, &found);
  Visual* visual = nullptr;
  // Only a 32-bit TrueColor visual whose masks put blue in the low byte passes. That is the byte
  // layout ScalePremultiplied and Paint write.
  if (info && found > 0 && info->depth == 32 && info->c_class == TrueColor && info->red_mask == 0xff0000 &&
      info->green_mask == 0xff00 && info->blue_mask == 0xff)
    visual = info->visual;
  if (info) XFree(info);
  return visual;
}

// inImage scaled to inWidth x inHeight by area averaging, with premultiplied alpha (blue, green,
// red, alpha per pixel).
std::vector<uint8_t> ScalePremultiplied(const TZImage& inImage, int inWidth, int inHeight) {
  std::vector<uint8_t> out(static_cast<size_t>(inWidth) * static_cast<size_t>(inHeight) * 4);
  for (int y = 0; y < inHeight; ++y) {
    // Each target row averages the source rows [y0, y1). For example, a source 48 high scaled to
    // 16 gives y0=0, y1=3 at y=0.
    const int y0 = y * inImage.m_height / inHeight;
    // When enlarging (source 16, target 48, y=1), the formula gives y0=0 and y1=0. The max raises
    // y1 to 1, so every span holds at least one row and the area is never zero.
    const int y1 = std::max(y0 + 1, (y + 1) * inImage.m_height / inHeight);
    for (int x = 0; x < inWidth; ++x) {
      const int x0 = x * inImage.m_width / inWidth;
      const int x1 = std::max(x0 + 1, (x + 1) * inImage.m_width / inWidth);
      uint32_t sum[4] = {0, 0, 0, 0};
      for (int sy = y0; sy < y1; ++sy) {
        const uint8_t* row = inImage.Row(sy);
        for (int sx = x0; sx < x1; ++sx) {
          const uint8_t* p = row + sx * 4;
          // Premultiplies each source pixel before summing. For example, colour 200 at alpha 128
          // adds 200*128/255 = 100. Alpha itself is summed as is.
          for (int c = 0; c < 3; ++c) sum[c] += p[c] * p[3] / 255u;
          sum[3] += p[3];
        }
      }
      const uint32_t area = static_cast<uint32_t>((y1 - y0) * (x1 - x0));
      uint8_t* target = out.data() + (static_cast<size_t>(y) * static_cast<size_t>(inWidth) + x) * 4;
      // Rounded average: adding half the area before dividing rounds to nearest. The source is
      // read as four bytes per pixel with alpha last.
      for (int c = 0; c < 4; ++c) target[c] = static_cast<uint8_t>((sum[c] + area / 2) / area);
    }
  }
  return out;
}

// Pixels as 32-bit words, blue in the lowest byte, in little-endian order.
bool IsPlainTrueColour(const XImage* inImage) {
  // Paint writes bytes 0 to 3 of each pixel as blue, green, red and alpha, so only this exact
  // layout is accepted and any other image is dropped.
  return inImage && inImage->byte_order == LSBFirst && inImage->bits_per_pixel == 32 &&
         inImage->red_mask == 0xff0000 && inImage->green_mask == 0xff00 && inImage->blue_mask == 0xff;
}

}  // namespace

bool XBKDockedTrayIcon::Dock(SDL_Window* inWindow, const TZImage& inImage, int inSize,
                             const std::string& inName) {
  // Undocks first, so a second Dock replaces the earlier icon instead of leaving its window
  // behind.
  Undock();
  SDL_SysWMinfo info;
  SDL_VERSION(&info.version);
  // Every early return here happens before any X resource is created, so there is nothing to free.
  if (!inWindow || inImage.IsEmpty() || inSize <= 0 || !SDL_GetWindowWMInfo(inWindow, &info) ||
      info.subsystem != SDL_SYSWM_X11)
    return false;
  Display* display = info.info.x11.display;
  const int screen = DefaultScreen(display);
  const Window root = RootWindow(display, screen);
  // Stays in scope to the end of Dock, so errors from the window, properties and send are
  // swallowed up to the final XSync.
  XBKQuietXErrors quiet(display);
  const Window manager = TrayManager(display, screen);
  if (manager == None) return false;

  Visual* visual = ArgbTrayVisual(display, screen, manager);
  XSetWindowAttributes attributes{};
  // Exposure drives repainting. StructureNotify brings map, configure, reparent and destroy
  // events. Button and crossing events become the pointer events.
  unsigned long mask = CWEventMask;
  attributes.event_mask = ExposureMask | StructureNotifyMask | ButtonPressMask | ButtonReleaseMask |
                          EnterWindowMask | LeaveWindowMask;
  Colormap colormap = None;
  if (visual) {
    // Transparent where nothing is painted; the compositor blends the icon over the tray.
    colormap = XCreateColormap(display, root, visual, AllocNone);
    attributes.colormap = colormap;
    // Pixel 0 in the 32-bit visual is fully transparent black. A window whose depth differs from
    // its parent's also needs an explicit border pixel and colormap, or X rejects it with
    // BadMatch.
    attributes.background_pixel = 0;
    attributes.border_pixel = 0;
    mask |= CWColormap | CWBackPixel | CWBorderPixel;
  } else {
    attributes.background_pixmap = ParentRelative;
    mask |= CWBackPixmap;
  }
  const unsigned size = static_cast<unsigned>(inSize);
  // Depth 32 goes with the manager's visual; otherwise the window takes the root's depth and
  // visual.
  const Window icon = XCreateWindow(display, root, 0, 0, size, size, 0, visual ? 32 : CopyFromParent,
                                    InputOutput, visual ? visual : CopyFromParent, mask, &attributes);
  if (icon == None) {
    // The colormap was created before the window, so it is released here when window creation
    // fails.
    if (colormap != None) XFreeColormap(display, colormap);
    return false;
  }
  // The name finds the icon among the desktop's windows, as the stand-in's does.
  const Atom utf8 = Intern(display, "UTF8_STRING");
  const auto* name = reinterpret_cast<const unsigned char*>(inName.c_str());
  const int nameLength = static_cast<int>(inName.size());
  XChangeProperty(display, icon, XA_WM_NAME, XA_STRING, 8, PropModeReplace, name, nameLength);
  XChangeProperty(display, icon, Intern(display, "_NET_WM_NAME"), utf8, 8, PropModeReplace, name, nameLength);
  // XEmbed info: protocol version 0 and the mapped flag, asking the embedder to map the icon once
  // it is embedded.
  const long embedInfo[2] = {0, static_cast<long>(kXEmbedMapped)};
  const Atom embedInfoAtom = Intern(display, "_XEMBED_INFO");
  XChangeProperty(display, icon, embedInfoAtom, embedInfoAtom, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(embedInfo), 2);

  // The manager's end (its window destroyed) sends the icon back to the stand-in.
  XSelectInput(display, manager, StructureNotifyMask);
  // With the manager selected for StructureNotify just above, its DestroyNotify reaches
  // HandleEvent.
  XEvent request{};
  request.xclient.type = ClientMessage;
  request.xclient.window = manager;
  request.xclient.message_type = Intern(display, "_NET_SYSTEM_TRAY_OPCODE");
  request.xclient.format = 32;
  // Dock request: data.l[0] is the time, data.l[1] is the opcode, data.l[2] is the icon window to
  // embed.
  request.xclient.data.l[0] = CurrentTime;
  request.xclient.data.l[1] = kSystemTrayRequestDock;
  request.xclient.data.l[2] = static_cast<long>(icon);
  XSendEvent(display, manager, False, NoEventMask, &request);
  // Flushes the requests and collects any errors while the quiet scope is still active.
  XSync(display, False);

  // State is stored only once the request is sent. m_mapped waits for MapNotify, and the size
  // starts at the requested square until a ConfigureNotify changes it.
  m_display = display;
  m_icon = icon;
  m_manager = manager;
  m_colormap = colormap;
  m_argb = visual != nullptr;
  m_mapped = false;
  m_width = inSize;
  m_height = inSize;
  // Only the pointer is kept. The image must stay alive until Undock, because each Paint reads it.
  m_image = &inImage;
  // Lets SDL deliver raw X events to HandleEvent; Undock turns this off again.
  SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
  return true;
}

void XBKDockedTrayIcon::Undock() {
  // m_icon is zero when not docked, so repeated or destructor calls do nothing.
  if (m_icon == 0) return;
  SDL_EventState(SDL_SYSWMEVENT, SDL_DISABLE);
  {
    // The manager may be gone already, and the icon with it.
    XBKQuietXErrors quiet(m_display);
    XSelectInput(m_display, m_manager, NoEventMask);
    XDestroyWindow(m_display, m_icon);
    if (m_colormap != 0) XFreeColormap(m_display, m_colormap);
    // Syncs inside the quiet scope, so BadWindow from a manager or icon that is already gone is
    // swallowed here and not reported later.
    XSync(m_display, False);
  }
  // After the reset, IsDocked is false and Paint and GetScreenRect return at once.
  m_icon = 0;
  m_manager = 0;
  m_colormap = 0;
  m_mapped = false;
  m_image = nullptr;
  m_display = nullptr;
}

XBKDockedTrayIcon::Event XBKDockedTrayIcon::HandleEvent(const SDL_Event& inEvent) {
  if (m_icon == 0 || inEvent.type != SDL_SYSWMEVENT || !inEvent.syswm.msg ||
      inEvent.syswm.msg->subsystem != SDL_SYSWM_X11)
    return Event::kNone;
  const XEvent& event = inEvent.syswm.msg->msg.x11.event;
  // Checked before the icon filter below, because this event carries the manager's window, not the
  // icon's.
  if (event.xany.window == m_manager && event.type == DestroyNotify &&
      event.xdestroywindow.window == m_manager) {
    Undock();
    return Event::kLost;
  }
  if (event.xany.window != m_icon) return Event::kNone;
  switch (event.type) {
    case Expose:
      // A count of zero marks the last Expose in a series, so the whole window is painted once per
      // series.
      if (event.xexpose.count == 0) Paint();
      return Event::kNone;
    case MapNotify:
      m_mapped = true;
      // Mapping enables GetScreenRect.
      return Event::kPlaced;
    case UnmapNotify:
      m_mapped = false;
      return Event::kNone;
    case ConfigureNotify:
      // Repaints only when the size changed. A pure move still returns kPlaced, so the caller can
      // read the new position.
      if (event.xconfigure.width != m_width || event.xconfigure.height != m_height) {
        m_width = event.xconfigure.width;
        m_height = event.xconfigure.height;
        Paint();
      }
      return Event::kPlaced;
    case ReparentNotify:
      // Given back to the root window: the manager ended and the icon outlived it.
      if (event.xreparent.parent == RootWindow(m_display, DefaultScreen(m_display))) {
        Undock();
        return Event::kLost;
      }
      return Event::kPlaced;
    case DestroyNotify:
      if (event.xdestroywindow.window == m_icon) {
        Undock();
        return Event::kLost;
      }
      return Event::kNone;
    case ClientMessage:
      // Intern returns the same atom on every call. An embedded notification from the embedder
      // counts as placement.
      if (event.xclient.message_type == Intern(m_display, "_XEMBED") &&
          event.xclient.data.l[1] == kXEmbedEmbeddedNotify)
        return Event::kPlaced;
      return Event::kNone;
    case ButtonRelease:
      // Button1 reports a left release and Button3 a right release. Presses are selected but reach
      // the default case and give kNone.
      if (event.xbutton.button == Button1) return Event::kLeftRelease;
      if (event.xbutton.button == Button3) return Event::kRightRelease;
      return Event::kNone;
    case EnterNotify:
      return Event::kEnter;
    case LeaveNotify:
      return Event::kLeave;
    default:
      return Event::kNone;
  }
}

bool XBKDockedTrayIcon::GetScreenRect(int& outX, int& outY, int& outWidth, int& outHeight) const {
  if (m_icon == 0 || !m_mapped) return false;
  XBKQuietXErrors quiet(m_display);
  Window child = None;
  int x = 0;
  int y = 0;
  // Translates the icon's origin into root coordinates; the child window is not used. The call
  // fails when the windows are on different screens.
  if (!XTranslateCoordinates(m_display, m_icon, RootWindow(m_display, DefaultScreen(m_display)), 0, 0, &x, &y,
                             &child))
    return false;
  outX = x;
  outY = y;
  // The size comes from the last ConfigureNotify, not from a fresh query.
  outWidth = m_width;
  outHeight = m_height;
  return true;
}

void XBKDockedTrayIcon::Paint() {
  if (m_icon == 0 || !m_image || m_width <= 0 || m_height <= 0) return;
  const unsigned width = static_cast<unsigned>(m_width);
  const unsigned height = static_cast<unsigned>(m_height);
  // The icon at the window's size, square and centred.
  const int side = std::min(m_width, m_height);
  const int left = (m_width - side) / 2;
  const int top = (m_height - side) / 2;
  const std::vector<uint8_t> icon = ScalePremultiplied(*m_image, side, side);

  XBKQuietXErrors quiet(m_display);
  // What lies under the icon: transparent black for the 32-bit visual, else the parent's
  // background as the server shows it (a window not on screen yet gives none: it is painted when
  // it is exposed).
  XImage* image = nullptr;
  if (m_argb) {
    XWindowAttributes attributes;
    if (!XGetWindowAttributes(m_display, m_icon, &attributes)) return;
    // Zeroed memory gives transparent black under the icon. XDestroyImage frees it later; it is
    // freed by hand only if XCreateImage fails.
    auto* pixels = static_cast<char*>(calloc(static_cast<size_t>(width) * height, 4));
    if (!pixels) return;
    image = XCreateImage(m_display, attributes.visual, 32, ZPixmap, 0, pixels, width, height, 32,
                         static_cast<int>(width * 4));
    if (!image) {
      free(pixels);
      return;
    }
    // Forced to LSBFirst so the byte order matches what IsPlainTrueColour checks and the blend
    // loop writes.
    image->byte_order = LSBFirst;
  } else {
    // Clearing draws the background, including the parent's for ParentRelative, so XGetImage reads
    // back what lies under the icon. It gives null while the window is not viewable.
    XClearWindow(m_display, m_icon);
    image = XGetImage(m_display, m_icon, 0, 0, width, height, AllPlanes, ZPixmap);
  }
  if (!image) return;
  if (!IsPlainTrueColour(image)) {
    XDestroyImage(image);
    return;
  }
  for (int y = 0; y < side; ++y) {
    // Rows are addressed with the image's own stride, bytes_per_line, offset by left pixels of
    // four bytes each.
    auto* row = reinterpret_cast<uint8_t*>(image->data + (top + y) * image->bytes_per_line) + left * 4;
    const uint8_t* source = icon.data() + static_cast<size_t>(y) * static_cast<size_t>(side) * 4;
    for (int x = 0; x < side * 4; x += 4) {
      // Over: the icon's premultiplied colour plus what lies under it, by the icon's transparency.
      const uint32_t keep = 255u - source[x + 3];
      for (int c = 0; c < 3; ++c)
        row[x + c] = static_cast<uint8_t>(source[x + c] + (row[x + c] * keep + 127) / 255);
      // With the 32-bit visual, alpha combines the same way. Otherwise the fourth byte is set to
      // 255.
      row[x + 3] = m_argb ? static_cast<uint8_t>(source[x + 3] + (row[x + 3] * keep + 127) / 255) : 0xff;
    }
  }
  GC context = XCreateGC(m_display, m_icon, 0, nullptr);
  // Sends the whole window-sized image, background included, not just the icon square.
  XPutImage(m_display, m_icon, context, image, 0, 0, 0, 0, width, height);
  XFreeGC(m_display, context);
  XDestroyImage(image);
  // Errors (the tray took the window away meanwhile) arrive while they are still ignored.
  XSync(m_display, False);
}
