/*
 * Checks the fixed data and small helpers that the dialogs are built from: the templates of the
 * main dialog and the about box, the conversion of dialog units to pixels, and the splitting of
 * file-filter strings. No window is created; the tests read the templates through FindControl and
 * RadioGroupIds and compare them with literal values. The unit tests feed the main template's size
 * through the same base units and MulDiv, so a change to its width or height shows up in both
 * groups.
 */
#include "app/dialog_template.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/dialog_units.h"
#include "app/file_filter.h"
#include "app/resource.h"

namespace app_test {

using namespace ramulo;

namespace {

// Compares the controls in the order of the list, which is not the order of their ids: 1001
// precedes 1000, and 1007 follows 1017.
TEST(DialogTemplate, MainDialogHoldsEveryControlInCreationOrder) {
  const DialogTemplate& t = MainDialogTemplate();
  EXPECT_EQ(t.id, IDD_RAMULO_DIALOG);
  EXPECT_EQ(t.caption, "Plant Ramulo");
  EXPECT_EQ(t.width, 590);
  EXPECT_EQ(t.height, 471);
  EXPECT_EQ(t.fontName, "宋体");
  EXPECT_EQ(t.fontPointSize, 9);
  std::vector<int> ids;
  for (const ControlTemplate& c : t.controls) {
    // Static controls share IDC_STATIC and cannot be told apart by id. They count in the total
    // below: 20 listed ids and 7 statics make 27.
    if (c.id != IDC_STATIC) ids.push_back(c.id);
  }
  EXPECT_EQ(ids, (std::vector<int>{1001, 1000, 1002, 1003, 1004, 1005, 1006, 1008, 1009, 1010, 1011, 1012, 1013,
                                   1017, 1007, 1018, 1019, 1020, 1021, 1022}));
  EXPECT_EQ(t.controls.size(), 27u);
}

TEST(DialogTemplate, CaptionsKindsAndRectangles) {
  const DialogTemplate& t = MainDialogTemplate();
  struct {
    int id;
    ControlKind kind;
    const char* caption;
    DialogRect rect;
  } const cases[] = {
      {IDC_VIEW_PLACEHOLDER, ControlKind::kBlackRect, "", {14, 10, 472, 452}},
      {IDC_LOAD, ControlKind::kPushButton, "Load", {497, 15, 81, 14}},
      {IDC_MESH, ControlKind::kAutoRadioButton, "Mesh", {508, 122, 32, 10}},
      {IDC_FILE_PATH, ControlKind::kEdit, "", {501, 283, 72, 45}},
      {IDC_STOP, ControlKind::kPushButton, "||", {560, 356, 14, 14}},
      {IDC_ANIMATION, ControlKind::kPushButton, "Animaton", {539, 265, 34, 14}},
  };
  for (const auto& c : cases) {
    const ControlTemplate* control = FindControl(t, c.id);
    // Stops the test here, since the checks below dereference the pointer.
    ASSERT_NE(control, nullptr) << c.id;
    EXPECT_EQ(control->kind, c.kind) << c.id;
    EXPECT_EQ(control->caption, c.caption) << c.id;
    EXPECT_EQ(control->rect.x, c.rect.x) << c.id;
    EXPECT_EQ(control->rect.y, c.rect.y) << c.id;
    EXPECT_EQ(control->rect.width, c.rect.width) << c.id;
    EXPECT_EQ(control->rect.height, c.rect.height) << c.id;
  }
  // An id that no control has gives a null pointer, not a default control.
  EXPECT_EQ(FindControl(t, 4242), nullptr);
}

TEST(DialogTemplate, TabStopsVisibilityAndEditStyles) {
  for (const ControlTemplate& c : MainDialogTemplate().controls) {
    // Push buttons and edits are the kinds that take a tab stop; radio buttons must not have one.
    const bool tabStop = c.kind == ControlKind::kPushButton || c.kind == ControlKind::kEdit;
    EXPECT_EQ((c.style & kStyleTabStop) != 0, tabStop) << c.caption << " " << c.id;
    // The placeholder marks the area for the view's own window, so it is the one hidden control.
    EXPECT_EQ((c.style & kStyleVisible) != 0, c.id != IDC_VIEW_PLACEHOLDER) << c.id;
  }
  // Dereferences the result unchecked, so use it just with ids the template holds.
  const auto style = [](int id) { return FindControl(MainDialogTemplate(), id)->style; };
  EXPECT_TRUE(style(IDC_FILE_PATH) & kStyleMultiLine);
  EXPECT_TRUE(style(IDC_FILE_PATH) & kStyleReadOnly);
  EXPECT_TRUE(style(IDC_TIME_SPAN) & kStyleAutoHScroll);
  EXPECT_FALSE(style(IDC_TIME_SPAN) & kStyleReadOnly);
  for (int id : {IDC_MESH_NUMBER, IDC_TOTAL_ORGANS}) EXPECT_TRUE(style(id) & kStyleReadOnly) << id;
}

TEST(DialogTemplate, RadioGroupsFollowTheGroupMarks) {
  const DialogTemplate& t = MainDialogTemplate();
  const std::vector<int> drawing{IDC_SKELETON, IDC_WIREFRAME, IDC_MESH};
  const std::vector<int> viewing{IDC_ROTATION, IDC_MOVE, IDC_ZOOM};
  // Whichever member is asked for, the answer is the whole group in template order.
  for (int id : drawing) EXPECT_EQ(RadioGroupIds(t, id), drawing) << id;
  for (int id : viewing) EXPECT_EQ(RadioGroupIds(t, id), viewing) << id;
  // A control that is not a radio button belongs to no group.
  EXPECT_TRUE(RadioGroupIds(t, IDC_LOAD).empty());
}

TEST(DialogTemplate, AboutBoxAndItsMenuString) {
  const DialogTemplate& t = AboutDialogTemplate();
  EXPECT_EQ(t.caption, "About Ramulo");
  EXPECT_EQ(t.width, 235);
  EXPECT_EQ(t.height, 93);
  const ControlTemplate* ok = FindControl(t, IDOK);
  ASSERT_NE(ok, nullptr);
  EXPECT_EQ(ok->kind, ControlKind::kDefPushButton);
  EXPECT_EQ(ok->rect.x, 178);
  // Guards the controls[0] accesses that follow.
  ASSERT_FALSE(t.controls.empty());
  EXPECT_EQ(t.controls[0].kind, ControlKind::kIcon);
  EXPECT_EQ(t.controls[0].iconId, IDR_MAINFRAME);
  EXPECT_EQ(t.controls[0].rect.x, 11);
  EXPECT_EQ(t.controls[0].rect.y, 17);
  bool version = false;
  for (const ControlTemplate& c : t.controls) version = version || c.caption == "Ramulo Version 1.0";
  EXPECT_TRUE(version);
  EXPECT_EQ(LoadResourceString(IDS_ABOUTBOX), "About Ramulo(&A)...");
  // An unknown string id gives an empty string.
  EXPECT_EQ(LoadResourceString(999), "");
}

TEST(DialogUnits, BaseUnitsAndRoundedConversion) {
  // A font whose alphabet is 312 pixels wide (6 on average) and 12 high.
  const DialogBaseUnits base = BaseUnitsFromFont(312, 12);
  // 312 / 26 is 12, and (12 + 1) / 2 gives 6 in integer arithmetic.
  EXPECT_EQ(base.x, 6);
  EXPECT_EQ(base.y, 12);
  EXPECT_EQ(BaseUnitsFromFont(7 * 52 - 20, 15).x, 7);  // 344 / 26 = 13, (13 + 1) / 2

  // MulDiv computes a * b / c rounded to nearest, with halves away from zero: 471 * 12 / 8 is
  // 706.5 and gives 707, -1 * 1 / 2 gives -1. A zero divisor gives 0.
  struct {
    int a, b, c, q;
  } const cases[] = {{590, 6, 4, 885}, {471, 12, 8, 707}, {5, 7, 4, 9},   {3, 7, 4, 5},
                     {-5, 7, 4, -9},   {1, 1, 2, 1},      {-1, 1, 2, -1}, {7, 3, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.q) << c.a << "*" << c.b << "/" << c.c;

  // Horizontal values scale by base.x / 4 and vertical ones by base.y / 8: 14 * 6 / 4 = 21, 10 *
  // 12 / 8 = 15, 472 * 6 / 4 = 708, 452 * 12 / 8 = 678.
  const DialogRect view = DialogToPixels({14, 10, 472, 452}, base);
  EXPECT_EQ(view.x, 21);
  EXPECT_EQ(view.y, 15);
  EXPECT_EQ(view.width, 708);
  EXPECT_EQ(view.height, 678);
}

TEST(DialogUnits, DesignFontBaseUnitsFollowTheDpi) {
  // The expected units are 6 and 12 scaled by dpi / 96 with halves rounded up: 120 dpi gives 7.5,
  // so 8, and 72 dpi gives 4.5, so 5.
  const struct {
    int dpi, x, y;
  } cases[] = {{96, 6, 12}, {192, 12, 24}, {120, 8, 15}, {72, 5, 9}};
  for (const auto& c : cases) {
    const DialogBaseUnits base = DesignBaseUnits(c.dpi);
    EXPECT_EQ(base.x, c.x) << c.dpi;
    EXPECT_EQ(base.y, c.y) << c.dpi;
  }
  // At 96 dpi the main dialog is 885 x 707 pixels: it fits a 768-pixel-high
  // screen with a frame around it.
  const DialogBaseUnits base = DesignBaseUnits(96);
  EXPECT_EQ(MulDiv(MainDialogTemplate().width, base.x, 4), 885);
  EXPECT_EQ(MulDiv(MainDialogTemplate().height, base.y, 8), 707);
}

TEST(FileFilterText, SplitsEntriesAndPatterns) {
  // Text and patterns alternate between bars, and the empty field made by the double bar ends the
  // list.
  const std::vector<FileFilter> one = ParseFileFilter("lig Files (*.lig)|*.lig||");
  ASSERT_EQ(one.size(), 1u);
  EXPECT_EQ(one[0].text, "lig Files (*.lig)");
  EXPECT_EQ(one[0].patterns, std::vector<std::string>{"*.lig"});

  // Semicolons separate the patterns of one entry. What follows the double bar is dropped, so two
  // entries remain, not three.
  const std::vector<FileFilter> two = ParseFileFilter("Plants|*.lig;*.LIG|All Files (*.*)|*.*||ignored|*.x");
  ASSERT_EQ(two.size(), 2u);
  EXPECT_EQ(two[0].patterns, (std::vector<std::string>{"*.lig", "*.LIG"}));
  EXPECT_EQ(two[1].text, "All Files (*.*)");

  EXPECT_TRUE(ParseFileFilter("").empty());
  // A text without a pattern field makes no entry, whereas a pattern without the closing bars
  // still does.
  EXPECT_TRUE(ParseFileFilter("no pattern").empty());
  EXPECT_EQ(ParseFileFilter("Unterminated|*.ani").size(), 1u);
}

}  // namespace
}  // namespace app_test
