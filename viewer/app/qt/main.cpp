// Ramulo: the application runs its main dialog modally and ends with it.
#include <QApplication>

#include "qt_main_dialog.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  ramulo::qt::SetUpApplication();
  ramulo::qt::MainDialog dialog;
  dialog.exec();
  return 0;
}
