/*
 * Shows a modal message box drawn with plain Xlib calls, for a display without a native one. The
 * text goes to stderr first, then is converted to the font's encoding, split into lines and
 * measured to size a fixed window. A private event loop draws the box and waits for a key, a click
 * on OK, a close request or the window's destruction. Events for other windows are put in the
 * caller's queue in order of arrival, so they are not lost while the loop runs.
 */
#include <X11/Xatom.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/xlib/xlib_platform.hpp"

namespace viewer::platform {

namespace {

// The core fonts speak ISO 8859-1; the texts are UTF-8.
std::string ToLatin1(const std::string& utf8) {
  // Produces one byte per character, so the string's size can serve as the character count when
  // drawing.
  std::string out;
  for (std::size_t i = 0; i < utf8.size(); ++i) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if ((c & 0xE0) == 0xC0 && i + 1 < utf8.size()) {
      // Joins five bits of the lead byte with six of the next, which ++i also consumes. C3 A9
      // gives 0xC0 | 0x29 = 0xE9, "é"; C5 91 gives 0x151, which does not fit and becomes '?'.
      const unsigned code = ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(utf8[++i]) & 0x3Fu);
      out += code < 0x100 ? static_cast<char>(code) : '?';
    } else {
      while (i + 1 < utf8.size() && (static_cast<unsigned char>(utf8[i + 1]) & 0xC0) == 0x80) ++i;
      // A longer sequence yields a single '?' because its continuation bytes were skipped above;
      // the three bytes of "€" become one mark.
      out += '?';
    }
  }
  return out;
}

// Accepts both LF and CRLF endings and drops trailing empty lines, so "a\r\nb\n" gives "a" and
// "b". At least one line comes back, even for empty text.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find('\n', start);
    std::string line = text.substr(start, end == std::string::npos ? end : end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    if (end == std::string::npos) break;
    start = end + 1;
  }
  while (lines.size() > 1 && lines.back().empty()) lines.pop_back();
  return lines;
}

// The server may refuse the colour, for instance when a small colour map is full; the fallback
// keeps the box drawable.
unsigned long Colour(Display* d, const char* name, unsigned long fallback) {
  XColor exact, screen;
  if (XAllocNamedColor(d, DefaultColormap(d, DefaultScreen(d)), name, &screen, &exact))
    return screen.pixel;
  return fallback;
}

}  // namespace

// Blocks until the box is dismissed. Both text and caption must be non-null. Of type only the icon
// bits count: the box has a single OK button and reports no choice.
void ShowXlibMessageBox(Display* d, Window owner, const char* text, const char* caption,
                        std::uint32_t type, std::deque<XEvent>& held) {
  // Printed and flushed before anything can fail, so the message gets out even without a display
  // or a font.
  std::fprintf(stderr, "%s: %s\n", caption, text);
  std::fflush(stderr);
  if (d == nullptr) return;

  const int screen = DefaultScreen(d);
  XFontStruct* font = XLoadQueryFont(d, "fixed");
  if (font == nullptr) return;
  const std::vector<std::string> lines = Lines(ToLatin1(text));
  const int lineHeight = font->ascent + font->descent + 2;
  int textWidth = 0;
  for (const std::string& l : lines)
    textWidth = std::max(textWidth, XTextWidth(font, l.data(), static_cast<int>(l.size())));
  const bool icon = (type & 0xF0) == kMbIconError;
  const int margin = 16, iconSize = icon ? 32 : 0, gap = icon ? 12 : 0;
  const int buttonWidth = 80, buttonHeight = 24;
  const int textHeight = lineHeight * static_cast<int>(lines.size());
  const int bodyHeight = std::max(textHeight, iconSize);
  // The box is never narrower than the button with its margins, 112 pixels. Text 200 pixels wide
  // needs 232, or 276 with the icon and its gap.
  const int width = std::max(margin * 2 + iconSize + gap + textWidth, buttonWidth + 2 * margin);
  const int height = margin + bodyHeight + margin + buttonHeight + margin;
  const int x = (DisplayWidth(d, screen) - width) / 2;
  const int y = (DisplayHeight(d, screen) - height) / 2;

  const unsigned long face = Colour(d, "gray90", WhitePixel(d, screen));
  const unsigned long black = BlackPixel(d, screen);
  Window box = XCreateSimpleWindow(d, RootWindow(d, screen), x < 0 ? 0 : x, y < 0 ? 0 : y,
                                   static_cast<unsigned>(width), static_cast<unsigned>(height),
                                   0, black, face);
  XStoreName(d, box, caption);
  // XStoreName sets the older title property, which has no notion of UTF-8; window managers that
  // know this one take the UTF-8 caption from it.
  XChangeProperty(d, box, XInternAtom(d, "_NET_WM_NAME", False),
                  XInternAtom(d, "UTF8_STRING", False), 8, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(caption),
                  static_cast<int>(std::string(caption).size()));
  Atom dialog = XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False);
  // Xlib expects format 32 data as an array of longs, whatever their size; an Atom has that type,
  // so its address can be passed directly.
  XChangeProperty(d, box, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32,
                  PropModeReplace, reinterpret_cast<unsigned char*>(&dialog), 1);
  XClassHint hint{};
  char resName[] = "wavelet-message", resClass[] = "MessageBox";
  hint.res_name = resName;
  hint.res_class = resClass;
  XSetClassHint(d, box, &hint);
  XSizeHints size{};
  size.flags = PPosition | PMinSize | PMaxSize;
  size.x = x;
  size.y = y;
  // Equal minimum and maximum sizes ask the window manager not to let the box be resized; the
  // layout is computed only once.
  size.min_width = size.max_width = width;
  size.min_height = size.max_height = height;
  XSetWMNormalHints(d, box, &size);
  if (owner != 0) XSetTransientForHint(d, box, owner);
  Atom wmDelete = XInternAtom(d, "WM_DELETE_WINDOW", False);
  Atom wmProtocols = XInternAtom(d, "WM_PROTOCOLS", False);
  // With this the close button sends a ClientMessage to the loop; without it a window manager may
  // cut the whole connection to the display.
  XSetWMProtocols(d, box, &wmDelete, 1);
  // Selected before the window is mapped, so the first Expose cannot be missed.
  // StructureNotifyMask brings the DestroyNotify that the loop relies on.
  XSelectInput(d, box, ExposureMask | KeyPressMask | ButtonPressMask | ButtonReleaseMask |
                           StructureNotifyMask);
  XMapRaised(d, box);

  GC gc = XCreateGC(d, box, 0, nullptr);
  XSetFont(d, gc, font->fid);
  const unsigned long red = Colour(d, "red3", black);
  // The button's corner, used both for drawing and for the hit tests below, so the two stay in
  // step.
  const int bx = (width - buttonWidth) / 2, by = height - margin - buttonHeight;
  auto draw = [&] {
    XClearWindow(d, box);
    if (icon) {
      XSetForeground(d, gc, red);
      // Arc angles count in 64ths of a degree, so 360 * 64 is the full circle.
      XFillArc(d, box, gc, margin, margin, iconSize, iconSize, 0, 360 * 64);
      XSetForeground(d, gc, WhitePixel(d, screen));
      XSetLineAttributes(d, gc, 3, LineSolid, CapRound, JoinRound);
      XDrawLine(d, box, gc, margin + 10, margin + 10, margin + 22, margin + 22);
      XDrawLine(d, box, gc, margin + 22, margin + 10, margin + 10, margin + 22);
      XSetLineAttributes(d, gc, 1, LineSolid, CapButt, JoinMiter);
    }
    XSetForeground(d, gc, black);
    // XDrawString places text by its baseline, hence the ascent added to the top margin.
    int ty = margin + font->ascent;
    for (const std::string& l : lines) {
      XDrawString(d, box, gc, margin + iconSize + gap, ty, l.data(), static_cast<int>(l.size()));
      ty += lineHeight;
    }
    // The outline extends one pixel beyond the given width and height, so 1 is taken off to stay
    // within the button.
    XDrawRectangle(d, box, gc, bx, by, buttonWidth - 1, buttonHeight - 1);
    const char ok[] = "OK";
    // Centres the label; vertically the baseline is what counts. With ascent 11 and descent 2 it
    // lies (24 + 11 - 2) / 2 = 16 pixels below the button's top.
    XDrawString(d, box, gc, bx + (buttonWidth - XTextWidth(font, ok, 2)) / 2,
                by + (buttonHeight + font->ascent - font->descent) / 2, ok, 2);
    XFlush(d);
  };

  bool focused = false, done = false, pressed = false;
  while (!done) {
    XEvent e;
    XNextEvent(d, &e);
    if (e.xany.window != box) {
      held.push_back(e);
      continue;
    }
    switch (e.type) {
      case Expose:
        // Expose events come in series, and count tells how many are still to follow; drawing on
        // the last avoids repeated work.
        if (e.xexpose.count == 0) draw();
        if (!focused) {  // without a window manager nobody else gives it the keyboard
          // Done at the first Expose because the server rejects focus for a window that is not yet
          // viewable.
          XSetInputFocus(d, box, RevertToParent, CurrentTime);
          focused = true;
        }
        break;
      case KeyPress: {
        const KeySym key = XLookupKeysym(&e.xkey, 0);
        if (key == XK_Return || key == XK_KP_Enter || key == XK_Escape || key == XK_space)
          done = true;
        break;
      }
      case ButtonPress:
        // A click counts only if press and release both fall on the button, so moving off before
        // letting go cancels it. The right and bottom edges are exclusive.
        pressed = e.xbutton.x >= bx && e.xbutton.x < bx + buttonWidth && e.xbutton.y >= by &&
                  e.xbutton.y < by + buttonHeight;
        break;
      case ButtonRelease:
        if (pressed && e.xbutton.x >= bx && e.xbutton.x < bx + buttonWidth &&
            e.xbutton.y >= by && e.xbutton.y < by + buttonHeight)
          done = true;
        pressed = false;
        break;
      case ClientMessage:
        if (e.xclient.message_type == wmProtocols &&
            static_cast<Atom>(e.xclient.data.l[0]) == wmDelete)
          done = true;
        break;
      case DestroyNotify:
        done = true;
        // The window is already gone, so zero keeps the cleanup below from destroying it again,
        // which would be an X error.
        box = 0;
        break;
      default:
        break;
    }
  }
  XFreeGC(d, gc);
  if (box != 0) XDestroyWindow(d, box);
  XFreeFont(d, font);
  // Sends the buffered destroy request now; otherwise the box could stay on screen until the next
  // call that flushes.
  XFlush(d);
}

}  // namespace viewer::platform
