// Input as a user gives it, through the X server's test extension. Kept apart: Xlib's macros clash
// with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <memory>
#include <string>

namespace e2e {

namespace {

using DisplayPtr = std::unique_ptr<Display, int (*)(Display*)>;

// Moves the pointer onto the middle of the window; with no window manager, the keyboard follows.
bool point_at(Display* d, const std::string& id) {
  Window w = std::stoul(id, nullptr, 16), child = 0;
  XWindowAttributes at{};
  int x = 0, y = 0;
  return XGetWindowAttributes(d, w, &at) &&
         XTranslateCoordinates(d, w, DefaultRootWindow(d), at.width / 2, at.height / 2, &x, &y,
                               &child) &&
         XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
}

}  // namespace

bool click_window(const std::string& id) {
  DisplayPtr d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return false;
  bool sent = point_at(d.get(), id) && XTestFakeButtonEvent(d.get(), 1, True, CurrentTime) &&
              XTestFakeButtonEvent(d.get(), 1, False, CurrentTime);
  XSync(d.get(), False);
  return sent;
}

bool type_into_window(const std::string& id) {
  DisplayPtr d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return false;
  KeyCode key = XKeysymToKeycode(d.get(), XK_space);
  bool sent = point_at(d.get(), id) && key && XTestFakeKeyEvent(d.get(), key, True, CurrentTime) &&
              XTestFakeKeyEvent(d.get(), key, False, CurrentTime);
  XSync(d.get(), False);
  return sent;
}

}  // namespace e2e
