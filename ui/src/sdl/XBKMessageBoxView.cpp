/*
 * Draws a modal message box with OK, Yes/No or Retry/Cancel buttons straight into a TZImage frame
 * whose pixels are four bytes, blue, green, red, then an untouched fourth byte. The constructor
 * picks the buttons, measures the caption and the wrapped text, and fixes the box height and the
 * button positions relative to the box origin m_x, m_y. Draw and ButtonAt add that origin at use
 * time. Keyboard and mouse handlers move focus, hover and pressed state, and each route ends in
 * Press, which records only the first answer.
 */
#include "XBKMessageBoxView.h"

#include <SDL.h>
#include <SDL_ttf.h>

#include <algorithm>
#include <cmath>

#include "ui/BKInstallerScale.h"

namespace {

// The artwork's palette.
struct Colour {
  uint8_t r, g, b;
};
constexpr Colour kPanel{25, 43, 79};
constexpr Colour kPanelEdge{48, 72, 118};
constexpr Colour kAccent{255, 122, 69};
constexpr Colour kAccentHover{255, 146, 100};
constexpr Colour kAccentPressed{214, 92, 45};
constexpr Colour kSecondary{40, 62, 104};
constexpr Colour kSecondaryHover{58, 84, 132};
constexpr Colour kSecondaryPressed{30, 48, 84};
constexpr Colour kFocusRing{118, 200, 255};
constexpr SDL_Color kCaptionColour{241, 245, 251, 255};
constexpr SDL_Color kTextColour{158, 175, 204, 255};
constexpr SDL_Color kButtonTextColour{255, 255, 255, 255};

// Layout sizes in unscaled design pixels; each use goes through S so it follows the view's scale.
constexpr int32_t kPadding = 24;
constexpr int32_t kCaptionTop = 20;
constexpr int32_t kTextGap = 12;
constexpr int32_t kButtonGap = 22;
constexpr int32_t kButtonWidth = 96;
constexpr int32_t kButtonHeight = 32;
constexpr int32_t kButtonSpacing = 10;
constexpr int32_t kPanelRadius = 10;
constexpr int32_t kButtonRadius = 8;

// Blends colour inColour with coverage inCover (0..1) into the frame pixel at inX, inY.
void BlendPixel(TZImage& ioFrame, int32_t inX, int32_t inY, Colour inColour, float inCover) {
  // Pixels outside the frame and zero coverage are skipped, so shapes can be drawn partly
  // off-frame.
  if (inX < 0 || inY < 0 || inX >= ioFrame.m_width || inY >= ioFrame.m_height || inCover <= 0.0f) return;
  uint8_t* pixel = ioFrame.Row(inY) + inX * 4;
  // Coverage above 1 is clamped. For example, cover 0.5 of red 255 over red 0 gives 255*0.5 + 0 +
  // 0.5 = 128 after truncation.
  const float keep = 1.0f - std::min(inCover, 1.0f);
  const float cover = 1.0f - keep;
  pixel[0] = static_cast<uint8_t>(inColour.b * cover + pixel[0] * keep + 0.5f);
  pixel[1] = static_cast<uint8_t>(inColour.g * cover + pixel[1] * keep + 0.5f);
  pixel[2] = static_cast<uint8_t>(inColour.r * cover + pixel[2] * keep + 0.5f);
}

// A rounded rectangle with smoothed corners.
void FillRoundedRect(TZImage& ioFrame, int32_t inX, int32_t inY, int32_t inW, int32_t inH, int32_t inRadius,
                     Colour inColour) {
  const float radius = static_cast<float>(inRadius);
  for (int32_t y = 0; y < inH; ++y) {
    for (int32_t x = 0; x < inW; ++x) {
      // Distance past the corner circle, for pixels in a corner square.
      const float cx =
          x < inRadius ? radius - x - 0.5f : (x >= inW - inRadius ? x + 0.5f - (inW - radius) : 0.0f);
      const float cy =
          y < inRadius ? radius - y - 0.5f : (y >= inH - inRadius ? y + 0.5f - (inH - radius) : 0.0f);
      // Only pixels inside both corner bands are antialiased. For example, with radius 10, pixel
      // (0,0) has cx = cy = 9.5, a distance of about 13.4, and coverage 10.5 - 13.4 clamped to 0.
      // Pixel (3,3) has a distance of about 9.2 and coverage 1.
      float cover = 1.0f;
      if (cx > 0.0f && cy > 0.0f)
        cover = std::clamp(radius + 0.5f - std::sqrt(cx * cx + cy * cy), 0.0f, 1.0f);
      BlendPixel(ioFrame, inX + x, inY + y, inColour, cover);
    }
  }
}

// Blends a rendered text surface (ARGB8888, straight alpha) into the frame at inX, inY.
void BlendText(TZImage& ioFrame, SDL_Surface* inText, int32_t inX, int32_t inY) {
  // Takes ownership of inText and always frees it, so callers pass a freshly rendered surface
  // straight in.
  if (!inText) return;
  SDL_Surface* text = SDL_ConvertSurfaceFormat(inText, SDL_PIXELFORMAT_ARGB8888, 0);
  SDL_FreeSurface(inText);
  if (!text) return;
  // If the lock fails nothing is drawn, but the converted surface is still freed below.
  if (SDL_LockSurface(text) == 0) {
    for (int32_t y = 0; y < text->h; ++y) {
      const uint8_t* row = static_cast<const uint8_t*>(text->pixels) + static_cast<size_t>(y) * text->pitch;
      for (int32_t x = 0; x < text->w; ++x) {
        const uint8_t* source = row + x * 4;
        // Byte 3 of each source pixel is its alpha, and it serves as the blend coverage.
        BlendPixel(ioFrame, inX + x, inY + y, Colour{source[2], source[1], source[0]}, source[3] / 255.0f);
      }
    }
    SDL_UnlockSurface(text);
  }
  SDL_FreeSurface(text);
}

}  // namespace

XBKMessageBoxView::XBKMessageBoxView(const TZMessageBoxRequest& inRequest, _TTF_Font* inCaptionFont,
                                     _TTF_Font* inTextFont, int32_t inScale)
    : m_kind(inRequest.m_buttons),
      m_caption(inRequest.m_caption.ToUTF8()),
      m_text(inRequest.m_text.ToUTF8()),
      m_captionFont(inCaptionFont),
      m_textFont(inTextFont),
      m_scale(inScale),
      m_width(BKScaled(kBKBoxWidth, inScale)) {
  // m_default is the button drawn as primary and first focused, and m_escape is the one Escape and
  // Dismiss choose. For Yes/No both are "No".
  switch (m_kind) {
    case kTZMessageBoxRetryCancel:
      m_buttons = {{kTZAnswerRetry, "Retry"}, {kTZAnswerCancel, "Cancel"}};
      m_default = 0;
      m_escape = 1;
      break;
    case kTZMessageBoxYesNo:
      m_buttons = {{kTZAnswerYes, "Yes"}, {kTZAnswerNo, "No"}};
      m_default = 1;
      m_escape = 1;
      break;
    case kTZMessageBoxOK:
    default:
      m_buttons = {{kTZAnswerOK, "OK"}};
      m_default = 0;
      m_escape = 0;
      break;
  }
  m_focus = m_default;

  int32_t top = S(kCaptionTop);
  int height = 0;
  // Only the height is measured; passing a null width is accepted by TTF_SizeUTF8.
  if (m_captionFont && !m_caption.empty() &&
      TTF_SizeUTF8(m_captionFont, m_caption.c_str(), nullptr, &height) == 0)
    top += height + S(kTextGap);
  m_textTop = top;
  if (m_textFont && !m_text.empty()) {
    // The wrapped text's height, as it will be drawn.
    SDL_Surface* text = TTF_RenderUTF8_Blended_Wrapped(m_textFont, m_text.c_str(), kTextColour,
                                                       static_cast<uint32_t>(m_width - 2 * S(kPadding)));
    if (text) {
      top += text->h;
      SDL_FreeSurface(text);
    }
  }
  const int32_t buttonTop = top + S(kButtonGap);
  // Buttons are right-aligned. In design units, two buttons start at width - 24 - 2*96 - 10 =
  // width - 226. The size is at least one, so size - 1 cannot wrap.
  int32_t x = m_width - S(kPadding) - static_cast<int32_t>(m_buttons.size()) * S(kButtonWidth) -
              static_cast<int32_t>(m_buttons.size() - 1) * S(kButtonSpacing);
  for (Button& button : m_buttons) {
    button.m_x = x;
    button.m_y = buttonTop;
    button.m_w = S(kButtonWidth);
    button.m_h = S(kButtonHeight);
    x += S(kButtonWidth) + S(kButtonSpacing);
  }
  // The bottom margin is four design pixels tighter than the side padding.
  m_height = buttonTop + S(kButtonHeight) + S(kPadding - 4);
}

int32_t XBKMessageBoxView::S(int32_t inValue) const { return BKScaled(inValue, m_scale); }

void XBKMessageBoxView::Draw(TZImage& ioFrame) const {
  // The edge is one pixel wide at every scale, as a line of the artwork.
  FillRoundedRect(ioFrame, m_x, m_y, m_width, m_height, S(kPanelRadius), kPanelEdge);
  FillRoundedRect(ioFrame, m_x + 1, m_y + 1, m_width - 2, m_height - 2, S(kPanelRadius) - 1, kPanel);
  if (m_captionFont && !m_caption.empty())
    BlendText(ioFrame, TTF_RenderUTF8_Blended(m_captionFont, m_caption.c_str(), kCaptionColour),
              m_x + S(kPadding), m_y + S(kCaptionTop));
  if (m_textFont && !m_text.empty())
    BlendText(ioFrame,
              TTF_RenderUTF8_Blended_Wrapped(m_textFont, m_text.c_str(), kTextColour,
                                             static_cast<uint32_t>(m_width - 2 * S(kPadding))),
              m_x + S(kPadding), m_y + m_textTop);
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    const Button& button = m_buttons[i];
    const int index = static_cast<int>(i);
    const bool primary = index == m_default;
    // A button only looks pressed while the pointer is still over it, so dragging off restores the
    // normal fill.
    const bool pressed = index == m_pressed && index == m_hover;
    const bool hover = index == m_hover;
    const Colour fill = primary ? (pressed ? kAccentPressed
                                   : hover ? kAccentHover
                                           : kAccent)
                                : (pressed ? kSecondaryPressed
                                   : hover ? kSecondaryHover
                                           : kSecondary);
    const int32_t x = m_x + button.m_x;
    const int32_t y = m_y + button.m_y;
    // The focus ring: two design pixels of ring, one of gap, around the button.
    const int32_t ring = S(3);
    const int32_t gap = S(1);
    const int32_t radius = S(kButtonRadius);
    // The order matters because each fill overwrites the last: ring colour first, then a
    // panel-coloured gap, then the button on top.
    if (index == m_focus)
      FillRoundedRect(ioFrame, x - ring, y - ring, button.m_w + 2 * ring, button.m_h + 2 * ring,
                      radius + ring, kFocusRing);
    if (index == m_focus)
      FillRoundedRect(ioFrame, x - gap, y - gap, button.m_w + 2 * gap, button.m_h + 2 * gap, radius + gap,
                      kPanel);
    FillRoundedRect(ioFrame, x, y, button.m_w, button.m_h, radius, fill);
    // Labels prefer the caption font and fall back to the text font. With neither, buttons are
    // drawn without labels.
    _TTF_Font* font = m_captionFont ? m_captionFont : m_textFont;
    int width = 0;
    int height = 0;
    if (font && TTF_SizeUTF8(font, button.m_label, &width, &height) == 0)
      BlendText(ioFrame, TTF_RenderUTF8_Blended(font, button.m_label, kButtonTextColour),
                x + (button.m_w - width) / 2, y + (button.m_h - height) / 2 + (pressed ? S(1) : 0));
  }
}

// Returns the index of the button under a frame point, using half-open bounds, or -1 when none.
int XBKMessageBoxView::ButtonAt(int32_t inX, int32_t inY) const {
  for (size_t i = 0; i < m_buttons.size(); ++i) {
    const Button& button = m_buttons[i];
    const int32_t x = inX - m_x - button.m_x;
    const int32_t y = inY - m_y - button.m_y;
    if (x >= 0 && y >= 0 && x < button.m_w && y < button.m_h) return static_cast<int>(i);
  }
  return -1;
}

void XBKMessageBoxView::Press(int inIndex) {
  // Out-of-range indices, including -1, are ignored. Once answered, later presses cannot change
  // m_answer.
  if (inIndex < 0 || inIndex >= static_cast<int>(m_buttons.size()) || m_answered) return;
  m_answer = m_buttons[static_cast<size_t>(inIndex)].m_answer;
  m_answered = true;
}

void XBKMessageBoxView::Dismiss() { Press(m_escape); }

bool XBKMessageBoxView::OnKey(int32_t inKey, bool inShift) {
  const int count = static_cast<int>(m_buttons.size());
  switch (inKey) {
    case SDLK_RETURN:
    case SDLK_KP_ENTER:
    case SDLK_SPACE:
      Press(m_focus);
      return true;
    case SDLK_ESCAPE:
      Press(m_escape);
      return true;
    case SDLK_TAB:
      // Tab wraps around. Shift adds count - 1, which steps back by one modulo count; with two
      // buttons and focus 0 it gives (0 + 1) % 2 = 1.
      m_focus = (m_focus + (inShift ? count - 1 : 1)) % count;
      return true;
    case SDLK_RIGHT:
      // Arrow keys clamp at the ends rather than wrapping.
      m_focus = std::min(m_focus + 1, count - 1);
      return true;
    case SDLK_LEFT:
      m_focus = std::max(m_focus - 1, 0);
      return true;
    default:
      // False tells the caller the key was not consumed.
      return false;
  }
}

bool XBKMessageBoxView::OnMouseMove(int32_t inX, int32_t inY) {
  const int hover = ButtonAt(inX, inY);
  // Returns true only when the hovered button changed.
  if (hover == m_hover) return false;
  m_hover = hover;
  return true;
}

bool XBKMessageBoxView::OnMouseDown(int32_t inX, int32_t inY) {
  m_hover = ButtonAt(inX, inY);
  // A press that starts outside any button stores -1, so no release can then answer.
  m_pressed = m_hover;
  return true;
}

bool XBKMessageBoxView::OnMouseUp(int32_t inX, int32_t inY) {
  const int at = ButtonAt(inX, inY);
  // Answers only when released over the same button the press began on.
  if (at >= 0 && at == m_pressed) Press(at);
  m_pressed = -1;
  return true;
}

bool XBKMessageBoxView::OnPointerLeft() {
  // Reports a change only if a button was hovered before the pointer left.
  const bool changed = m_hover >= 0;
  m_hover = -1;
  return changed;
}
