/*
 * Holds the layout of the main dialog and the about box as constant tables and answers lookups on
 * them. Each dialog template views its control table through a span, so a binding that walks the
 * span creates the controls in table order. The accessors return references to these constants,
 * which live as long as the program. The lookups scan a template from front to back, so the order
 * of entries decides their results as well as the tab order.
 */
#include "app/dialog_template.h"

#include "app/resource.h"

namespace ramulo {

namespace {

constexpr unsigned kV = kStyleVisible;
constexpr unsigned kTab = kStyleVisible | kStyleTabStop;
constexpr unsigned kGroup = kStyleVisible | kStyleGroup;
constexpr unsigned kReadOnlyEdit = kTab | kStyleBorder | kStyleReadOnly;

using K = ControlKind;

// Order matters beyond tabbing: a radio group runs from one kGroup entry to the next. The group
// boxes carry only kV, so they frame radio buttons on screen without starting a group. Skeleton
// starts one, and the "File Path" label ends it with its own kGroup.
constexpr ControlTemplate kMainControls[] = {
    {IDC_VIEW_PLACEHOLDER, K::kBlackRect, "", {14, 10, 472, 452}, 0},
    {IDC_LOAD, K::kPushButton, "Load", {497, 15, 81, 14}, kTab},
    {IDC_STATIC, K::kGroupBox, "Drawing Mode", {497, 60, 81, 82}, kV},
    {IDC_SKELETON, K::kAutoRadioButton, "Skeleton", {507, 78, 48, 10}, kGroup},
    {IDC_WIREFRAME, K::kAutoRadioButton, "Wireframe", {507, 101, 52, 10}, kV},
    {IDC_MESH, K::kAutoRadioButton, "Mesh", {508, 122, 32, 10}, kV},
    {IDC_STATIC, K::kGroupBox, "Information", {495, 252, 83, 195}, kV},
    {IDC_TIME_SPAN, K::kEdit, "", {505, 341, 66, 12}, kTab | kStyleBorder | kStyleAutoHScroll},
    {IDC_STATIC, K::kStatic, "File Path", {501, 268, 37, 8}, kGroup},
    {IDC_STATIC, K::kStatic, "Mesh Number", {514, 410, 45, 8}, kGroup},
    {IDC_MESH_NUMBER, K::kEdit, "", {507, 421, 62, 14}, kReadOnlyEdit},
    {IDC_STATIC, K::kGroupBox, "Viewing Mode", {497, 150, 81, 91}, kV},
    {IDC_ROTATION, K::kAutoRadioButton, "Rotation", {507, 168, 48, 10}, kGroup},
    {IDC_MOVE, K::kAutoRadioButton, "Move", {507, 191, 32, 10}, kV},
    {IDC_ZOOM, K::kAutoRadioButton, "Zoom", {508, 212, 32, 10}, kV},
    {IDC_RESET, K::kPushButton, "Reset", {503, 224, 28, 14}, kTab},
    {IDC_CLOSE, K::kPushButton, "Close", {497, 38, 81, 14}, kTab},
    {IDC_STATIC, K::kStatic, "Total Organs", {513, 377, 49, 8}, kGroup},
    {IDC_TOTAL_ORGANS, K::kEdit, "", {507, 388, 62, 14}, kReadOnlyEdit},
    {IDC_PLAY, K::kPushButton, "->", {532, 356, 14, 14}, kTab},
    {IDC_FILE_PATH, K::kEdit, "", {501, 283, 72, 45}, kTab | kStyleBorder | kStyleReadOnly | kStyleMultiLine},
    {IDC_STATIC, K::kStatic, "Time span", {517, 331, 37, 8}, kGroup},
    {IDC_PREVIOUS, K::kPushButton, "<", {518, 356, 14, 14}, kTab},
    {IDC_FIRST, K::kPushButton, "<<", {504, 356, 14, 14}, kTab},
    {IDC_STOP, K::kPushButton, "||", {560, 356, 14, 14}, kTab},
    {IDC_NEXT, K::kPushButton, ">", {546, 356, 14, 14}, kTab},
    {IDC_ANIMATION, K::kPushButton, "Animaton", {539, 265, 34, 14}, kTab},
};

constexpr ControlTemplate kAboutControls[] = {
    {IDC_STATIC, K::kIcon, "", {11, 17, 20, 20}, kV, IDR_MAINFRAME},
    {IDC_STATIC, K::kStatic, "Ramulo Version 1.0", {40, 10, 119, 8}, kV},
    {IDOK, K::kDefPushButton, "OK", {178, 7, 50, 14}, kTab | kStyleGroup},
    {IDC_STATIC, K::kStatic, "A viewer of simulated plants and their growth", {40, 30, 188, 8}, kV},
    {IDC_STATIC, K::kStatic, "Copyright (C) 2026 the Ramulo developers", {41, 49, 187, 8}, kV},
};

constexpr unsigned kFrame = kDialogPopup | kDialogCaption | kDialogSysMenu | kDialogModalFrame | kDialogSetFont;

// kDialogExAppWindow has to stay in the extended style argument, because the same bit among the
// ordinary Win32 styles means a resizable frame.
constexpr DialogTemplate kMainDialog{
    IDD_RAMULO_DIALOG, "Plant Ramulo", 590, 471, "宋体", 9, kFrame | kStyleVisible, kDialogExAppWindow,
    kMainControls};

constexpr DialogTemplate kAboutDialog{IDD_ABOUTBOX, "About Ramulo", 235, 93, "宋体", 9, kFrame, 0, kAboutControls};

}  // namespace

const DialogTemplate& MainDialogTemplate() { return kMainDialog; }

const DialogTemplate& AboutDialogTemplate() { return kAboutDialog; }

// The ampersand marks A as the menu mnemonic in Win32 text. The returned view points at a literal,
// so it stays valid.
std::string_view LoadResourceString(int id) {
  if (id == IDS_ABOUTBOX) return "About Ramulo(&A)...";
  return {};
}

// Returns the first match, so IDC_STATIC, which many entries share, finds only the earliest of
// them. The pointer refers into the template's own table.
const ControlTemplate* FindControl(const DialogTemplate& t, int id) {
  for (const ControlTemplate& c : t.controls) {
    if (c.id == id) return &c;
  }
  return nullptr;
}

// Collects the radio buttons of the current group and starts over at each group start until id has
// turned up. For IDC_MESH the result is Skeleton, Wireframe, Mesh, in table order.
std::vector<int> RadioGroupIds(const DialogTemplate& t, int id) {
  std::vector<int> ids;
  bool found = false;
  for (const ControlTemplate& c : t.controls) {
    if (c.style & kStyleGroup) {
      // The group holding id is complete here; clearing now would lose it.
      if (found) break;
      ids.clear();
    }
    // Checked after the group bit, since a label or other control can also end a group.
    if (c.kind != ControlKind::kAutoRadioButton) continue;
    ids.push_back(c.id);
    if (c.id == id) found = true;
  }
  // Without a match, ids still holds whatever the last group left.
  if (!found) ids.clear();
  return ids;
}

}  // namespace ramulo
