// A clickable rectangle of the installer window, in client coordinates, with the marks the mouse
// handling sets and the frame composer reads.
//
// The rectangle includes both edges: a point is inside when left <= x <= right and
// top <= y <= bottom. The id is the region id of BKInstallerUICore::OnRegionClicked.
//
// Threads: the geometry is fixed at construction. The marks are set by the window thread (mouse
// handling) and cleared by BKInstallerUICore::UpdateActiveRegions, which may run on the service
// thread, so they are atomic.
#pragma once

#include <atomic>
#include <cstdint>

struct TZHitRegion {
  TZHitRegion(int32_t inId, int32_t inLeft, int32_t inTop, int32_t inRight, int32_t inBottom)
      : m_id(inId), m_left(inLeft), m_top(inTop), m_right(inRight), m_bottom(inBottom) {}
  TZHitRegion(const TZHitRegion& inOther)
      : TZHitRegion(inOther.m_id, inOther.m_left, inOther.m_top, inOther.m_right, inOther.m_bottom) {
    m_hover = inOther.m_hover.load();
    m_pressed = inOther.m_pressed.load();
  }
  TZHitRegion& operator=(const TZHitRegion&) = delete;

  bool Contains(int32_t inX, int32_t inY) const {
    return m_left <= inX && inX <= m_right && m_top <= inY && inY <= m_bottom;
  }
  // The look of a three-look button: 2 when pressed, else 1 when hovered, else 0.
  int LookIndex() const { return m_pressed ? 2 : (m_hover ? 1 : 0); }

  const int32_t m_id;
  const int32_t m_left;
  const int32_t m_top;
  const int32_t m_right;
  const int32_t m_bottom;
  std::atomic<bool> m_hover{false};
  std::atomic<bool> m_pressed{false};
};
