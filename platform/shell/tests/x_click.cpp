// A click as the user gives it, through the X server's test extension. Kept apart: Xlib's macros
// clash with the test framework's names.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <gdk/gdkx.h>

#include "webkit_support.hpp"

namespace shell_test {

void click_middle(GtkWidget* widget, unsigned button) {
  GdkWindow* w = gtk_widget_get_window(widget);
  int x = 0, y = 0;
  gdk_window_get_origin(w, &x, &y);
  x += gdk_window_get_width(w) / 2;
  y += gdk_window_get_height(w) / 2;
  Display* d = GDK_DISPLAY_XDISPLAY(gdk_window_get_display(w));
  XTestFakeMotionEvent(d, -1, x, y, CurrentTime);
  XTestFakeButtonEvent(d, button, True, CurrentTime);
  XTestFakeButtonEvent(d, button, False, CurrentTime);
  XFlush(d);
}

}  // namespace shell_test
