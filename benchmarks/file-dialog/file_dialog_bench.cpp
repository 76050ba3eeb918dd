// Lists a folder of ENTRIES (default 20,000) .lig files in the open-file
// dialog, RUNS times (default 5), each in a dialog of its own, and prints for
// each run the time from show() until every entry is in the list, and the
// longest gap between two ticks of a 5 ms timer in that time (how long the
// program did not answer). A run that has not listed everything after 60 s
// counts as failed.
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QListView>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "qt_open_file_dialog.h"

namespace {

struct Run {
  double listedMs = -1;  // -1: not everything was listed
  double longestStallMs = 0;
};

Run ListOnce(const QString& folder, int entries) {
  Run run;
  ramulo::qt::OpenFileDialog files(nullptr, folder, "lig Files (*.lig)|*.lig||");
  auto* view = files.findChild<QListView*>(QStringLiteral("listView"));
  if (view == nullptr) return run;
  QElapsedTimer clock;
  clock.start();
  qint64 lastTick = 0;
  QTimer ticks;
  ticks.setInterval(5);
  QObject::connect(&ticks, &QTimer::timeout, [&] {
    const qint64 now = clock.nsecsElapsed();
    run.longestStallMs = std::max(run.longestStallMs, static_cast<double>(now - lastTick) / 1e6);
    lastTick = now;
  });
  ticks.start();
  files.show();
  while (clock.elapsed() < 60000) {
    QApplication::processEvents(QEventLoop::AllEvents, 5);
    if (view->model()->rowCount(view->rootIndex()) >= entries) {
      run.listedMs = static_cast<double>(clock.nsecsElapsed()) / 1e6;
      break;
    }
  }
  const qint64 now = clock.nsecsElapsed();
  run.longestStallMs = std::max(run.longestStallMs, static_cast<double>(now - lastTick) / 1e6);
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int entries = argc > 1 ? std::atoi(argv[1]) : 20000;
  const int runs = argc > 2 ? std::atoi(argv[2]) : 5;
  if (entries <= 0 || runs <= 0) {
    std::fprintf(stderr, "usage: file_dialog_bench [ENTRIES > 0] [RUNS > 0]\n");
    return 2;
  }
  QTemporaryDir folder;
  if (!folder.isValid()) {
    std::fprintf(stderr, "file_dialog_bench: no temporary folder\n");
    return 1;
  }
  for (int i = 0; i < entries; ++i) {
    QFile f(folder.filePath(QStringLiteral("plant_%1.lig").arg(i, 6, 10, QLatin1Char('0'))));
    if (!f.open(QIODevice::WriteOnly)) {
      std::fprintf(stderr, "file_dialog_bench: cannot write %s\n", qPrintable(f.fileName()));
      return 1;
    }
  }
  std::vector<double> listed;
  std::vector<double> stalls;
  for (int r = 0; r < runs; ++r) {
    const Run run = ListOnce(folder.path(), entries);
    std::printf("run %d: %d entries listed in %.1f ms, longest stall %.1f ms\n", r + 1, entries, run.listedMs,
                run.longestStallMs);
    if (run.listedMs < 0) return 1;
    listed.push_back(run.listedMs);
    stalls.push_back(run.longestStallMs);
  }
  std::sort(listed.begin(), listed.end());
  std::sort(stalls.begin(), stalls.end());
  std::printf("median: listed in %.1f ms, longest stall %.1f ms (worst %.1f ms)\n", listed[listed.size() / 2],
              stalls[stalls.size() / 2], stalls.back());
  return 0;
}
