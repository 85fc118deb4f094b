// Closing a top-level window the way a close box does. Kept apart from the
// Qt code: the X headers define macros that clash with Qt's names.
#pragma once

namespace kelvarn::e2e {

// Sends WM_DELETE_WINDOW to the window with the X id `id` (decimal or 0x
// hexadecimal) on $DISPLAY. False when the display cannot be opened or the
// message cannot be sent.
bool CloseWindow(const char* id);

}  // namespace kelvarn::e2e
