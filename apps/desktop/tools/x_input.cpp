// Test tool: real pointer and key input on an X display, through the XTest extension, for what
// the WebDriver's own input does not reach (the web view's context menu, native dialogs).
//
//   quarn-x-input click X Y BUTTON [TIMES]   move the pointer to screen point X,Y and click BUTTON
//                                    there, TIMES times 20 ms apart (once by default; buttons 4 and 5
//                                    are notches of the wheel)
//   quarn-x-input move X Y           move the pointer to screen point X,Y
//   quarn-x-input key NAME           press and release the key of keysym NAME ("Escape")
//   quarn-x-input windows            one line "X Y WIDTH HEIGHT" per window shown on the screen,
//                                    bottom to top (the application's own window, its tooltips)
//
// The display is DISPLAY's. Exit code 0 on success, 2 on wrong use, 1 when the display fails.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>

#include <unistd.h>

int main(int argc, char** argv) {
  const std::string_view what = argc > 1 ? argv[1] : "";
  if (!((what == "click" && (argc == 5 || argc == 6)) || (what == "move" && argc == 4) || (what == "key" && argc == 3) ||
        (what == "windows" && argc == 2))) {
    std::fprintf(stderr, "usage: quarn-x-input click X Y BUTTON [TIMES] | move X Y | key NAME | windows\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  if (!display || !XTestQueryExtension(display, &event_base, &error_base, &major, &minor)) {
    std::fprintf(stderr, "quarn-x-input: no display with the XTest extension\n");
    return 1;
  }
  if (what == "windows") {
    Window root = 0, parent = 0;
    Window* children = nullptr;
    unsigned count = 0;
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count)) {
      for (unsigned i = 0; i < count; ++i) {
        XWindowAttributes a{};
        if (XGetWindowAttributes(display, children[i], &a) && a.map_state == IsViewable && a.width > 1 && a.height > 1)
          std::printf("%d %d %d %d\n", a.x, a.y, a.width, a.height);
      }
      if (children) XFree(children);
    }
  } else if (what == "move") {
    XTestFakeMotionEvent(display, -1, std::atoi(argv[2]), std::atoi(argv[3]), CurrentTime);
  } else if (what == "click") {
    const int x = std::atoi(argv[2]), y = std::atoi(argv[3]);
    const unsigned button = static_cast<unsigned>(std::atoi(argv[4]));
    const int times = argc == 6 ? std::atoi(argv[5]) : 1;
    if (times < 1) {
      std::fprintf(stderr, "quarn-x-input: TIMES must be 1 or more\n");
      XCloseDisplay(display);
      return 2;
    }
    XTestFakeMotionEvent(display, -1, x, y, CurrentTime);
    XSync(display, False);
    for (int i = 0; i < times; ++i) {
      if (i) usleep(20000);
      XTestFakeButtonEvent(display, button, True, CurrentTime);
      XTestFakeButtonEvent(display, button, False, times == 1 ? 50 : CurrentTime);
      XSync(display, False);
    }
  } else {
    const KeySym sym = XStringToKeysym(argv[2]);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(display, sym);
    if (code == 0) {
      std::fprintf(stderr, "quarn-x-input: no key %s\n", argv[2]);
      XCloseDisplay(display);
      return 2;
    }
    XTestFakeKeyEvent(display, code, True, CurrentTime);
    XTestFakeKeyEvent(display, code, False, 50);
  }
  XSync(display, False);
  XCloseDisplay(display);
  return 0;
}
