// Ramulo on Win32: the application runs the main dialog modally and ends
// when it closes.
#include "app/win32/win32_api.h"
#include "app/win32/win32_dialog.h"

namespace {

class CViewerApp {
 public:
  /// Shows the main dialog; false: the program has no message loop of its own.
  bool InitInstance() {
    ramulo::win32::MainDialog dialog;
    dialog.DoModal(nullptr);
    return false;
  }
};

}  // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int) {
  CViewerApp app;
  app.InitInstance();
  return 0;
}
