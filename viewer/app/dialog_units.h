// Dialog units to pixels, the way the dialog manager of Windows converts
// them, so that every binding lays the dialogs out alike.
#pragma once

#include <string_view>

#include "app/dialog_template.h"

namespace ramulo {

/// Pixels per four horizontal and per eight vertical dialog units.
struct DialogBaseUnits {
  int x = 0;
  int y = 0;
};

/// The text whose width gives the average character width.
inline constexpr std::string_view kBaseUnitAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";

/// Base units of a font: alphabetWidth is the width of kBaseUnitAlphabet
/// and height the font's line height, both in pixels.
DialogBaseUnits BaseUnitsFromFont(int alphabetWidth, int height);
/// Base units of the font the dialogs were laid out for (9-point SimSun,
/// whose Latin letters are half as wide as its height) at dpi dots per inch.
DialogBaseUnits DesignBaseUnits(int dpi);
/// a * b / c rounded half away from zero; 0 for c == 0 (Win32 MulDiv gives -1).
int MulDiv(int a, int b, int c);
/// A dialog-unit rectangle in pixels; each of the four values is converted
/// on its own, as controls are created.
DialogRect DialogToPixels(const DialogRect& r, DialogBaseUnits base);
/// Top-left corner of an icon of iconWidth x iconHeight centred in a client
/// area of width x height, as the minimised dialog draws it.
void IconPosition(int width, int height, int iconWidth, int iconHeight, int* x, int* y);

}  // namespace ramulo
