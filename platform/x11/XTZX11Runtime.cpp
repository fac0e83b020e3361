// The few Xlib calls the installer makes itself, forwarded to libX11 loaded at run time.
//
// The release executable links no display library: SDL loads libX11 when it opens its window,
// and these definitions stand in for the ones libX11 would provide, so that the executable starts
// (and shows its message for a window that cannot be made) on a machine without X. dlopen of the
// same library SDL loads returns the same copy, so XInitThreads and XSetErrorHandler act on the
// display connections SDL makes. The definitions are hidden: libraries loaded later keep binding
// to libX11's own functions.
//
// Without libX11: XInitThreads returns 0, XOpenDisplay returns null and XSetErrorHandler returns
// null; the other calls need a display and are never reached then (they return failure).
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>

// This attribute is applied to each extern "C" definition below. They keep C linkage, so the
// installer's own Xlib calls, declared by X11/Xlib.h, still link against them.
#define TZ_X11_HIDDEN __attribute__((visibility("hidden")))

namespace {

// Holds one pointer per forwarded Xlib call. Each is typed by decltype of the Xlib declaration, so
// a call through it takes the same arguments and returns the same type. A member stays null when
// libX11 or that one symbol cannot be found, and every wrapper below tests its member before
// calling it.
struct X11Functions {
  // Xlib requires XInitThreads to be the first Xlib call in a threaded program. This member only
  // holds the pointer; making that call first is up to the callers of the XInitThreads wrapper.
  decltype(&::XInitThreads) initThreads = nullptr;
  decltype(&::XSetErrorHandler) setErrorHandler = nullptr;
  decltype(&::XOpenDisplay) openDisplay = nullptr;
  decltype(&::XCloseDisplay) closeDisplay = nullptr;
  decltype(&::XSync) sync = nullptr;
  // Named free but reached only as a member (X11().free), so it does not clash with the C
  // library's free.
  decltype(&::XFree) free = nullptr;
  decltype(&::XInternAtom) internAtom = nullptr;
  decltype(&::XGetWindowProperty) getWindowProperty = nullptr;
  decltype(&::XQueryExtension) queryExtension = nullptr;
  decltype(&::XFlush) flush = nullptr;
  decltype(&::XGetWindowAttributes) getWindowAttributes = nullptr;
  decltype(&::XCreateImage) createImage = nullptr;
  decltype(&::XCreatePixmap) createPixmap = nullptr;
  decltype(&::XFreePixmap) freePixmap = nullptr;
  decltype(&::XCreateGC) createGC = nullptr;
  decltype(&::XFreeGC) freeGC = nullptr;
  decltype(&::XPutImage) putImage = nullptr;
  decltype(&::XSetWindowBackgroundPixmap) setWindowBackgroundPixmap = nullptr;
  decltype(&::XGetSelectionOwner) getSelectionOwner = nullptr;
  decltype(&::XGetVisualInfo) getVisualInfo = nullptr;
  decltype(&::XCreateColormap) createColormap = nullptr;
  decltype(&::XFreeColormap) freeColormap = nullptr;
  decltype(&::XCreateWindow) createWindow = nullptr;
  decltype(&::XDestroyWindow) destroyWindow = nullptr;
  decltype(&::XChangeProperty) changeProperty = nullptr;
  decltype(&::XSelectInput) selectInput = nullptr;
  decltype(&::XSendEvent) sendEvent = nullptr;
  decltype(&::XTranslateCoordinates) translateCoordinates = nullptr;
  decltype(&::XClearWindow) clearWindow = nullptr;
  decltype(&::XGetImage) getImage = nullptr;
};

// T is deduced from the member passed in, so each symbol is cast to that member's own type. A
// mismatched name and member would still compile, so every string in X11() must match its member
// by hand.
template <typename T>
void Resolve(void* inLibrary, const char* inName, T& outFunction) {
  // dlsym returns null for a symbol the library lacks, and that null is stored as is. Casting its
  // void* to a function pointer is what POSIX requires dlsym results to support.
  outFunction = reinterpret_cast<T>(dlsym(inLibrary, inName));
}

// Loaded once, on first use, from whichever thread comes first; kept for the process's life.
const X11Functions& X11() {
  // The lambda initialises a function-local static, which C++ runs exactly once. Threads arriving
  // during the load wait for it, and later reads of the const result need no lock.
  static const X11Functions functions = [] {
    X11Functions loaded;
    // The handle is never passed to dlclose, so the resolved pointers stay valid for the rest of
    // the process.
    void* library = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
    // Without the library every member stays null, and each wrapper returns its failure value.
    if (library == nullptr) return loaded;
    Resolve(library, "XInitThreads", loaded.initThreads);
    Resolve(library, "XSetErrorHandler", loaded.setErrorHandler);
    Resolve(library, "XOpenDisplay", loaded.openDisplay);
    Resolve(library, "XCloseDisplay", loaded.closeDisplay);
    Resolve(library, "XSync", loaded.sync);
    Resolve(library, "XFree", loaded.free);
    Resolve(library, "XInternAtom", loaded.internAtom);
    Resolve(library, "XGetWindowProperty", loaded.getWindowProperty);
    Resolve(library, "XQueryExtension", loaded.queryExtension);
    Resolve(library, "XFlush", loaded.flush);
    Resolve(library, "XGetWindowAttributes", loaded.getWindowAttributes);
    Resolve(library, "XCreateImage", loaded.createImage);
    Resolve(library, "XCreatePixmap", loaded.createPixmap);
    Resolve(library, "XFreePixmap", loaded.freePixmap);
    Resolve(library, "XCreateGC", loaded.createGC);
    Resolve(library, "XFreeGC", loaded.freeGC);
    Resolve(library, "XPutImage", loaded.putImage);
    Resolve(library, "XSetWindowBackgroundPixmap", loaded.setWindowBackgroundPixmap);
    Resolve(library, "XGetSelectionOwner", loaded.getSelectionOwner);
    Resolve(library, "XGetVisualInfo", loaded.getVisualInfo);
    Resolve(library, "XCreateColormap", loaded.createColormap);
    Resolve(library, "XFreeColormap", loaded.freeColormap);
    Resolve(library, "XCreateWindow", loaded.createWindow);
    Resolve(library, "XDestroyWindow", loaded.destroyWindow);
    Resolve(library, "XChangeProperty", loaded.changeProperty);
    Resolve(library, "XSelectInput", loaded.selectInput);
    Resolve(library, "XSendEvent", loaded.sendEvent);
    Resolve(library, "XTranslateCoordinates", loaded.translateCoordinates);
    Resolve(library, "XClearWindow", loaded.clearWindow);
    Resolve(library, "XGetImage", loaded.getImage);
    // A symbol missing from an otherwise present library leaves only that member null; the other
    // calls keep working.
    return loaded;
  }();
  return functions;
}

}  // namespace

extern "C" {

// Xlib's Status is zero on failure, so returning 0 tells the caller that thread support was not
// set up. Each wrapper calls X11() twice, which costs only a check of the already-built static
// after the first load.
TZ_X11_HIDDEN Status XInitThreads() { return X11().initThreads ? X11().initThreads() : 0; }

// As in Xlib, this returns the previously installed handler. Without libX11 it returns null, and
// the handler passed in is not installed anywhere.
TZ_X11_HIDDEN XErrorHandler XSetErrorHandler(XErrorHandler inHandler) {
  return X11().setErrorHandler ? X11().setErrorHandler(inHandler) : nullptr;
}

// A null display is also what Xlib returns when no server can be reached, so a caller's existing
// check covers a missing library as well.
TZ_X11_HIDDEN Display* XOpenDisplay(const char* inName) {
  return X11().openDisplay ? X11().openDisplay(inName) : nullptr;
}

TZ_X11_HIDDEN int XCloseDisplay(Display* inDisplay) {
  return X11().closeDisplay ? X11().closeDisplay(inDisplay) : 0;
}

TZ_X11_HIDDEN int XSync(Display* inDisplay, Bool inDiscard) {
  return X11().sync ? X11().sync(inDisplay, inDiscard) : 0;
}

// Without libX11 the wrappers that hand out Xlib memory (XGetWindowProperty, XGetImage,
// XCreateImage, XGetVisualInfo) return failure or null, so there is nothing for this one to
// release.
TZ_X11_HIDDEN int XFree(void* inData) { return X11().free ? X11().free(inData) : 0; }

TZ_X11_HIDDEN Atom XInternAtom(Display* inDisplay, const char* inName, Bool inOnlyIfExists) {
  // None (zero) is Xlib's value for "no atom".
  return X11().internAtom ? X11().internAtom(inDisplay, inName, inOnlyIfExists) : None;
}

TZ_X11_HIDDEN int XGetWindowProperty(Display* inDisplay, Window inWindow, Atom inProperty, long inOffset,
                                     long inLength, Bool inDelete, Atom inType, Atom* outType, int* outFormat,
                                     unsigned long* outCount, unsigned long* outRemaining,
                                     unsigned char** outData) {
  // Xlib returns Success (zero) only when the property was read. The nonzero X error code
  // BadImplementation is treated as a failure, and the out parameters are left unwritten, so a
  // caller must not read them after a nonzero result.
  if (!X11().getWindowProperty) return BadImplementation;
  return X11().getWindowProperty(inDisplay, inWindow, inProperty, inOffset, inLength, inDelete, inType,
                                 outType, outFormat, outCount, outRemaining, outData);
}

TZ_X11_HIDDEN Bool XQueryExtension(Display* inDisplay, const char* inName, int* outOpcode, int* outEvent,
                                   int* outError) {
  // False reports the extension as absent; the opcode, event and error outputs are not written.
  return X11().queryExtension ? X11().queryExtension(inDisplay, inName, outOpcode, outEvent, outError)
                              : False;
}

// The window's first frame as its background (ui/src/sdl/XBKInstallerUICore.cpp).
TZ_X11_HIDDEN int XFlush(Display* inDisplay) { return X11().flush ? X11().flush(inDisplay) : 0; }

TZ_X11_HIDDEN Status XGetWindowAttributes(Display* inDisplay, Window inWindow,
                                          XWindowAttributes* outAttributes) {
  // Status 0 is failure, and outAttributes is left as the caller passed it.
  return X11().getWindowAttributes ? X11().getWindowAttributes(inDisplay, inWindow, outAttributes) : 0;
}

TZ_X11_HIDDEN XImage* XCreateImage(Display* inDisplay, Visual* inVisual, unsigned int inDepth, int inFormat,
                                   int inOffset, char* inData, unsigned int inWidth, unsigned int inHeight,
                                   int inPad, int inBytesPerLine) {
  return X11().createImage ? X11().createImage(inDisplay, inVisual, inDepth, inFormat, inOffset, inData,
                                               inWidth, inHeight, inPad, inBytesPerLine)
                           : nullptr;
}

TZ_X11_HIDDEN Pixmap XCreatePixmap(Display* inDisplay, Drawable inDrawable, unsigned int inWidth,
                                   unsigned int inHeight, unsigned int inDepth) {
  // None (zero) stands for "no pixmap", the value callers compare against before using or freeing
  // one.
  return X11().createPixmap ? X11().createPixmap(inDisplay, inDrawable, inWidth, inHeight, inDepth) : None;
}

TZ_X11_HIDDEN int XFreePixmap(Display* inDisplay, Pixmap inPixmap) {
  return X11().freePixmap ? X11().freePixmap(inDisplay, inPixmap) : 0;
}

TZ_X11_HIDDEN GC XCreateGC(Display* inDisplay, Drawable inDrawable, unsigned long inMask,
                           XGCValues* inValues) {
  // A null GC means none was made, so a caller must skip both XPutImage and XFreeGC for it.
  return X11().createGC ? X11().createGC(inDisplay, inDrawable, inMask, inValues) : nullptr;
}

TZ_X11_HIDDEN int XFreeGC(Display* inDisplay, GC inContext) {
  return X11().freeGC ? X11().freeGC(inDisplay, inContext) : 0;
}

TZ_X11_HIDDEN int XPutImage(Display* inDisplay, Drawable inDrawable, GC inContext, XImage* inImage,
                            int inSourceX, int inSourceY, int inX, int inY, unsigned int inWidth,
                            unsigned int inHeight) {
  return X11().putImage ? X11().putImage(inDisplay, inDrawable, inContext, inImage, inSourceX, inSourceY, inX,
                                         inY, inWidth, inHeight)
                        : 0;
}

TZ_X11_HIDDEN int XSetWindowBackgroundPixmap(Display* inDisplay, Window inWindow, Pixmap inPixmap) {
  return X11().setWindowBackgroundPixmap ? X11().setWindowBackgroundPixmap(inDisplay, inWindow, inPixmap) : 0;
}

// The icon docked in the desktop's system tray (ui/src/sdl/XBKDockedTrayIcon.cpp).
TZ_X11_HIDDEN Window XGetSelectionOwner(Display* inDisplay, Atom inSelection) {
  return X11().getSelectionOwner ? X11().getSelectionOwner(inDisplay, inSelection) : None;
}

TZ_X11_HIDDEN XVisualInfo* XGetVisualInfo(Display* inDisplay, long inMask, XVisualInfo* inTemplate,
                                          int* outCount) {
  // Unlike the other fallbacks, this one writes an output: the count is set to 0, so a caller that
  // walks the returned array sees no entries. outCount must therefore not be null.
  if (!X11().getVisualInfo) {
    *outCount = 0;
    return nullptr;
  }
  return X11().getVisualInfo(inDisplay, inMask, inTemplate, outCount);
}

TZ_X11_HIDDEN Colormap XCreateColormap(Display* inDisplay, Window inWindow, Visual* inVisual, int inAlloc) {
  return X11().createColormap ? X11().createColormap(inDisplay, inWindow, inVisual, inAlloc) : None;
}

TZ_X11_HIDDEN int XFreeColormap(Display* inDisplay, Colormap inColormap) {
  return X11().freeColormap ? X11().freeColormap(inDisplay, inColormap) : 0;
}

TZ_X11_HIDDEN Window XCreateWindow(Display* inDisplay, Window inParent, int inX, int inY,
                                   unsigned int inWidth, unsigned int inHeight, unsigned int inBorderWidth,
                                   int inDepth, unsigned int inClass, Visual* inVisual, unsigned long inMask,
                                   XSetWindowAttributes* inAttributes) {
  // None is the zero window id, which callers treat as creation having failed.
  return X11().createWindow
             ? X11().createWindow(inDisplay, inParent, inX, inY, inWidth, inHeight, inBorderWidth, inDepth,
                                  inClass, inVisual, inMask, inAttributes)
             : None;
}

TZ_X11_HIDDEN int XDestroyWindow(Display* inDisplay, Window inWindow) {
  return X11().destroyWindow ? X11().destroyWindow(inDisplay, inWindow) : 0;
}

TZ_X11_HIDDEN int XChangeProperty(Display* inDisplay, Window inWindow, Atom inProperty, Atom inType,
                                  int inFormat, int inMode, const unsigned char* inData, int inCount) {
  return X11().changeProperty ? X11().changeProperty(inDisplay, inWindow, inProperty, inType, inFormat,
                                                     inMode, inData, inCount)
                              : 0;
}

TZ_X11_HIDDEN int XSelectInput(Display* inDisplay, Window inWindow, long inMask) {
  return X11().selectInput ? X11().selectInput(inDisplay, inWindow, inMask) : 0;
}

TZ_X11_HIDDEN Status XSendEvent(Display* inDisplay, Window inWindow, Bool inPropagate, long inMask,
                                XEvent* inEvent) {
  // Xlib also returns a zero Status when the event could not be converted for sending, so the
  // missing-library case reads the same way.
  return X11().sendEvent ? X11().sendEvent(inDisplay, inWindow, inPropagate, inMask, inEvent) : 0;
}

TZ_X11_HIDDEN Bool XTranslateCoordinates(Display* inDisplay, Window inFrom, Window inTo, int inX, int inY,
                                         int* outX, int* outY, Window* outChild) {
  // False here leaves outX, outY and outChild unwritten, so a caller must not read them after a
  // False result.
  return X11().translateCoordinates
             ? X11().translateCoordinates(inDisplay, inFrom, inTo, inX, inY, outX, outY, outChild)
             : False;
}

TZ_X11_HIDDEN int XClearWindow(Display* inDisplay, Window inWindow) {
  return X11().clearWindow ? X11().clearWindow(inDisplay, inWindow) : 0;
}

TZ_X11_HIDDEN XImage* XGetImage(Display* inDisplay, Drawable inDrawable, int inX, int inY,
                                unsigned int inWidth, unsigned int inHeight, unsigned long inPlanes,
                                int inFormat) {
  // A null image means nothing was read. Only a non-null result, which came from libX11, needs to
  // be destroyed.
  return X11().getImage
             ? X11().getImage(inDisplay, inDrawable, inX, inY, inWidth, inHeight, inPlanes, inFormat)
             : nullptr;
}

}  // extern "C"
