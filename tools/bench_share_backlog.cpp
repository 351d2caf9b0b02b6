// A backlog of receipt files on a slow share. The receipt folder holds OTHERS files of
// another extension; COUNT receipt files are renamed into it at once. Every call of the
// program on the folder goes through the file-operations seam, which makes it wait DELAY
// microseconds first (a share that answers each call in 2 ms) and counts it, with the thread
// it ran on. The task runner, its file timer (a tick a second, and the extra ticks it asks
// for) and its file jobs run in this process as in the tray program, the jobs' printer being
// the tests' fake automation object (it answers at once). A timer of the main thread fires
// every 20 ms meanwhile and notes how late it comes: that is how long the window would not
// answer.
//
//   build/release/bin/bench_share_backlog [--count 2000] [--others 20000] [--delay-us 2000] [--dir DIR]
//
// The folders are made under DIR (by default /dev/shm where it exists, else /tmp): on a
// memory file system the share's own pace is measured, not the syncs of this machine's disk.
//
// Prints the time until the last receipt was printed, the floor (COUNT receipts x 20 calls
// x DELAY: a receipt's own work on the share), the share's calls per receipt, those made on
// the main thread, and the main thread's longest stall. Exits 1 when the backlog took more
// than twice the floor, a call ran on the main thread or a stall passed 250 ms; 2 when it
// could not measure.
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTimer>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include "platform/FileOps.h"
#include "program/app/uConst.h"
#include "program/app/uProgramInfo.h"
#include "program/tasks/uPRNFileThread.h"
#include "program/tasks/uTaskRunner.h"
#include "tests/support/FakeFprn.h"

namespace fp {
namespace {

using Clock = std::chrono::steady_clock;
double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// A receipt's own calls on the share: claim, reads, report and mark, syncs, renames.
constexpr int kCallsPerReceipt = 20;
constexpr double kStallLimitMs = 250;

// The file job as the tray program runs it, with the fake printer behind it.
class TBenchWorker : public ITaskThread {
 public:
  TBenchWorker(const TTaskRequest& request, TFprnFactory printer) : FThread(TECRFileThread::Create(request)) {
    FThread->SetFprnFactory(std::move(printer));
  }
  void Configure(const TTaskSettings& s) override {
    FThread->SetRepFilePrint(s.RepFilePrint);
    FThread->SetRepDetailPrint(s.RepDetailPrint);
    FThread->SetLogDir(s.LogDir);
    FThread->SetReadyAge(s.ReadyAgeMs);
    FThread->SetBonFileExt(s.BonFileExt);
    if (FThread->BonFolder().isEmpty() && !s.BonFolder.isEmpty()) FThread->SetBonFolder(s.BonFolder);
  }
  void SetEvents(TTaskEvents e) override {
    auto plain = [](std::function<void()> f) {
      return [f = std::move(f)](TECRFileThread&) {
        if (f) f();
      };
    };
    FThread->OnTaskFinished = plain(std::move(e.TaskFinished));
    FThread->OnError = [f = std::move(e.Error)](TECRFileThread& t, TTaskErrorKind k) {
      if (f) f(k, t.PrinterState());
    };
    FThread->OnPrinterOffline = plain(std::move(e.PrinterOffline));
    FThread->OnPrinterOnline = plain(std::move(e.PrinterOnline));
    FThread->OnFileStarted = std::move(e.FileStarted);
    FThread->OnFileProcessed = plain(std::move(e.FileProcessed));
  }
  void Resume() override { FThread->Resume(); }
  void Terminate() override { FThread->Terminate(); }
  void DetachEvents() override { FThread->DetachEvents(); }
  bool Finished() const override { return FThread->Finished(); }

 private:
  std::unique_ptr<TECRFileThread> FThread;
};

class TBenchView : public ITaskRunnerObserver {
 public:
  std::function<void(int)> TickIn;
  int Processed = 0;
  int Errors = 0;
  bool SelectPeriod(TReportPeriod&) override { return false; }
  bool InputAmount(const QString&, QString&) override { return false; }
  void ShowNotice(TRunnerNotice, const QString&) override {}
  void SetHourglass(bool) override {}
  void SetBusy(bool) override {}
  void TaskStarted(TTaskKind) override {}
  void TaskEnded(TTaskKind, int32_t, int32_t) override {}
  void TaskIdle() override {}
  void TaskError(TTaskKind, TTaskErrorKind, int32_t, const QString&) override { ++Errors; }
  void FileStarted(const QString&) override {}
  void FileProcessed(int32_t, int32_t) override { ++Processed; }
  void PrinterInfo(const TPRNInfo&) override {}
  void AlertsChanged() override {}
  void TickAgainIn(int ms) override { TickIn(ms); }
};

bool WriteFile(const std::string& path, const std::string& data) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) return false;
  const bool ok = ::write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
  return ::close(fd) == 0 && ok;
}

int Run(int argc, char** argv) {
  int count = 2000;
  int others = 20000;
  int delayUs = 2000;
  std::string base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--dir") == 0 && i + 1 < argc) {
      base = argv[++i];
      continue;
    }
    auto number = [&](int& to) {
      if (i + 1 >= argc) return false;
      to = std::atoi(argv[++i]);
      return true;
    };
    const bool ok = (std::strcmp(argv[i], "--count") == 0 && number(count)) ||
                    (std::strcmp(argv[i], "--others") == 0 && number(others)) ||
                    (std::strcmp(argv[i], "--delay-us") == 0 && number(delayUs));
    if (!ok) {
      std::fprintf(stderr, "usage: bench_share_backlog [--count N] [--others N] [--delay-us N] [--dir DIR]\n");
      return 2;
    }
  }
  count = std::max(count, 1);
  QCoreApplication app(argc, argv);

  std::string pattern = base + "/bench_share_backlog.XXXXXX";
  if (!::mkdtemp(pattern.data())) return 2;
  const QString root = QString::fromLocal8Bit(pattern.c_str()) + QLatin1Char('/');
  const QString bon = root + QStringLiteral("bon/");
  const QString incoming = root + QStringLiteral("incoming/");
  const QString logDir = root + QStringLiteral("Log/");
  const QString appDir = root + QStringLiteral("app/");
  for (const QString& d : {bon, incoming, logDir, appDir}) QDir().mkpath(d);
  uProgramInfo::SetAppDir(appDir);
  uConst::SetBonFileExt(QStringLiteral("bon"));
  const std::string bonPath = QFile::encodeName(bon).toStdString();
  const std::string inPath = QFile::encodeName(incoming).toStdString();
  for (int i = 0; i < others; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "other%05d.txt", i);
    if (!WriteFile(bonPath + name, "x")) return 2;
  }
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.bon", i + 1);
    if (!WriteFile(inPath + name, "%12^Water^150^1000\r\n")) return 2;
  }

  auto printer = test::TFakeFprn::Make();
  TFaultyFileOps share;
  TScopedFileOps scoped(&share);

  TMainSettings settings;
  settings.SearchPath = bon;
  settings.CheckPrnIntevalSec = 0;
  settings.RepFilePrint = true;
  TBenchView view;
  TTaskRunnerServices services;
  services.CreateTask = [&printer](const TTaskRequest& r) -> std::unique_ptr<ITaskThread> {
    return std::make_unique<TBenchWorker>(r, printer->Factory());
  };
  auto runner = std::make_unique<TTaskRunner>(services, settings, view);
  runner->SetLogDir(logDir);

  QTimer fileTimer;
  fileTimer.setInterval(1000);
  QObject::connect(&fileTimer, &QTimer::timeout, [&] { runner->FileTimerTick(); });
  view.TickIn = [&](int ms) { QTimer::singleShot(ms, &fileTimer, [&] { runner->FileTimerTick(); }); };

  // The window's stand-in: how late a 20-ms timer of the main thread comes.
  double worstStallMs = 0;
  Clock::time_point lastProbe = Clock::now();
  QTimer probe;
  probe.setInterval(20);
  probe.setTimerType(Qt::PreciseTimer);
  QObject::connect(&probe, &QTimer::timeout, [&] {
    const Clock::time_point now = Clock::now();
    worstStallMs = std::max(worstStallMs, Ms(now - lastProbe) - 20);
    lastProbe = now;
  });

  // The whole backlog comes at once: each file renamed in (outside the share's count).
  const Clock::time_point start = Clock::now();
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%05d.bon", i + 1);
    if (::rename((inPath + name).c_str(), (bonPath + name).c_str()) != 0) return 2;
  }
  const std::thread::id mainThread = std::this_thread::get_id();
  share.SetShare(bonPath, delayUs);
  Clock::time_point lastPrinted = start;
  const double floorMs = static_cast<double>(count) * kCallsPerReceipt * delayUs / 1000.0;
  const double limitMs = std::max(10 * floorMs, 120000.0);
  QTimer done;
  done.setInterval(50);
  QObject::connect(&done, &QTimer::timeout, [&] {
    if (view.Processed >= count && !runner->TaskActive() && !runner->Looking()) app.quit();
    if (Ms(Clock::now() - start) > limitMs) app.exit(3);
  });
  int lastCount = 0;
  QObject::connect(&done, &QTimer::timeout, [&] {
    if (view.Processed != lastCount) {
      lastCount = view.Processed;
      lastPrinted = Clock::now();
    }
  });
  fileTimer.start();
  probe.start();
  done.start();
  runner->FileTimerTick();
  const int exitCode = app.exec();
  const double drainMs = Ms(lastPrinted - start);
  const int calls = share.ShareCalls();
  const int onMain = share.ShareCallsOn(mainThread);
  runner->ReleaseWorkers();
  runner.reset();
  share.SetShare(std::string(), 0);
  QDir(root).removeRecursively();
  if (exitCode == 3) {
    std::fprintf(stderr, "bench_share_backlog: %d of %d printed in %.0f s\n", view.Processed, count, limitMs / 1000);
    return 2;
  }
  const bool met = drainMs <= 2 * floorMs && onMain == 0 && worstStallMs <= kStallLimitMs && view.Errors == 0;
  std::printf(
      "%d receipts among %d other files, %d us a call: printed in %.1f s (floor %.1f s, %.2f x), %.1f share "
      "calls a receipt, %d on the main thread, main thread's longest stall %.0f ms, %d errors "
      "(target: at most 2 x the floor, none on the main thread, stalls at most %.0f ms) %s\n",
      count, others, delayUs, drainMs / 1000, floorMs / 1000, drainMs / floorMs, static_cast<double>(calls) / count,
      onMain, worstStallMs, view.Errors, kStallLimitMs, met ? "met" : "MISSED");
  return met ? 0 : 1;
}

}  // namespace
}  // namespace fp

int main(int argc, char** argv) { return fp::Run(argc, argv); }
