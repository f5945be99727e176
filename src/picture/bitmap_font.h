// The pictures' own bitmap font: one 5 x 9 glyph for each printable ASCII
// character (32 to 126), drawn at a whole-number scale. A glyph's box is the
// character's advance wide (6 columns: the glyph and one blank) and 9 rows
// high: 7 rows above the baseline, 2 below for descenders. Other bytes are
// drawn as '?', so a file name of any bytes can be shown.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "canvas.h"

namespace varek::picture {

inline constexpr int glyph_columns = 5;
inline constexpr int glyph_rows = 9;
inline constexpr int glyph_advance_columns = glyph_columns + 1;

// The glyph of a printable character, one row per entry from the top, the
// highest of the five bits the leftmost column. Precondition: 32 <= c <= 126.
const std::array<std::uint8_t, glyph_rows>& glyph(char c);

// The box that draw_text fills: text_width(s, scale) x text_height(scale).
// Precondition: scale >= 1.
int text_width(std::string_view s, int scale);
int text_height(int scale);

// Draws s with the top-left corner of its box at (x, y).
void draw_text(Canvas& canvas, int x, int y, std::string_view s, int scale, Rgb colour = black);

}  // namespace varek::picture
