// One message box in the installer's own look: a panel in the artwork's colours with the caption,
// the text wrapped to the panel and the box's buttons (the default one in the accent colour).
// It draws itself into a frame at a place its owner chooses and turns keys and pointer actions on
// it into an answer:
//   Enter or Space   the focused button (at first the default: Retry, OK, or No)
//   Escape           Cancel, No, or OK
//   Tab, Shift+Tab   the focus ring to the next or previous button (also Right and Left)
//   pointer          hover and pressed looks; a release on the button pressed answers it
// The layout is designed at 100 (kBKBoxWidth wide) and scaled to inScale (BKInstallerScale.h);
// the fonts given are opened at the scale already. Main thread only.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/TZMessageBox.h"
#include "ui/TZImage.h"

struct _TTF_Font;

constexpr int kBKBoxWidth = 420;

class XBKMessageBoxView {
 public:
  struct Button {
    TZMessageBoxAnswer m_answer;
    const char* m_label;
    int32_t m_x = 0;  // within the panel
    int32_t m_y = 0;
    int32_t m_w = 0;
    int32_t m_h = 0;
  };

  // Lays the box out with inCaptionFont (bold) and inTextFont; either may be null (no text then).
  XBKMessageBoxView(const TZMessageBoxRequest& inRequest, _TTF_Font* inCaptionFont, _TTF_Font* inTextFont,
                    int32_t inScale = 100);

  int32_t Width() const { return m_width; }
  int32_t Height() const { return m_height; }
  // The panel's top-left corner in the frame it is drawn into.
  void Place(int32_t inX, int32_t inY) {
    m_x = inX;
    m_y = inY;
  }
  int32_t Left() const { return m_x; }
  int32_t Top() const { return m_y; }
  const std::vector<Button>& Buttons() const { return m_buttons; }
  int Focus() const { return m_focus; }

  // Draws the panel into ioFrame at its place (parts outside the frame are left out).
  void Draw(TZImage& ioFrame) const;

  // Input in the frame's coordinates. Each returns true when something it shows changed.
  bool OnKey(int32_t inKey, bool inShift);
  bool OnMouseMove(int32_t inX, int32_t inY);
  bool OnMouseDown(int32_t inX, int32_t inY);
  bool OnMouseUp(int32_t inX, int32_t inY);
  bool OnPointerLeft();

  bool Answered() const { return m_answered; }
  TZMessageBoxAnswer Answer() const { return m_answer; }
  // Answers as Escape does (the box is closed without a choice).
  void Dismiss();

 private:
  int ButtonAt(int32_t inX, int32_t inY) const;
  void Press(int inIndex);
  // A design length at the box's scale.
  int32_t S(int32_t inValue) const;

  TZMessageBoxButtons m_kind;
  std::string m_caption;
  std::string m_text;
  _TTF_Font* m_captionFont;
  _TTF_Font* m_textFont;
  std::vector<Button> m_buttons;
  int m_default = 0;
  int m_escape = 0;
  int m_focus = 0;
  int m_hover = -1;
  int m_pressed = -1;
  int32_t m_scale = 100;
  int32_t m_width = kBKBoxWidth;
  int32_t m_textTop = 0;
  int32_t m_height = 0;
  int32_t m_x = 0;
  int32_t m_y = 0;
  bool m_answered = false;
  TZMessageBoxAnswer m_answer = kTZAnswerOK;
};
