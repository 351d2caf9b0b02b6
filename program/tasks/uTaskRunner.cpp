#include "program/tasks/uTaskRunner.h"
#include "program/tasks/uOldFiles.h"

#include "program/receipts/uReceiptFolder.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <stdexcept>

#include "program/app/PathNamesQt.h"
#include "program/app/uConst.h"
#include "program/app/uMessageTexts.h"
#include "program/app/uStrRes.h"
#include "program/app/uProgramInfo.h"
#include "platform/FileOps.h"
#include "platform/MonotonicClock.h"
#include "platform/ScopeExit.h"
#include "platform/SysErrorText.h"

namespace fp {
namespace {

using uStrRes::Message;
namespace M = uStrRes;

std::atomic<int> gFolderThreads{0};

}  // namespace

// What a thread at the folders (the start-up clean-up, the file timer's look) shares with
// its runner. Home is the runner's object its results are posted to; the runner clears it,
// under the lock, when it lets the thread go, and the thread posts only while it is set.
struct TThreadLink {
  std::atomic<bool> Stop{false};
  std::mutex Lock;
  QObject* Home = nullptr;
  // Posts Call to the runner's thread, unless the runner has let the thread go.
  void Post(std::function<void()> Call) {
    std::lock_guard<std::mutex> guard(Lock);
    if (Home) QMetaObject::invokeMethod(Home, std::move(Call), Qt::QueuedConnection);
  }
};

// A wait of RunAside: its thread's link, and the loop that waits (none once the wait is over).
struct TTaskRunner::TAsideWait {
  std::shared_ptr<TThreadLink> Link = std::make_shared<TThreadLink>();
  QEventLoop* Loop = nullptr;
  bool Done = false;
};

int uTaskRunner::FolderThreads() { return gFolderThreads.load(); }

int64_t uTaskRunner::WholeSecondsBetween(const QDateTime& A, const QDateTime& B) {
  if (!A.isValid() || !B.isValid()) return INT64_MAX / 2;
  return std::llabs(A.msecsTo(B)) / 1000;
}

// ---------------------------------------------------------------------------------------
// Creation

TTaskRunner::TTaskRunner(TTaskRunnerServices Services, TMainSettings& Settings, ITaskRunnerObserver& Observer)
    : FServices(std::move(Services)), FSettings(Settings), FObserver(Observer) {
  if (!FServices.Now) FServices.Now = [] { return QDateTime::currentDateTime(); };
  if (!FServices.MonotonicMs) FServices.MonotonicMs = [] { return fp::MonotonicMs(); };
  FWatch = std::make_shared<TFolderWatch>(FServices.MonotonicMs);
  FFailures = std::make_shared<TLastingFailure>(FServices.MonotonicMs);
  FCare = std::make_shared<TFolderCare>();
  FPurgeTimer.setInterval(20);
  FPurgeTimer.setSingleShot(true);
  QObject::connect(&FPurgeTimer, &QTimer::timeout, &FPurgeTimer, [this] { PurgeRetiredThreads(); });
}

TTaskRunner::~TTaskRunner() { ReleaseWorkers(); }

void TTaskRunner::ReleaseWorkers() {
  // Neither the clean-up's result nor the look's is needed: each thread is told to stop and
  // left to end by itself (it may wait on a share whose server is gone).
  for (auto* link : {&FCleanUp, &FLook}) {
    if (*link) {
      (*link)->Stop = true;
      std::lock_guard<std::mutex> guard((*link)->Lock);
      (*link)->Home = nullptr;
    }
    link->reset();
  }
  FLookRunning = false;
  FTickAgain = false;
  FCleanUpRunning = false;
  // The waits at the folders give up: their threads go on alone.
  for (const auto& wait : FAsides) {
    wait->Link->Stop = true;
    {
      std::lock_guard<std::mutex> guard(wait->Link->Lock);
      wait->Link->Home = nullptr;
    }
    if (wait->Loop) wait->Loop->quit();
  }
  FPurgeTimer.stop();
  // No worker event may arrive from here on; each worker is waited for.
  if (FCurrentThread) FCurrentThread->DetachEvents();
  for (auto& t : FRetired) t->DetachEvents();
  FCurrentThread.reset();
  FRetired.clear();
}

void TTaskRunner::Log(const QString& Line) const {
  if (FServices.Log) FServices.Log(Line);
}

void TTaskRunner::ErrorLog(const QString& Line) const {
  if (FServices.ErrorLog) FServices.ErrorLog(Line);
}

void TTaskRunner::FolderLog(const QString& Line, bool ExceptionLog) {
  if (ExceptionLog) {
    ErrorLog(Line);
    FLastFolderErrorLine = Line;
    return;
  }
  const bool again = Line == FLastFolderErrorLine;
  FLastFolderErrorLine.clear();
  if (!again) Log(Line);
}

// ---------------------------------------------------------------------------------------
// Starting tasks

QString TTaskRunner::TaskCaption(TTaskKind Kind) {
  switch (Kind) {
    case tkPrinterInfo: return Message(M::PRNInfo);
    case tkReadFiles: return Message(M::ReadFiles);
    case tkPrintEmptyBon: return Message(M::PrintEmptyBon);
    case tkPrintTest: return Message(M::PrintTest);
    case tkReportByBlock: return Message(M::ReportByBlock);
    case tkReportByDates: return Message(M::ReportByDates);
    case tkXZReport: return Message(M::XZReport);
    case tkGetDepartments: return Message(M::GetDepartments);
    case tkSetDepartments: return Message(M::SetDepartments);
    case tkSumIn: return Message(M::S_SumIn);
    case tkSumOut: return Message(M::S_SumOut);
    case tkCheckPrinter: return Message(M::S_CheckPrn);
    case tkCopyBon: return Message(M::S_CopyBon);
    default: return QString();
  }
}

bool TTaskRunner::WarnIfTaskActive() {
  if (!FTaskActive && FAsides.empty()) return false;
  FObserver.ShowNotice(TRunnerNotice::ActiveTask, Message(M::ActiveTask));
  return true;
}

bool TTaskRunner::CheckMyDirWritable(bool Show) {
  try {
    // The receipt folder may be a share that answers slowly: the three folders are tested
    // on a thread of their own, each in turn, the last that fails named.
    struct TFound {
      QString Failed;
      TFolderFault Fault;
    };
    auto found = std::make_shared<TFound>();
    FDirFolder.clear();
    FDirFault = {};
    // No receipt folder yet: there is nothing to test (the settings window asks for it).
    const QString search = FSettings.SearchPath.trimmed().isEmpty() ? QString() : FSettings.SearchPath;
    QStringList folders{FLogDir, uProgramInfo::AppDir()};
    if (!search.isEmpty()) folders.prepend(search);
    const bool done = RunAside([found, folders, search, logDir = FLogDir] {
      for (const QString& folder : folders)
        if (!uProgramInfo::CanWriteToDir(WithSlash(folder))) found->Failed = folder;
      // Why, for the file timer's fault.
      if (!found->Failed.isEmpty()) found->Fault = FoldersFault(search, logDir, true);
    });
    // The program ends: no task starts.
    if (!done) return false;
    FDirFolder = found->Failed;
    FDirFault = found->Fault;
    if (!FDirFolder.isEmpty() && Show)
      FObserver.ShowNotice(TRunnerNotice::CantWrite, Message(M::CantWrite) + CR + FDirFolder);
    return FDirFolder.isEmpty();
  } catch (const std::exception& e) {
    ErrorLog(QStringLiteral("[CheckMyDirWritable]") + ExceptionText(e));
    if (Show) FObserver.ShowNotice(TRunnerNotice::ErrorMessage, ErrorMessageText());
    return false;
  }
}

TFolderFault TTaskRunner::ProgramFolderFault() const {
  TFolderFault found;
  for (const QString& folder : {FLogDir, uProgramInfo::AppDir()})
    if (TFolderFault f = ProbeFolder(folder, false, true)) found = f;
  return found;
}

void TTaskRunner::CheckReceiptFolder() {
  if (FSettings.SearchPath.trimmed().isEmpty()) return;
  struct TFound {
    TFolderFault Fault;
    TRunnerEvents Events;
  };
  auto found = std::make_shared<TFound>();
  const bool done = RunAside(
      [found, care = FCare, search = FSettings.SearchPath, rep = FSettings.RepFilePrint, ext = uConst::BonFileExt()] {
        found->Fault = ProbeFolder(search, true, true);
        // A claim left by a run that was stopped while it printed is answered at once, not when
        // the next receipt comes.
        if (!found->Fault) TendInto(*care, WithSlash(search), rep, ext, found->Events);
      });
  if (!done) return;
  SetFolderFault(found->Fault);
  for (const auto& event : found->Events) event(*this);
}

void TTaskRunner::TendInto(TFolderCare& Care, const QString& Folder, bool RepFilePrint, const QString& BonFileExt,
                           TRunnerEvents& Events) {
  auto events = &Events;
  Care.Tend(
      Folder, RepFilePrint, BonFileExt,
      [events](const QString& line, bool exceptionLog) {
        events->push_back([line, exceptionLog](TTaskRunner& r) { r.FolderLog(line, exceptionLog); });
      },
      [events](const QString& path, const QString& why) {
        events->push_back([path, why](TTaskRunner& r) { r.FObserver.FileOutcomeUnknown(path, why); });
      },
      [events](const QString& shared) {
        events->push_back(
            [shared](TTaskRunner& r) { r.FObserver.FolderNotice(TFolderCare::SharedFolderText(shared)); });
      },
      [events](const QString& text) { events->push_back([text](TTaskRunner& r) { r.FObserver.FolderNotice(text); }); });
}

bool TTaskRunner::RunAside(std::function<void()> Work) {
  auto wait = std::make_shared<TAsideWait>();
  auto error = std::make_shared<std::exception_ptr>();
  // The result comes to the runner's own object on the main thread, as the look's does.
  wait->Link->Home = &FPurgeTimer;
  QEventLoop loop;
  wait->Loop = &loop;
  FAsides.push_back(wait);
  ++gFolderThreads;
  std::thread([link = wait->Link, wait, error, work = std::move(Work)]() mutable {
    try {
      work();
    } catch (...) {
      *error = std::current_exception();
    }
    // What the work holds goes on this thread.
    work = nullptr;
    link->Post([wait] {
      wait->Done = true;
      if (wait->Loop) wait->Loop->quit();
    });
    --gFolderThreads;
  }).detach();
  // The loop ends when the result came, when the runner let its threads go, or when the
  // application ends (which ends every event loop, and makes a new one end at once).
  if (!wait->Done) loop.exec();
  wait->Loop = nullptr;
  FAsides.erase(std::remove(FAsides.begin(), FAsides.end(), wait), FAsides.end());
  if (!wait->Done) return false;
  if (*error) std::rethrow_exception(*error);
  return true;
}

void TTaskRunner::LeaveKeptReports() {
  uProgramInfo::RemoveWriteTestLeftovers();
  FCare->LeaveKeptReports([this](const QString& line, bool exceptionLog) { FolderLog(line, exceptionLog); });
}

void TTaskRunner::LeaveLastingFailure() {
  for (const QString& line : FFailures->Leave()) ErrorLog(line);
}

std::optional<double> uTaskRunner::ParseCashAmount(const QString& Text) {
  bool ok = false;
  QLocale c = QLocale::c();
  c.setNumberOptions(QLocale::RejectGroupSeparator);
  const double amount = c.toDouble(Text.trimmed(), &ok);
  // "inf" and "nan" read as numbers; neither is an amount.
  if (!ok || !std::isfinite(amount) || !(amount > 0)) return std::nullopt;
  return amount;
}

std::optional<TTaskRequest> uTaskRunner::BuildTaskRequest(TTaskKind Kind, const TStartAnswers& Answers,
                                                          const TMainSettings& Settings,
                                                          const TDepartments& Departments) {
  TTaskRequest r;
  r.Kind = Kind;
  switch (Kind) {
    case tkPrinterInfo:
    case tkCheckPrinter:
    case tkCopyBon:
    case tkPrintEmptyBon:
    case tkPrintTest:
    case tkGetDepartments:
    case tkDepartmentReportReset:
    case tkDepartmentReport: return r;
    case tkReadFiles:
      r.BonFolder = Settings.SearchPath;
      r.WatGrpBeginFromOne = Settings.WatGrpBeginFromOne;
      return r;
    case tkXZReport: r.Reset = Answers.Report == TDailyReport::Z ? 1 : 0; return r;
    case tkSetDepartments: r.Departments = Departments; return r;
    case tkReportByBlock:
    case tkReportByDates: {
      const TReportPeriod& period = Answers.Period;
      if (period.ByDates) {
        r.Kind = tkReportByDates;
        r.Detailed = period.Detailed;
        r.StartDate = period.StartDate;
        r.EndDate = period.EndDate;
      } else {
        r.Kind = tkReportByBlock;
        r.FirstBlock = period.FirstBlock;
        r.LastBlock = period.LastBlock;
        r.Detailed = period.Detailed;
      }
      return r;
    }
    case tkSumIn:
    case tkSumOut:
      r.Kind = tkSumIn;
      r.Amount = Kind == tkSumIn ? Answers.Amount : -Answers.Amount;
      return r;
    default: return std::nullopt;
  }
}

bool uTaskRunner::TaskShowsHourglass(TTaskKind Kind) {
  return Kind != tkPrinterInfo && Kind != tkCheckPrinter && Kind != tkCopyBon && Kind != tkReadFiles;
}

bool TTaskRunner::StartTask(TTaskKind Kind, TDailyReport Report, TTaskStarter Starter) {
  const bool fromTimer = Starter == TTaskStarter::Timer;
  if (fromTimer ? FTaskActive || !FAsides.empty() : WarnIfTaskActive()) return false;
  // From here the runner is busy: a command or a tick that comes while the folders are
  // tested (the window answers meanwhile) finds a task active.
  FTaskActive = true;
  auto idle = [this] {
    FTaskActive = false;
    FCurrentTaskKind = tkNone;
    // A tick wanted meanwhile is not left for the end of a task that never came.
    TickIfWanted();
    return false;
  };
  // The timer's look has just write-tested the folders on its own thread.
  if (!(fromTimer && FFoldersTested) && !CheckMyDirWritable(!fromTimer)) {
    if (fromTimer && !FDirFolder.isEmpty()) {
      // The reason, for the operator; a folder that passes now failed a moment ago.
      TFolderFault fault = FDirFault;
      if (!fault) fault = TFolderFault{TFolderProblem::Unwritable, FDirFolder, 0};
      SetFolderFault(fault);
    }
    return idle();
  }
  // The program is to end (asked while the folders were tested): nothing more starts, and
  // the end waits for no task.
  if (FQuitPending) {
    idle();
    FObserver.TaskIdle();
    return false;
  }
  if (FCurrentThread) RetireCurrentThread();
  FCurrentTaskKind = Kind;
  FErrorCount = 0;
  FProcessedCount = 0;

  // The questions of the kinds that ask the operator.
  uTaskRunner::TStartAnswers answers;
  answers.Report = Report;
  switch (Kind) {
    case tkReportByBlock:
    case tkReportByDates:
      if (!FObserver.SelectPeriod(answers.Period)) return idle();
      break;
    case tkSumIn:
    case tkSumOut: {
      QString text = QStringLiteral("0");
      if (!FObserver.InputAmount(Message(Kind == tkSumIn ? M::S_SumIn : M::S_SumOut) + QStringLiteral(":"), text))
        return idle();
      const std::optional<double> amount = uTaskRunner::ParseCashAmount(text);
      if (!amount) {
        FObserver.ShowNotice(TRunnerNotice::InvalidValue, Message(M::InvalidValue) + QStringLiteral(": ") + text);
        return idle();
      }
      answers.Amount = *amount;
      break;
    }
    default: break;
  }
  const std::optional<TTaskRequest> request = uTaskRunner::BuildTaskRequest(Kind, answers, FSettings, FDepartments);
  if (!request) return idle();
  if (Kind == tkSumIn || Kind == tkSumOut) FShowSuccess = true;
  const bool hourglass = uTaskRunner::TaskShowsHourglass(Kind);
  if (hourglass) SetHourglass(true);
  if (!StartTaskThread(*request)) {
    FShowSuccess = false;
    SetHourglass(false);
    return idle();
  }
  FObserver.TaskStarted(Kind);
  return true;
}

bool TTaskRunner::StartTaskThread(const TTaskRequest& Request) {
  try {
    if (!FServices.CreateTask) throw std::runtime_error("no worker");
    TTaskRequest request = Request;
    request.Watch = FWatch;
    request.Failures = FFailures;
    request.Care = FCare;
    std::unique_ptr<ITaskThread> thread = FServices.CreateTask(request);
    if (!thread) throw std::runtime_error("no worker");
    TTaskSettings s;
    s.ComPort = FSettings.ComPort;
    s.BaudRate = FSettings.BaudRate;
    s.RepFilePrint = FSettings.RepFilePrint;
    s.RepDetailPrint = FSettings.RepDetailPrint;
    s.LogDir = FLogDir;
    s.CharEncoding = FSettings.CharEncoding;
    s.DeviceSerialNom = FSettings.DeviceSerialNom.trimmed();
    s.AutoSerachDevice = FSettings.AutoSerachDevice;
    s.BonFolder = FSettings.SearchPath.trimmed().isEmpty() ? QString() : FSettings.SearchPath;
    s.ReadyAgeMs = FServices.ReadyAgeMs;
    s.PayTypePairs = uConst::PayTypePairs();
    s.CashierPas = uConst::CashierPas();
    s.UsePluAsDepartNo = uConst::UsePluAsDepartNo();
    s.BonFileExt = uConst::BonFileExt();
    thread->Configure(s);

    // Each handler belongs to one task: a call that arrives for another is dropped.
    const uint64_t serial = ++FTaskSerial;
    auto mine = [this, serial] { return serial == FTaskSerial && FFinishedSerial < serial; };
    TTaskEvents ev;
    ev.TaskFinished = [this, mine] {
      if (mine()) TaskFinished();
    };
    ev.Error = [this, mine](TTaskErrorKind k, const QString& state) {
      if (mine()) ThreadError(k, state);
    };
    // The worker is waiting in this call: its failure is set and can be read. The window
    // shows the reason in the operator's words; the log's text stays in the log.
    ev.PrinterOffline = [this, mine, worker = thread.get()] {
      if (mine()) PrinterOffline(worker->OperatorReason());
    };
    ev.PrinterOnline = [this, mine] {
      if (mine()) PrinterOnline();
    };
    ev.FileStarted = [this, mine](const QString& p) {
      if (mine()) FileStarted(p);
    };
    ev.FileProcessed = [this, mine] {
      if (mine()) FileProcessed();
    };
    ev.FileUnknown = [this, mine](const QString& p, const QString& w) {
      if (mine()) FObserver.FileOutcomeUnknown(p, w);
    };
    ev.UnknownSettled = [this, mine](const QString& p, const QString& text) {
      if (mine()) FObserver.FileOutcomeSettled(p, text);
    };
    ev.FolderNotice = [this, mine](const QString& text) {
      if (mine()) FObserver.FolderNotice(text);
    };
    ev.PrinterInfo = [this, mine](const TPRNInfo& i) {
      if (mine()) FObserver.PrinterInfo(i);
    };
    ev.DepartmentReceived = [this, mine](const TDepartmentRow& d) {
      if (mine()) DepartmentReceived(d);
    };
    // Called on the worker thread: it touches nothing of the runner.
    ev.DepartmentsRead = [] {};
    thread->SetEvents(std::move(ev));
    FCurrentThread = std::move(thread);
    FObserver.SetBusy(true);
    FCurrentThread->Resume();
    return true;
  } catch (const std::exception& e) {
    ErrorLog(QStringLiteral("[StartTaskThread]") + ExceptionText(e));
    FObserver.SetBusy(false);
    FCurrentThread.reset();
    FObserver.ShowNotice(TRunnerNotice::ErrorMessage, ErrorMessageText());
    return false;
  }
}

void TTaskRunner::CleanUpOldFiles(const QString& Folder, const QStringList& Masks) {
  if (FCleanUpRunning.load() || Folder.trimmed().isEmpty()) return;
  auto link = std::make_shared<TThreadLink>();
  // The lines go to the logs on the main thread, where the runner's services run; the
  // timer is the runner's own object there, and what it has not run yet goes with it.
  link->Home = &FPurgeTimer;
  FCleanUp = link;
  FCleanUpRunning = true;
  const QDateTime now = FServices.Now();
  ++gFolderThreads;
  // The thread uses only its own copies and the link, never the runner itself: the runner
  // may be gone before the thread ends.
  std::thread([this, link, folder = Folder, masks = Masks, now] {
    uOldFiles::DeleteOldFiles(
        folder, masks, now, uConst::KeepFilesDays, [&link] { return link->Stop.load(); },
        [this, &link](const QString& line, bool exceptionLog) {
          link->Post([this, line, exceptionLog] { FolderLog(line, exceptionLog); });
        });
    // Once its last line is on its way.
    link->Post([this, link] {
      if (FCleanUp == link) FCleanUpRunning = false;
    });
    --gFolderThreads;
  }).detach();
}

void TTaskRunner::StopCurrentTask() {
  if (FTaskActive && FCurrentThread) FCurrentThread->Terminate();
}

void TTaskRunner::RequestQuit() {
  FQuitPending = true;
  FShowSuccess = false;
  if (FCurrentThread) FCurrentThread->Terminate();
}

void TTaskRunner::FinishWithoutEventLoop() {
  RequestQuit();
  FPurgeTimer.stop();
  if (FCurrentThread) FCurrentThread->DetachEvents();
  for (auto& t : FRetired) t->DetachEvents();
  // The worker goes on by itself once detached: it is waited for here, not by the loop.
  auto running = [this] {
    if (FCurrentThread && !FCurrentThread->Finished()) return true;
    for (const auto& t : FRetired)
      if (!t->Finished()) return true;
    return false;
  };
  while (running()) QThread::msleep(10);
  ReleaseWorkers();
  FTaskActive = false;
  FCurrentTaskKind = tkNone;
}

// ---------------------------------------------------------------------------------------
// Waits

bool TTaskRunner::WaitForTask(uint64_t Serial, int64_t StartedMs, int StepMs, int LimitSec) {
  while (FFinishedSerial < Serial) {
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    if (FFinishedSerial >= Serial) break;
    QThread::msleep(static_cast<unsigned long>(StepMs));
    if ((MonotonicMs() - StartedMs) / 1000 > LimitSec) return false;
  }
  return true;
}

bool TTaskRunner::OwnTaskSucceeded(uint64_t Serial) const {
  return FFinishedSerial == Serial && FFinishedErrorCount == 0;
}

bool TTaskRunner::CheckConnectivity() {
  Log(QStringLiteral("Checking connectivity."));
  const int64_t started = MonotonicMs();
  if (!StartTask(tkCheckPrinter)) return false;
  const uint64_t serial = FTaskSerial;
  FShowSuccess = false;
  if (FSettings.CheckPrnIntevalSec == 0) return true;
  SetHourglass(true);
  const bool finished = WaitForTask(serial, started, 20, WaitLimitSec);
  SetHourglass(false);
  return finished && OwnTaskSucceeded(serial);
}

bool TTaskRunner::RunSettingsTest(TTaskKind Kind, bool HourglassFirst) {
  const int64_t started = MonotonicMs();
  TScopeExit restore([this] {
    FSilent = false;
    SetHourglass(false);
  });
  FSilent = true;
  if (HourglassFirst) SetHourglass(true);
  if (!StartTask(Kind)) return false;
  const uint64_t serial = FTaskSerial;
  SetHourglass(true);
  return WaitForTask(serial, started, 5, WaitLimitSec) && OwnTaskSucceeded(serial);
}

bool TTaskRunner::TestComPort(int32_t Port) {
  // The library keeps the port in 8 bits.
  if (Port < 1 || Port > uSettingsFile::MaxComPort) return false;
  TScopeExit restore([this, oldPort = FSettings.ComPort, oldSearch = FSettings.AutoSerachDevice] {
    FSettings.ComPort = oldPort;
    FSettings.AutoSerachDevice = oldSearch;
  });
  FSettings.ComPort = Port;
  // The port itself is tested: a search by serial number would find the printer on
  // another port and let every port pass.
  FSettings.AutoSerachDevice = false;
  return RunSettingsTest(tkCheckPrinter, false);
}

bool TTaskRunner::SearchDeviceBySerial(const QString& Serial) {
  TScopeExit restore([this, oldSearch = FSettings.AutoSerachDevice, oldSerial = FSettings.DeviceSerialNom] {
    FSettings.AutoSerachDevice = oldSearch;
    FSettings.DeviceSerialNom = oldSerial;
  });
  FSettings.AutoSerachDevice = true;
  FSettings.DeviceSerialNom = Serial;
  return RunSettingsTest(tkPrinterInfo, true);
}

// ---------------------------------------------------------------------------------------
// Worker events

void TTaskRunner::TaskFinished() {
  // Printed receipts moved the printer's counters on: the device data shown are read
  // again once no file waits.
  if (FCurrentTaskKind == tkReadFiles && FProcessedCount > 0) FPrinterDataStale = true;
  FObserver.SetBusy(false);
  FObserver.TaskEnded(FCurrentTaskKind, FProcessedCount, FErrorCount);
  // The waits read the result of their own task from here.
  FFinishedSerial = FTaskSerial;
  FFinishedErrorCount = FErrorCount;
  // While the message is open the runner still counts as busy.
  if (FErrorCount == 0 && FShowSuccess && !FQuitPending)
    FObserver.ShowNotice(TRunnerNotice::FinishedOK, Message(M::FinishedOK));
  FShowSuccess = false;
  FCurrentTaskKind = tkNone;
  RetireCurrentThread();
  SetHourglass(false);
  FTaskActive = false;
  // A file that came while the task ran is taken now, or once it is ready.
  TickIfWanted();
  FObserver.TaskIdle();
}

void TTaskRunner::TickIfWanted() {
  if (!FTickWantedAtMs) return;
  const int64_t at = *FTickWantedAtMs;
  FTickWantedAtMs.reset();
  WantTickIn(at - MonotonicMs());
}

void TTaskRunner::RetireCurrentThread() {
  // The worker is still inside its last event call: it is destroyed once it has ended.
  if (FCurrentThread) FRetired.push_back(std::move(FCurrentThread));
  if (!FPurgeTimer.isActive()) FPurgeTimer.start();
}

void TTaskRunner::PurgeRetiredThreads() {
  for (auto it = FRetired.begin(); it != FRetired.end();) {
    if ((*it)->Finished())
      it = FRetired.erase(it);
    else
      ++it;
  }
  if (!FRetired.empty()) FPurgeTimer.start();
}

void TTaskRunner::ThreadError(TTaskErrorKind Kind, const QString& PrinterState) {
  ++FErrorCount;
  // Only a printer error has the printer's state behind it.
  const bool printer = Kind == ekOperationError || Kind == ekPrinterError || Kind == ekPrinterFatal;
  const QString state = printer ? PrinterState : QString();
  FObserver.TaskError(FCurrentTaskKind, Kind, FErrorCount, state);
  if (printer && !FSilent && state != FPrinterState) {
    FPrinterState = state;
    FObserver.AlertsChanged();
  }
}

void TTaskRunner::PrinterOnline() {
  if (FSilent) return;
  FPrinterOffline = false;
  FPrinterOfflineText.clear();
  FPrinterState.clear();
  FObserver.AlertsChanged();
}

void TTaskRunner::PrinterOffline(const QString& Why) {
  if (FSilent) return;
  FPrinterOffline = true;
  FPrinterOfflineText = Why;
  FObserver.AlertsChanged();
}

void TTaskRunner::FileStarted(const QString& Path) { FObserver.FileStarted(Path); }

void TTaskRunner::FileProcessed() {
  ++FProcessedCount;
  FObserver.FileProcessed(FProcessedCount, FErrorCount);
}

void TTaskRunner::DepartmentReceived(const TDepartmentRow& Row) { FDepartments.push_back(Row); }

// ---------------------------------------------------------------------------------------
// The file timer

void TTaskRunner::WantTickIn(qint64 Ms) {
  if (!FTaskActive) {
    FObserver.TickAgainIn(static_cast<int>(std::max<qint64>(Ms, 0)));
    return;
  }
  const int64_t at = MonotonicMs() + std::max<qint64>(Ms, 0);
  if (!FTickWantedAtMs || at < *FTickWantedAtMs) FTickWantedAtMs = at;
}

void TTaskRunner::FileTimerTick() {
  // A tick whose dialog or task start is still running lets the next ticks pass, and so
  // does one that comes while the last look is still at the folders.
  if (FInFileTimer) return;
  if (FLookRunning) {
    // Asked for (a task ended, a file will be ready): it comes once the look is done.
    FTickAgain = true;
    return;
  }
  TLook look;
  look.Busy = FTaskActive;
  look.FaultShown = static_cast<bool>(FFolderFault);
  // The interval is elapsed time: a change of the PC clock neither brings a check forward
  // nor holds it back.
  const int64_t now = MonotonicMs();
  look.CheckDue = !look.Busy && FSettings.CheckPrnIntevalSec > 0 &&
                  (!FLastCheckMs || (now - *FLastCheckMs) / 1000 > FSettings.CheckPrnIntevalSec);
  look.StaleCheck = !look.Busy && FPrinterDataStale && FSettings.CheckPrnIntevalSec > 0;
  look.Folder = FSettings.SearchPath.trimmed().isEmpty() ? QString() : WithSlash(FSettings.SearchPath);
  look.SearchPath = FSettings.SearchPath;
  look.LogDir = FLogDir;
  look.BonFileExt = uConst::BonFileExt();
  look.RepFilePrint = FSettings.RepFilePrint;
  look.ReadyAgeMs = FServices.ReadyAgeMs;
  look.Unknown = FUnknown;
  TLookTools tools{FCare, FWatch, FServices.MonotonicMs, nullptr};
  if (FServices.LookInPlace) {
    RunLook(tools, look);
    TakeLook(std::move(look));
    return;
  }
  auto link = std::make_shared<TThreadLink>();
  link->Home = &FPurgeTimer;
  tools.Stop = &link->Stop;
  FLook = link;
  FLookRunning = true;
  ++gFolderThreads;
  // The thread uses only its own copies and the link, never the runner itself: the runner
  // may be gone before the thread ends (its end does not wait for a stalled share), and
  // then what the look found is dropped.
  std::thread([this, link, tools = std::move(tools), look = std::move(look)]() mutable {
    RunLook(tools, look);
    tools = TLookTools{};
    auto found = std::make_shared<TLook>(std::move(look));
    link->Post([this, link, found] {
      if (FLook != link) return;
      FLook.reset();
      FLookRunning = false;
      // Nothing is thrown into the event loop: a listing that failed is silent (an
      // abort), anything else gets its line, as the window's own errors do.
      try {
        TakeLook(std::move(*found));
        if (FTickAgain) {
          FTickAgain = false;
          FileTimerTick();
        }
      } catch (const EAbort&) {
      } catch (const std::exception& e) {
        Log(QStringLiteral("[FileReadTimerTimer] ") + ExceptionText(e));
      }
    });
    --gFolderThreads;
  }).detach();
}

void TTaskRunner::RunLook(const TLookTools& Tools, TLook& Look) {
  auto stopped = [&] { return Tools.Stop && Tools.Stop->load(); };
  try {
    // Test files a share would not let go of at once are removed now.
    if (uProgramInfo::HasWriteTestLeftovers()) uProgramInfo::RemoveWriteTestLeftovers();
    const QString folder = Look.Folder;
    // The folders are looked at on every tick, so that one that is gone shows even while
    // no work waits. Creating a test file each second would disturb the shared folder:
    // the write test runs before each task and, while a fault shows, to see it end.
    auto folderFault = [&](bool writeTest) { return FoldersFault(Look.SearchPath, Look.LogDir, writeTest); };
    if (!Look.Busy) {
      Look.Fault = folderFault(Look.FaultShown);
      Look.FoldersTested = Look.FaultShown && !Look.Fault;
    }
    if (!Look.Fault && !folder.isEmpty() && !stopped()) {
      // What an earlier run left and a report kept in memory need no new receipt file;
      // what the tending says reaches the logs and the window on the main thread.
      if (!Look.Busy) TendInto(*Tools.Care, folder, Look.RepFilePrint, Look.BonFileExt, Look.Events);
      if (stopped()) return;
      const TReadyFiles ready = Tools.Watch->Ready(folder, Look.BonFileExt, Look.LogDir, Look.ReadyAgeMs);
      Look.Ready = static_cast<int32_t>(ready.Files.size());
      Look.WaitMs = ready.WaitMs;
      Look.Waiting = ready.Waiting;
      Look.Held = ready.Held;
      Look.HeldWhy = ready.HeldWhy;
      Look.HeldKind = ready.HeldKind;
      Look.HeldErr = ready.HeldErr;
      // A task is to start (a file task, a printer check, or the reading of the printer's
      // data once no file waits): the folders are write-tested here, not on the main thread.
      const bool taskDue = Look.Ready > 0 || Look.CheckDue || (Look.StaleCheck && Look.WaitMs < 0);
      if (!Look.Busy && !Look.FoldersTested && taskDue && !stopped()) {
        Look.Fault = folderFault(true);
        Look.FoldersTested = !Look.Fault;
      }
    }
    if (stopped()) return;
    Look.Counted = CountUnknownIn(folder, Look.Unknown, Tools.MonotonicMs());
  } catch (...) {
    Look.Error = std::current_exception();
  }
}

void TTaskRunner::TakeLook(TLook Look) {
  FInFileTimer = true;
  TScopeExit done([this] {
    FInFileTimer = false;
    FFoldersTested = false;
  });
  for (const auto& event : Look.Events) event(*this);
  if (Look.Counted && Look.Counted->Count != FUnknown.Count) {
    FUnknown = *Look.Counted;
    FObserver.AlertsChanged();
  } else if (Look.Counted) {
    FUnknown = *Look.Counted;
  }
  if (Look.Error) std::rethrow_exception(Look.Error);
  // A folder that changed in the settings meanwhile is looked at by the next tick.
  const QString folder = FSettings.SearchPath.trimmed().isEmpty() ? QString() : WithSlash(FSettings.SearchPath);
  if (folder != Look.Folder) return;
  auto wantForWaiting = [&] {
    if (Look.Ready > 0)
      WantTickIn(0);
    else if (Look.WaitMs >= 0)
      WantTickIn(Look.WaitMs);
  };
  if (Look.Busy) {
    // A file that comes while a task runs starts its quiet time now, and the tick that
    // takes it comes when the task ends (or when the file will be ready, if later), not a
    // timer period after.
    if (!FFolderFault && !folder.isEmpty()) wantForWaiting();
    return;
  }
  SetFolderFault(Look.Fault);
  SetWaitingText(Look);
  // A wait at the folders (RunAside) holds the tick's task as a running task does.
  if (FFolderFault || FTaskActive || !FAsides.empty()) return;
  FFoldersTested = Look.FoldersTested;
  const int64_t now = MonotonicMs();
  if (Look.CheckDue) {
    Log(QStringLiteral("Checking connectivity."));
    if (StartTask(tkPrinterInfo, TTaskStarter::Timer)) FPrinterDataStale = false;
    FLastCheckMs = now;
    // The check takes this tick, not the files' quiet time: they are looked at all the same.
    if (!folder.isEmpty()) wantForWaiting();
  } else if (Look.Ready > 0) {
    StartTask(tkReadFiles, TTaskStarter::Timer);
    // Files that are not ready yet are not the job's: their tick comes after it.
    if (Look.WaitMs >= 0) WantTickIn(Look.WaitMs);
  } else if (Look.WaitMs >= 0) {
    // A file that has just come waits until it has stayed unchanged long enough: the
    // window ticks again at that moment, so the wait does not grow to the timer's period.
    FObserver.TickAgainIn(static_cast<int>(Look.WaitMs));  // at most the readiness age
  } else if (FPrinterDataStale && FSettings.CheckPrnIntevalSec > 0) {
    // No file waits and a file job printed since the last check: the device data shown
    // are read again from the printer.
    Log(QStringLiteral("Checking connectivity."));
    if (StartTask(tkPrinterInfo, TTaskStarter::Timer)) FPrinterDataStale = false;
    FLastCheckMs = now;
  }
}

QString TTaskRunner::WaitingTextFor(int Held, TReadyFiles::THeld Kind, int Err) {
  using THeld = TReadyFiles::THeld;
  if (Held <= 0 || Kind == THeld::None) return QString();
  // "%1 receipt files wait, but none can be printed: "
  QString text = QStringLiteral(
                     "\u0427\u0430\u043a\u0430\u0442 %1 \u0444\u0430\u0439\u043b\u0430 \u0441 "
                     "\u0431\u0435\u043b\u0435\u0436\u043a\u0438, \u043d\u043e \u043d\u0438\u0442\u043e "
                     "\u0435\u0434\u0438\u043d \u043d\u0435 \u043c\u043e\u0436\u0435 \u0434\u0430 \u0441\u0435 "
                     "\u043e\u0442\u043f\u0435\u0447\u0430\u0442\u0430: ")
                     .arg(Held);
  switch (Kind) {
    case THeld::PutBack:
      // "the file changes after it has been read"
      text += QStringLiteral(
          "\u0444\u0430\u0439\u043b\u044a\u0442 \u0441\u0435 \u043f\u0440\u043e\u043c\u0435\u043d\u044f, "
          "\u0441\u043b\u0435\u0434 \u043a\u0430\u0442\u043e \u0435 "
          "\u043f\u0440\u043e\u0447\u0435\u0442\u0435\u043d");
      break;
    case THeld::Refused:
      // "the program may not take the file"
      text += QStringLiteral(
          "\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u0430\u0442\u0430 \u043d\u044f\u043c\u0430 "
          "\u043f\u0440\u0430\u0432\u043e \u0434\u0430 \u0432\u0437\u0435\u043c\u0435 "
          "\u0444\u0430\u0439\u043b\u0430");
      break;
    default:
      // "the program may not read the file"
      text += QStringLiteral(
          "\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u0430\u0442\u0430 \u043d\u044f\u043c\u0430 "
          "\u043f\u0440\u0430\u0432\u043e \u0434\u0430 \u043f\u0440\u043e\u0447\u0435\u0442\u0435 "
          "\u0444\u0430\u0439\u043b\u0430");
      break;
  }
  if (Kind != THeld::PutBack && Err != 0)
    text += QStringLiteral(" (") + QString::fromLocal8Bit(fp::SysErrorText(Err).c_str()) + QStringLiteral(")");
  return text;
}

void TTaskRunner::SetWaitingText(const TLook& Look) {
  const QString text = Look.Ready == 0 ? WaitingTextFor(Look.Held, Look.HeldKind, Look.HeldErr) : QString();
  if (text == FWaitingText) return;
  FWaitingText = text;
  // One line for each change of the state, with what the listing saw of the first file.
  if (!text.isEmpty())
    ErrorLog(QStringLiteral("[FileReadTimerTimer]%1 receipt file(s) wait and none can be printed: ").arg(Look.Held) +
             Look.HeldWhy);
  FObserver.AlertsChanged();
}

std::optional<TTaskRunner::TUnknownCount> TTaskRunner::CountUnknownIn(const QString& Folder, const TUnknownCount& Last,
                                                                      int64_t NowMs) {
  TUnknownCount counted;
  if (Folder.isEmpty()) return counted;
  IFileOps& ops = FileOps();
  const int fd = ops.Open(QFile::encodeName(Folder).constData(), O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  TScopeExit close([&ops, fd] { ops.Close(fd); });
  struct stat st {};
  if (ops.Fstat(fd, &st) != 0) return std::nullopt;
  const bool same = Folder == Last.Folder && st.st_dev == Last.FolderStat.st_dev &&
                    st.st_ino == Last.FolderStat.st_ino && st.st_mtim.tv_sec == Last.FolderStat.st_mtim.tv_sec &&
                    st.st_mtim.tv_nsec == Last.FolderStat.st_mtim.tv_nsec;
  if (same && NowMs - Last.CountedMs < UnknownRecountMs) return std::nullopt;
  std::vector<std::string> names;
  if (ops.ReadDir(fd, names) != 0) return std::nullopt;
  for (const std::string& name : names) {
    if (name.size() <= 4 || name.compare(name.size() - 4, 4, ".unk") != 0) continue;
    // The entry itself: a link is never followed, and only a regular file counts.
    struct stat entry {};
    if (ops.FstatAt(fd, name.c_str(), &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(entry.st_mode)) ++counted.Count;
  }
  counted.Folder = Folder;
  counted.FolderStat = st;
  counted.CountedMs = NowMs;
  return counted;
}

void TTaskRunner::CountUnknownFiles() {
  const QString folder = FSettings.SearchPath.trimmed().isEmpty() ? QString() : WithSlash(FSettings.SearchPath);
  const std::optional<TUnknownCount> counted = CountUnknownIn(folder, FUnknown, MonotonicMs());
  if (!counted) return;
  const int32_t old = FUnknown.Count;
  FUnknown = *counted;
  if (FUnknown.Count != old) FObserver.AlertsChanged();
}

TFolderFault TTaskRunner::ProbeFolder(const QString& Folder, bool Read, bool Write) {
  IFileOps& ops = FileOps();
  const std::string path = QFile::encodeName(WithSlash(Folder)).toStdString();
  auto fault = [&Folder](TFolderProblem problem, int error) { return TFolderFault{problem, Folder, error}; };
  struct stat st {};
  if (ops.Stat(path.c_str(), &st) != 0) {
    const int error = errno;
    return fault(error == ENOENT || error == ENOTDIR ? TFolderProblem::Missing : TFolderProblem::Unreadable, error);
  }
  if (!S_ISDIR(st.st_mode)) return fault(TFolderProblem::Missing, ENOTDIR);
  if (Read) {
    const int fd = ops.Open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
    if (fd < 0) return fault(TFolderProblem::Unreadable, errno);
    // The receipt folder needs room for a report before a receipt is taken from it.
    const bool room = HasReportRoom(fd);
    ops.Close(fd);
    if (!room) return fault(TFolderProblem::Unwritable, ENOSPC);
  }
  if (Write) {
    errno = 0;
    if (!uProgramInfo::CanWriteToDir(WithSlash(Folder))) return fault(TFolderProblem::Unwritable, errno);
  }
  return {};
}

TFolderFault TTaskRunner::FoldersFault(const QString& SearchPath, const QString& LogDir, bool WriteTest) {
  // No receipt folder yet: the settings window asks for one.
  if (!SearchPath.trimmed().isEmpty()) {
    if (TFolderFault f = ProbeFolder(SearchPath, true, WriteTest)) return f;
  }
  if (WriteTest) {
    for (const QString& folder : {LogDir, uProgramInfo::AppDir()})
      if (TFolderFault f = ProbeFolder(folder, false, true)) return f;
  }
  return {};
}

void TTaskRunner::SetFolderFault(const TFolderFault& Fault) {
  // The same folder with the same problem is the same fault, whatever errno said.
  if (Fault.Problem == FFolderFault.Problem && Fault.Folder == FFolderFault.Folder) return;
  const TFolderFault old = FFolderFault;
  FFolderFault = Fault;
  if (Fault) {
    QString line = QStringLiteral("[FileReadTimerTimer]Folder cannot be used, ");
    switch (Fault.Problem) {
      case TFolderProblem::Missing: line += QStringLiteral("missing: "); break;
      case TFolderProblem::Unreadable: line += QStringLiteral("cannot be read: "); break;
      default: line += QStringLiteral("cannot be written: "); break;
    }
    line += Fault.Folder;
    if (Fault.Error != 0)
      line +=
          QStringLiteral(" (") + QString::fromLocal8Bit(fp::SysErrorText(Fault.Error).c_str()) + QStringLiteral(")");
    ErrorLog(line + QStringLiteral("; printing waits until it can be used."));
  } else {
    ErrorLog(QStringLiteral("[FileReadTimerTimer]Folder can be used again: ") + old.Folder);
  }
  FObserver.AlertsChanged();
}

}  // namespace fp
