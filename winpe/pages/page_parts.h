// The pieces both pages are built from: the colours, the header band, the
// logo, the buttons and the progress bars. Each draws from scratch onto a
// Canvas and keeps nothing.
#pragma once

#include <cstdint>
#include <string_view>

#include "winpe/pages/canvas.h"

namespace orlix::winpe::pages {

namespace colors {
inline constexpr Color background{0xF5F7F9};
inline constexpr Color brand{0x0099DD};  // header band, primary button, bar fill
inline constexpr Color track{0xD2E1EB};
inline constexpr Color progressTitle{0x242424};
inline constexpr Color stepLine{0x4E4E4E};
inline constexpr Color label{0x585858};
inline constexpr Color progressTip{0x696969};
inline constexpr Color completionTitle{0x262626};
inline constexpr Color body{0x646464};
inline constexpr Color divider{0xE0E0E0};
inline constexpr Color warning{0xEE8B00};
inline constexpr Color success{0x00BA1F};
inline constexpr Color failure{0xDC4040};
inline constexpr Color secondaryBorder{0xDAE0E6};
inline constexpr Color secondaryFill{0xF8F8F8};
inline constexpr Color secondaryText{0x444444};
inline constexpr Color logoCircle{0x00A9CE};
inline constexpr Color logoBox{0x282828};
inline constexpr Color logoDot{0x00B450};
inline constexpr Color white{0xFFFFFF};
}  // namespace colors

inline constexpr int headerHeight = 58;
inline constexpr int progressBarWidth = 520;
inline constexpr int progressBarHeight = 8;

enum class ButtonStyle { Primary, Secondary };

// The page background and the header band with the window title.
void paintHeader(Canvas& c, Rect client);
// The disk-usage emblem over a drive, its top-left corner at (x, y).
void drawLogo(Canvas& c, int x, int y);
void drawButton(Canvas& c, Rect r, std::string_view text, ButtonStyle style);
// A fully rounded bar: the track, then the fill when `percent` (clamped to
// 0..100) gives it a width.
void drawProgress(Canvas& c, int x, int y, int w, int h, int32_t percent);
// The fill width of a bar `w` pixels wide: w × percent / 100, truncated,
// with `percent` clamped to 0..100.
int progressFillWidth(int w, int32_t percent);

}  // namespace orlix::winpe::pages
