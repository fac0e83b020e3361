// tz_fake_shell: a stand-in desktop shell for the tests of the X-Resource path. It names a window
// of its own as the window manager's check window (_NET_SUPPORTING_WM_CHECK on the root window and
// on itself) but, like openbox or fluxbox, sets no _NET_WM_PID, so only the X server knows which
// process it is. Prints "ready" once the properties are set, then waits until it is killed.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstdio>

int main() {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "tz_fake_shell: no display\n");
    return 1;
  }
  const Window root = DefaultRootWindow(display);
  const Window check = XCreateSimpleWindow(display, root, 0, 0, 1, 1, 0, 0, 0);
  const Atom property = XInternAtom(display, "_NET_SUPPORTING_WM_CHECK", False);
  unsigned long value = check;
  XChangeProperty(display, check, property, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XChangeProperty(display, root, property, XA_WINDOW, 32, PropModeReplace,
                  reinterpret_cast<unsigned char*>(&value), 1);
  XSync(display, False);
  std::printf("ready\n");
  std::fflush(stdout);
  for (;;) pause();
}
