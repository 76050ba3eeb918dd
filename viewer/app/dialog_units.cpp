/*
 * Turns font measurements into base units and scales dialog-unit rectangles to pixels with them,
 * MulDiv rounding each value.
 */
#include "app/dialog_units.h"

#include <cstdint>

namespace ramulo {

DialogBaseUnits BaseUnitsFromFont(int alphabetWidth, int height) {
  // Adding 1 before halving rounds to nearest: a width of 312 gives 12, then 13 / 2 = 6.
  return {(alphabetWidth / 26 + 1) / 2, height};
}

DialogBaseUnits DesignBaseUnits(int dpi) {
  constexpr int kDesignPoints = 9;
  const int em = MulDiv(kDesignPoints, dpi, 72);
  const int letter = (em + 1) / 2;  // every Latin letter has the same advance
  return BaseUnitsFromFont(letter * static_cast<int>(kBaseUnitAlphabet.size()), em);
}

int MulDiv(int a, int b, int c) {
  if (c == 0) return 0;
  const int64_t p = static_cast<int64_t>(a) * b;
  const int64_t half = (c > 0 ? c : -c) / 2;
  const bool negative = (p < 0) != (c < 0);
  // Rounds the magnitude and restores the sign afterwards: -5 * 6 / 4 gives (30 + 2) / 4 = 8,
  // hence -8.
  const int64_t q = ((p < 0 ? -p : p) + half) / (c > 0 ? c : -c);
  return static_cast<int>(negative ? -q : q);
}

DialogRect DialogToPixels(const DialogRect& r, DialogBaseUnits base) {
  return {MulDiv(r.x, base.x, 4), MulDiv(r.y, base.y, 8), MulDiv(r.width, base.x, 4),
          MulDiv(r.height, base.y, 8)};
}

void IconPosition(int width, int height, int iconWidth, int iconHeight, int* x, int* y) {
  *x = (width - iconWidth + 1) / 2;
  *y = (height - iconHeight + 1) / 2;
}

}  // namespace ramulo
