/*
 * Asks one window to close by posting a single X client message over a connection opened just for
 * that call.
 */
#include "e2e/close_window.h"

#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>

namespace kelvarn::e2e {

bool CloseWindow(const char* id) {
  Display* display = XOpenDisplay(nullptr);
  if (display == nullptr) {
    std::fprintf(stderr, "e2e_tool: cannot open the display\n");
    return false;
  }
  // Base 0 lets the prefix pick the radix; text without digits gives window 0.
  const Window window = std::strtoul(id, nullptr, 0);
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With NoEventMask the event goes to the client that created the window.
  const Status sent = XSendEvent(display, window, False, NoEventMask, &event);
  XSync(display, False);
  XCloseDisplay(display);
  return sent != 0;
}

}  // namespace kelvarn::e2e
