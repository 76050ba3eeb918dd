// What the view needs from the dialog around it: the controls it updates
// (radio buttons, information fields, the time span), the modal message box
// and the open-file dialog. The dialog's binding implements this, and hands
// it to the view together with the view's WindowPort when it creates the
// view's window.
#pragma once

#include <string>

namespace ramulo {

/// Open-file dialog flags, with the Win32 values.
enum OpenFileFlags : unsigned {
  kOfnOverwritePrompt = 0x0002,
  kOfnHideReadOnly = 0x0004,
};

class DialogControls {
 public:
  virtual ~DialogControls() = default;

  // Controls of the dialog, by id.
  virtual void SetDlgItemText(int id, const std::string& text) = 0;
  virtual std::string GetDlgItemText(int id) = 0;
  virtual void CheckDlgButton(int id, bool checked) = 0;
  virtual bool IsDlgButtonChecked(int id) = 0;
  virtual void EnableDlgItem(int id, bool enabled) = 0;

  /// Modal message box with an OK button.
  virtual void MessageBox(const std::string& text) = 0;
  /// Modal open-file dialog. filter is in the "text|pattern||" form; returns
  /// false when the user cancels, else true with the chosen full path.
  virtual bool GetOpenFileName(const std::string& filter, unsigned flags, std::string* path) = 0;
};

}  // namespace ramulo
