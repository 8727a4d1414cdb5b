// Kept apart: Xlib's macros clash with the test framework's names.
#include <X11/Xlib.h>

#include <memory>
#include <string>

namespace picker_e2e {

// Opens its own display connection, closed by the deleter on every return, and parses the hex id
// xwininfo prints. The result says XSendEvent accepted the event, not that the window closed.
bool close_like_the_user(const std::string& id) {
  std::unique_ptr<Display, int (*)(Display*)> d(XOpenDisplay(nullptr), XCloseDisplay);
  if (!d) return false;
  Window w = std::stoul(id, nullptr, 16);
  XEvent ev{};
  ev.xclient.type = ClientMessage;
  ev.xclient.window = w;
  ev.xclient.message_type = XInternAtom(d.get(), "WM_PROTOCOLS", False);
  ev.xclient.format = 32;
  ev.xclient.data.l[0] = static_cast<long>(XInternAtom(d.get(), "WM_DELETE_WINDOW", False));
  ev.xclient.data.l[1] = CurrentTime;
  bool sent = XSendEvent(d.get(), w, False, NoEventMask, &ev) != 0;
  XFlush(d.get());
  return sent;
}

}  // namespace picker_e2e
