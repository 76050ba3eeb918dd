// Ramulo's dialogs as data: every binding builds the same controls, in the
// same order, from these descriptions.
#pragma once

#include <span>
#include <string_view>
#include <vector>

namespace ramulo {

/// What a control is; each binding maps it to its own widget.
enum class ControlKind {
  kPushButton,
  kDefPushButton,
  kAutoRadioButton,
  kGroupBox,
  kStatic,     ///< left-aligned text
  kBlackRect,  ///< filled black rectangle
  kIcon,       ///< the icon named by iconId
  kEdit,
};

/// Window and control style bits, with their Win32 values.
enum ControlStyle : unsigned {
  kStyleVisible = 0x10000000,
  kStyleGroup = 0x00020000,
  kStyleTabStop = 0x00010000,
  kStyleBorder = 0x00800000,
  kStyleMultiLine = 0x0004,      // ES_MULTILINE
  kStyleAutoHScroll = 0x0080,    // ES_AUTOHSCROLL
  kStyleReadOnly = 0x0800,       // ES_READONLY
};

/// Dialog frame style bits, with their Win32 values.
enum DialogStyle : unsigned {
  kDialogPopup = 0x80000000,
  kDialogCaption = 0x00C00000,
  kDialogSysMenu = 0x00080000,
  kDialogModalFrame = 0x00000080,
  kDialogSetFont = 0x00000040,
  kDialogExAppWindow = 0x00040000,  ///< extended style: shown in the task bar
};

/// Rectangle in dialog units.
struct DialogRect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
};

struct ControlTemplate {
  int id;
  ControlKind kind;
  std::string_view caption;
  DialogRect rect;
  unsigned style;  ///< ControlStyle bits
  int iconId = 0;  ///< for kIcon
};

struct DialogTemplate {
  int id;
  std::string_view caption;
  int width;   ///< [dialog units] of the client area
  int height;  ///< [dialog units]
  std::string_view fontName;
  int fontPointSize;
  unsigned style;    ///< DialogStyle bits
  unsigned exStyle;  ///< DialogStyle extended bits
  std::span<const ControlTemplate> controls;  ///< in creation (and tab) order
};

/// Dialog 102, the main dialog.
const DialogTemplate& MainDialogTemplate();
/// Dialog 100, the about box.
const DialogTemplate& AboutDialogTemplate();
/// The string table: the text of string id, empty when there is none.
std::string_view LoadResourceString(int id);
/// The control of t with this id, or null.
const ControlTemplate* FindControl(const DialogTemplate& t, int id);
/// Ids of the radio buttons in the same group as control id, itself
/// included: a group starts at a control with kStyleGroup and runs to the
/// next one. Empty when id is no radio button of t.
std::vector<int> RadioGroupIds(const DialogTemplate& t, int id);

}  // namespace ramulo
