#pragma once
// The task runner of the driver program. Every piece of printer work is a task: one job
// run by a fresh worker thread, at most one at a time. The runner holds what the tasks
// decide, with no widget in it:
// - the busy flag, the running task's kind and serial number, and its counts of
//   processed files and errors (kept after the task's end until the next one starts);
// - the request each task kind is started with and the settings every worker gets;
// - the waits for short tasks (the connectivity check and the two settings tests);
// - the workers whose job has ended but whose thread has not yet;
// - the care of the receipt folders (uFolderCare.h), handed to every job;
// - the file timer's decisions: a periodic printer check when its interval has passed,
//   else a file task when receipt files wait, nothing while a folder cannot be used;
// - the folder fault the timer found and the printer's offline state.
//
// The main window subscribes through ITaskRunnerObserver: it shows what the runner
// reports and answers the two questions a task start may ask the operator (a report
// period, an amount). Everything runs on the main thread, where the worker's events
// arrive; only OnDepartmentsRead comes from the worker thread, and the runner binds
// nothing to it. What touches the receipt folder (a share, maybe slow) runs on threads of
// its own: the file timer's look, the start's clean-up, and the waits of RunAside (the
// start's look at the folder, the write test before a task), during which the main
// thread's events run.
#include <QDateTime>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "program/tasks/uLastingFailure.h"
#include "program/tasks/uOperatorWindows.h"
#include "program/tasks/uPRNFileThread.h"
#include "program/app/uSettingsFile.h"
#include "program/tasks/uTaskRequest.h"
#include "program/receipts/uFolderWatch.h"

namespace fp {

// ---- The worker seam ----

// A task's worker is created from a TTaskRequest (uTaskRequest.h): the job and its
// arguments.

// The settings every worker gets before it starts.
struct TTaskSettings {
  int32_t ComPort = 1;
  int32_t BaudRate = 115200;
  bool RepFilePrint = true;
  bool RepDetailPrint = true;
  QString LogDir;
  uint8_t CharEncoding = 0;
  QString DeviceSerialNom;  // trimmed
  bool AutoSerachDevice = false;
  QString BonFolder;                            // the receipt folder of the settings (status answers)
  int ReadyAgeMs = uPRNFileThread::ReadyAgeMs;  // how long a receipt file must stay unchanged
  // How the job reads receipt files, as the settings were when the task started.
  std::vector<TPayTypePair> PayTypePairs;
  QString CashierPas;
  bool UsePluAsDepartNo = false;
  QString BonFileExt = QStringLiteral("bon");
};

// The worker's nine events (all but DepartmentsRead on the main thread).
struct TTaskEvents {
  std::function<void()> TaskFinished;
  // A failure of that kind, with what the printer itself reported behind it (empty when
  // it was the link's or none; TECRFileThread::PrinterState).
  std::function<void(TTaskErrorKind, const QString& PrinterState)> Error;
  std::function<void()> PrinterOffline;
  std::function<void()> PrinterOnline;
  std::function<void(const QString&)> FileStarted;
  std::function<void()> FileProcessed;
  std::function<void(const TPRNInfo&)> PrinterInfo;
  std::function<void(const TDepartmentRow&)> DepartmentReceived;
  std::function<void()> DepartmentsRead;
  // A receipt file kept as unknown outcome: its new path and why it may have printed.
  std::function<void(const QString&, const QString&)> FileUnknown;
  // A later opening settled the receipt of a file kept as unknown outcome: the file's path
  // and what became of it, in the operator's words.
  std::function<void(const QString&, const QString&)> UnknownSettled;
  // What the operator is to be told of the receipt folder (TECRFileThread::OnFolderNotice).
  std::function<void(const QString&)> FolderNotice;
};

// One task's worker thread, created suspended. Destroying it detaches its events and
// waits until the thread has ended.
class ITaskThread {
 public:
  virtual ~ITaskThread() = default;
  virtual void Configure(const TTaskSettings& Settings) = 0;
  virtual void SetEvents(TTaskEvents Events) = 0;
  virtual void Resume() = 0;
  // Asks the worker to stop; returns at once.
  virtual void Terminate() = 0;
  // No event reaches the runner from now on.
  virtual void DetachEvents() = 0;
  // The thread body has ended.
  virtual bool Finished() const = 0;
  // The text of the failure that ended the job (read in its events; empty when none).
  virtual QString ErrorMessage() const { return QString(); }
  // Its reason in the operator's words, when the job has one (empty for a failure whose
  // only text is the log's).
  virtual QString OperatorReason() const { return QString(); }
};

using TTaskThreadFactory = std::function<std::unique_ptr<ITaskThread>(const TTaskRequest&)>;

// ---- Folders ----

// A folder the file timer cannot use, and why.
enum class TFolderProblem { None, Missing, Unreadable, Unwritable };
struct TFolderFault {
  TFolderProblem Problem = TFolderProblem::None;
  QString Folder;  // as stored in the settings (or the log or program folder)
  int Error = 0;   // errno of the call that failed, 0 when unknown
  explicit operator bool() const { return Problem != TFolderProblem::None; }
};

// Who starts a task: the operator (a refusal is shown) or the file timer (silent; a folder
// that cannot be written becomes the folder fault).
enum class TTaskStarter { Operator, Timer };
// The report of a tkXZReport task.
enum class TDailyReport { Z, X };

namespace uTaskRunner {

// The amount of a cash movement as the operator typed it: a number in the C locale without
// group separators, blanks around it allowed, that is finite and above 0; nullopt
// otherwise.
std::optional<double> ParseCashAmount(const QString& Text);

// What a task start asked the operator; a kind reads only its own.
struct TStartAnswers {
  TDailyReport Report = TDailyReport::Z;  // tkXZReport
  TReportPeriod Period{};                 // tkReportByBlock, tkReportByDates
  double Amount = 0;                      // tkSumIn, tkSumOut: the amount typed (above 0)
};

// The request a task of that kind starts with, from the settings, the department list and
// the answers; nullopt for a kind no task runs. A report period by dates makes a
// tkReportByDates request, one by blocks a tkReportByBlock request, whichever of the two
// was asked; cash in and out are both tkSumIn requests, cash out with a negative amount.
std::optional<TTaskRequest> BuildTaskRequest(TTaskKind Kind, const TStartAnswers& Answers,
                                             const TMainSettings& Settings, const TDepartments& Departments);

// The hourglass shows while a task of that kind starts and runs.
bool TaskShowsHourglass(TTaskKind Kind);

// The whole seconds between two moments, truncated; an unknown moment counts as the zero
// date, so it is always long ago.
int64_t WholeSecondsBetween(const QDateTime& A, const QDateTime& B);

// The threads of the process at the receipt folders (the start-up clean-up, the file timer's
// look) that have not ended yet: a runner that went does not wait for its own.
int FolderThreads();

}  // namespace uTaskRunner

// ---- What the runner reports and asks ----

// The messages a task start or end shows the operator.
enum class TRunnerNotice {
  ActiveTask,    // a command while a task runs (error)
  CantWrite,     // a folder fails the write test (error; the window comes to the front)
  ErrorMessage,  // the generic error message (error)
  InvalidValue,  // an amount that is not a positive number (warning)
  FinishedOK,    // a task asked to report success ended without errors (information)
};

class ITaskRunnerObserver {
 public:
  virtual ~ITaskRunnerObserver() = default;

  // ---- Questions of a task start ----
  // The report-period window; false when it was closed without OK.
  virtual bool SelectPeriod(TReportPeriod& Period) = 0;
  // The amount of a cash movement, asked with Prompt; Text holds "0" and gets the typed
  // text. False on Cancel.
  virtual bool InputAmount(const QString& Prompt, QString& Text) = 0;

  // ---- Messages and the mouse cursor ----
  // A modal message; the runner goes on when it is closed.
  virtual void ShowNotice(TRunnerNotice Notice, const QString& Text) = 0;
  // The hourglass while a task that wants it runs or a wait waits.
  virtual void SetHourglass(bool On) = 0;

  // ---- The task's course ----
  // The busy bar: on before the worker starts, off when it failed to start or ended.
  virtual void SetBusy(bool On) = 0;
  // The worker runs.
  virtual void TaskStarted(TTaskKind Kind) = 0;
  // The worker's last event, with the task's counts.
  virtual void TaskEnded(TTaskKind Kind, int32_t Processed, int32_t Errors) = 0;
  // The runner is idle again after TaskEnded (QuitPending tells whether a close waits).
  virtual void TaskIdle() = 0;
  // The worker reported an error; Errors is the task's count with it, PrinterState what
  // the printer itself reported behind a printer error (empty for the link's failure and
  // for a file error).
  virtual void TaskError(TTaskKind Kind, TTaskErrorKind Error, int32_t Errors, const QString& PrinterState) = 0;
  virtual void FileStarted(const QString& Path) = 0;
  virtual void FileProcessed(int32_t Processed, int32_t Errors) = 0;
  // A receipt file was kept as unknown outcome (Path: its new name): its receipt may have
  // printed for the reason Why. Comes before the file's TaskError.
  virtual void FileOutcomeUnknown(const QString& Path, const QString& Why) {
    (void)Path;
    (void)Why;
  }
  // A later opening settled the receipt of the unknown-outcome file Path; Text says what
  // became of it and whether the file may be sent again.
  virtual void FileOutcomeSettled(const QString& Path, const QString& Text) {
    (void)Path;
    (void)Text;
  }
  // What the operator is to be told of the receipt folder, in the operator's words: a printed
  // receipt's report that cannot be written while the others print on, another program that
  // prints from the folder without shared locks. Comes once per change of that state.
  virtual void FolderNotice(const QString& Text) { (void)Text; }
  virtual void PrinterInfo(const TPRNInfo& Info) = 0;
  // The folder fault, the printer's offline state or state, or the number of
  // unknown-outcome files in the receipt folder changed.
  virtual void AlertsChanged() = 0;

  // ---- The file timer ----
  // A receipt file waits that will be ready in Ms milliseconds (if it stays unchanged):
  // the file timer's tick is wanted once more at that moment, before the timer's next one.
  virtual void TickAgainIn(int Ms) = 0;
};

// What the runner needs of the program around it.
struct TTaskRunnerServices {
  // Local time, for what is meant as a local time. No elapsed time is measured by it: the
  // timer's decisions, the waits and the age of receipt files go by MonotonicMs.
  std::function<QDateTime()> Now;
  TTaskThreadFactory CreateTask;
  // A line for the normal log and one for the exception log.
  std::function<void(const QString&)> Log;
  std::function<void(const QString&)> ErrorLog;
  // How long a receipt file must have stayed unchanged, by MonotonicMs, before it is
  // printed (the runner's own listing and every worker's).
  int ReadyAgeMs = uPRNFileThread::ReadyAgeMs;
  // Milliseconds of a clock that never jumps (the system's monotonic clock when empty):
  // the waits for tasks, the printer check interval, the quiet time of receipt files and
  // the retry of refused ones are timed by it (the folder watch handed to every worker
  // keeps it), so a change of the PC clock (daylight-saving time, a time server, the
  // operator) neither ends nor stretches them.
  std::function<int64_t()> MonotonicMs;
  // The file timer's look at the folders (the probes, the tending, the listing, the write
  // test before a task, the count of unknown-outcome files) runs on a thread of its own, and
  // what it found is taken on the main thread once it is done: a slow share never holds the
  // window. With LookInPlace it runs inside the tick (tests that want a tick's effects at once).
  bool LookInPlace = false;
};

// ---- The runner ----

// What a thread at the folders (the start-up clean-up, the file timer's look) shares with
// its runner.
struct TThreadLink;

class TTaskRunner {
 public:
  static constexpr int WaitLimitSec = 120;

  // Settings: the program's settings, read for every task (the settings tests change
  // them for their own task and restore them).
  TTaskRunner(TTaskRunnerServices Services, TMainSettings& Settings, ITaskRunnerObserver& Observer);
  ~TTaskRunner();
  TTaskRunner(const TTaskRunner&) = delete;
  TTaskRunner& operator=(const TTaskRunner&) = delete;

  // The log folder, handed to every worker and write-tested before every task.
  void SetLogDir(const QString& Folder) { FLogDir = Folder; }
  const QString& LogDir() const { return FLogDir; }

  // ---- Starting tasks ----
  // Starts a task; false when none was started: a task runs (ActiveTask, or silently from
  // the timer), a folder is not writable (CantWrite, or from the timer the folder fault),
  // the operator cancelled or typed an invalid amount, or the worker failed to start. The
  // runner is busy from the start of the folders' write test, which runs on a thread of its
  // own while the main thread's events run (CheckMyDirWritable); a start from the timer
  // whose look has just tested the folders needs none.
  // Report: the report of tkXZReport; other kinds ignore it.
  bool StartTask(TTaskKind Kind, TDailyReport Report = TDailyReport::Z, TTaskStarter Starter = TTaskStarter::Operator);
  bool StartTask(TTaskKind Kind, TTaskStarter Starter) { return StartTask(Kind, TDailyReport::Z, Starter); }
  static QString TaskCaption(TTaskKind Kind);
  // A task runs (no message).
  bool TaskActive() const { return FTaskActive; }
  // For a command of the operator: true when a task runs or starts, or a wait at the
  // folders runs (RunAside), after showing ActiveTask.
  bool WarnIfTaskActive();
  // The receipt, log and program folders can be written; Show: the failure is shown. The
  // test runs on a thread of its own (RunAside): the receipt folder may be a slow share.
  bool CheckMyDirWritable(bool Show);
  // The start's test of the folders the program itself needs (the settings and the logs
  // live there): the log folder, then the program folder; the last that cannot be written,
  // none when both can. Both are the program's own local folders: tested on the calling
  // thread.
  TFolderFault ProgramFolderFault() const;
  // The start's look at the receipt folder, on a thread of its own (RunAside): one that is
  // missing or cannot be read or written is the folder fault the file timer shows (and ends
  // once the folder can be used); a folder that can be used is tended at once (the reports
  // kept in memory written, the claims left by an earlier run recovered: TFolderCare::Tend).
  // Its lines and notices reach the logs and the observer once it is done, in order.
  void CheckReceiptFolder();
  // Runs Work on a thread of its own and returns once it has ended, running the main
  // thread's events meanwhile: the window answers while Work waits on a slow share. Work
  // touches nothing of the runner or the window (it may outlive both): it works with copies
  // and leaves what it found in an object it shares with the caller. What Work throws is
  // thrown here. False when the wait was given up and the thread left to end by itself (the
  // runner let its threads go, or the application is ending): what Work found is then not
  // to be read. While a wait runs, a task start finds the runner busy.
  bool RunAside(std::function<void()> Work);
  // The start's clean-up of old files of the receipt folder (DeleteOldFiles), on a thread
  // of its own: a share with thousands of files holds neither the window nor the first
  // receipt up (it takes no lock of the folder). Its lines reach the logs on the main
  // thread. Nothing is started while an earlier clean-up runs. The program's end does not
  // wait for it (a share whose server is gone can stall one look at a file for minutes):
  // the thread is left to end by itself and touches nothing of the runner any more.
  void CleanUpOldFiles(const QString& Folder, const QStringList& Masks);
  // The clean-up runs.
  bool CleanUpRunning() const { return FCleanUpRunning.load(); }
  // Asks the running worker to stop (it ends as it decides).
  void StopCurrentTask();
  // The program is to end once the running task has: the worker is asked to stop, and
  // no success message is shown at its end.
  void RequestQuit();
  bool QuitPending() const { return FQuitPending; }
  // The program must end without its event loop (the display went away): the running
  // worker is asked to stop as by RequestQuit (a file job finishes the receipt in print
  // and its report), its events are cut off, since nobody can see them and no loop would
  // deliver them, and the call returns once the worker's thread has ended. The runner is
  // idle then; no event arrives afterwards.
  void FinishWithoutEventLoop();
  // Detaches every worker and waits for its thread, and tells the clean-up and the file
  // timer's look to stop without waiting for them (what they find is dropped); no event
  // arrives afterwards.
  void ReleaseWorkers();
  // At the program's end, once no task runs: the reports of printed receipts kept in
  // memory are tried once more, and the text of one that still cannot be written goes
  // into the log (TFolderCare::LeaveKeptReports).
  void LeaveKeptReports();

  // ---- Waits ----
  // A connect-only task with the current settings, waited for up to WaitLimitSec when
  // the check interval is not 0; true when it ended without error (at once when 0).
  bool CheckConnectivity();
  // A connect-only task on that port, without the search by serial number, silent and
  // waited for; true on success. Ports the library cannot hold are refused.
  bool TestComPort(int32_t Port);
  // A printer-information task searching for that serial number, silent and waited
  // for; true on success.
  bool SearchDeviceBySerial(const QString& Serial);

  // ---- The file timer ----
  // One tick: nothing while a tick is still inside its task start; one that comes while its
  // look at the folders still runs is made once the look is done. What touches the folders (the probes, the tending,
  // the listing, the write test before a task, the count of unknown-outcome files) runs on the look's thread
  // (LookInPlace: in the tick), and what follows is decided on the main thread once it is
  // done: while a task runs, only
  // a look at the receipt folder, so that a file that came starts its quiet time, and a
  // tick is asked for (TickAgainIn) when the task ends or the file will be ready, whichever
  // is later. Else the folder fault is updated; without one, the receipt folder is tended
  // (the reports kept in memory written, the claims left by an earlier run recovered:
  // TFolderCare::Tend), then a printer check when the interval has passed (the folder is
  // looked at as while a task runs), else a file task when receipt files are ready; when
  // files wait that are not ready yet, the observer is asked for another tick when the
  // first will be (TickAgainIn; after the file task, when one was started); when no
  // file waits and a file job printed since the last check, a printer check (with checks
  // on), so that the device data shown are the printer's own; the window's line about
  // receipts that wait while none can be printed (WaitingText) follows the listing. Raises
  // what the receipt listing raises (from the look's thread: logs it).
  void FileTimerTick();
  // A look of the file timer runs on its thread.
  bool Looking() const { return FLookRunning; }
  // What the operator is to be told of receipt files that wait while none can be taken (a
  // claim refused, a file that cannot be read or keeps changing): how many wait and why the
  // first does, in the operator's words (the log has the details); empty while none is held
  // back or some can be taken.
  const QString& WaitingText() const { return FWaitingText; }
  static QString WaitingTextFor(int Held, TReadyFiles::THeld Kind, int Err);
  // When the timer last started a printer check, by MonotonicMs (none: never).
  const std::optional<int64_t>& LastCheckMs() const { return FLastCheckMs; }
  void SetLastCheckMs(std::optional<int64_t> Ms) { FLastCheckMs = Ms; }
  // What the timer last found wrong with the folders (none while they can be used).
  const TFolderFault& FolderFault() const { return FFolderFault; }
  // The last printer event of a task that was not a settings test said offline.
  bool IsPrinterOffline() const { return FPrinterOffline; }
  // Why, as the worker told it the operator (empty when it did not say).
  const QString& PrinterOfflineText() const { return FPrinterOfflineText; }
  // What the printer itself reported with the last printer error of a task that was not a
  // settings test (no paper, an open cover...); empty when that error was the link's, and
  // once the printer is online again.
  const QString& PrinterState() const { return FPrinterState; }

  // ---- Unknown-outcome files ----
  // The regular files named "*.unk" in the receipt folder at the last count (0 before the
  // first and without a receipt folder).
  int32_t UnknownFileCount() const { return FUnknown.Count; }
  // Counts them again when the folder changed since the last count, or the last count is
  // UnknownRecountMs old (a file system with coarse stamps may hide a change); otherwise
  // one look at the folder's own status is all. Names are looked at in the open folder,
  // links not followed; a folder that cannot be listed keeps the count. AlertsChanged when
  // the number changed.
  void CountUnknownFiles();
  static constexpr int UnknownRecountMs = 10000;
  // The count of the "*.unk" files of `Folder` (an open folder's regular entries, links not
  // followed), or nullopt when the last count `Last` still holds (the folder's status is
  // that of `Last` and it is younger than UnknownRecountMs) or the folder cannot be listed.
  struct TUnknownCount {
    QString Folder;
    struct stat FolderStat {};
    int64_t CountedMs = 0;
    int32_t Count = 0;
  };
  static std::optional<TUnknownCount> CountUnknownIn(const QString& Folder, const TUnknownCount& Last, int64_t NowMs);
  // Looks at a folder: it exists and is a folder, it can be listed and has room for a
  // report file (Read: the receipt folder; too little room is Unwritable with ENOSPC), a
  // file can be created in it (Write).
  static TFolderFault ProbeFolder(const QString& Folder, bool Read, bool Write);

  // ---- Worker events (bound to the running task's worker) ----
  void TaskFinished();
  void ThreadError(TTaskErrorKind Kind, const QString& PrinterState = QString());
  void PrinterOffline(const QString& Why = QString());
  void PrinterOnline();
  void FileStarted(const QString& Path);
  void FileProcessed();
  void DepartmentReceived(const TDepartmentRow& Row);

  // ---- The task's state ----
  TTaskKind CurrentTaskKind() const { return FCurrentTaskKind; }
  // Counts of the running (or last) task.
  int32_t ProcessedCount() const { return FProcessedCount; }
  int32_t ErrorCount() const { return FErrorCount; }
  // The running task ends with FinishedOK when it has no errors.
  bool ShowSuccess() const { return FShowSuccess; }
  void SetShowSuccess(bool On) { FShowSuccess = On; }
  // A settings test runs: printer events do not change the offline state.
  bool Silent() const { return FSilent; }
  // The department list that the read task fills and the write task takes a copy of.
  TDepartments& Departments() { return FDepartments; }
  // The tasks started so far and the one last finished.
  uint64_t TaskSerial() const { return FTaskSerial; }
  uint64_t FinishedSerial() const { return FFinishedSerial; }
  // Workers kept until their thread has ended (the running one not counted).
  size_t RetiredCount() const { return FRetired.size(); }
  // The folder watch the runner lists with and hands to every worker with its request.
  const std::shared_ptr<TFolderWatch>& FolderWatch() const { return FWatch; }
  // What holds back the exception-log lines of a lasting failure, handed to every worker.
  const std::shared_ptr<TLastingFailure>& LastingFailure() const { return FFailures; }
  // At the program's end: a failure that still lasts gets its line in the exception log.
  void LeaveLastingFailure();
  // The runner's care of the receipt folders (uFolderCare.h): its tending and every job it
  // starts (with the request) share it; no other runner does.
  const std::shared_ptr<TFolderCare>& FolderCare() const { return FCare; }

 private:
  bool StartTaskThread(const TTaskRequest& Request);
  void SetHourglass(bool On) { FObserver.SetHourglass(On); }
  int64_t MonotonicMs() const { return FServices.MonotonicMs(); }
  bool WaitForTask(uint64_t Serial, int64_t StartedMs, int StepMs, int LimitSec);
  bool OwnTaskSucceeded(uint64_t Serial) const;
  // A settings test: a silent task waited for in 5 ms steps; true when it started and
  // ended without error. HourglassFirst: the hourglass comes before the start.
  bool RunSettingsTest(TTaskKind Kind, bool HourglassFirst);
  void RetireCurrentThread();
  void PurgeRetiredThreads();
  // The folders as the file timer needs them: the receipt folder exists and can be
  // listed; with WriteTest, files can be created in it and in the log and program folders.
  static TFolderFault FoldersFault(const QString& SearchPath, const QString& LogDir, bool WriteTest);
  // The file timer's tick is wanted again in Ms milliseconds: asked for at once when no
  // task runs, else when the running task ends (at once when the moment has passed by then).
  void WantTickIn(qint64 Ms);
  // A tick wanted while a task ran or started is asked for now (at once when its moment has
  // passed).
  void TickIfWanted();
  // Takes a new finding of the file timer: one log line when a fault starts or changes,
  // one when it ends.
  void SetFolderFault(const TFolderFault& Fault);
  // What the tending of a receipt folder tells (its log lines, each claim kept as unknown
  // outcome for FileOutcomeUnknown, the folder's notices), collected on the thread that
  // tends and told on the main thread in order.
  using TRunnerEvents = std::vector<std::function<void(TTaskRunner&)>>;
  // Between tasks, without the printer: writes the receipt folder's reports kept in memory
  // and recovers its left claims (TFolderCare::Tend), collecting what it tells in Events.
  static void TendInto(TFolderCare& Care, const QString& Folder, bool RepFilePrint, const QString& BonFileExt,
                       TRunnerEvents& Events);
  // What one look of the file timer found, away from the main thread, and what the main
  // thread then does with it.
  struct TLook {
    bool Busy = false;        // a task ran: only the listing
    bool FaultShown = false;  // the write test runs to see the fault end
    bool CheckDue = false;    // the tick is to start a printer check
    bool StaleCheck = false;  // without waiting files, the tick is to read the printer's data again
    QString Folder;           // the receipt folder with its "/" (empty: none)
    QString SearchPath;       // as the settings have it
    QString LogDir;
    QString BonFileExt;
    bool RepFilePrint = true;
    int ReadyAgeMs = 0;
    TUnknownCount Unknown;
    // Found:
    TFolderFault Fault;
    bool FoldersTested = false;  // the write test of all three folders passed
    int32_t Ready = 0;
    qint64 WaitMs = -1;
    int Waiting = 0;
    int Held = 0;
    QString HeldWhy;
    TReadyFiles::THeld HeldKind = TReadyFiles::THeld::None;
    int HeldErr = 0;
    std::optional<TUnknownCount> Counted;
    TRunnerEvents Events;      // the tending's lines and notices, in order
    std::exception_ptr Error;  // what the listing raised
  };
  // What the look's thread works with: its own shares of the runner's objects, never the
  // runner itself. Stop (none in the tick): the runner let the thread go, the rest of the
  // look is skipped.
  struct TLookTools {
    std::shared_ptr<TFolderCare> Care;
    std::shared_ptr<TFolderWatch> Watch;
    std::function<int64_t()> MonotonicMs;
    const std::atomic<bool>* Stop = nullptr;
  };
  static void RunLook(const TLookTools& Tools, TLook& Look);
  void TakeLook(TLook Look);
  void SetWaitingText(const TLook& Look);
  void Log(const QString& Line) const;
  void ErrorLog(const QString& Line) const;
  // A line of the folder care, the clean-up or the recovery for the normal log or the
  // exception log. Such a line meant for both comes twice (exception log, then normal log);
  // the exception log's writer writes the normal log too, so the second is dropped.
  void FolderLog(const QString& Line, bool ExceptionLog);
  QString FLastFolderErrorLine;

  TTaskRunnerServices FServices;
  // Decides when a receipt file is taken: the runner's own listing and every worker's
  // (made with the runner's monotonic clock).
  std::shared_ptr<TFolderWatch> FWatch;
  std::shared_ptr<TLastingFailure> FFailures;
  // What the runner's jobs remember of the receipt folders, and its tending of them.
  std::shared_ptr<TFolderCare> FCare;
  TMainSettings& FSettings;
  ITaskRunnerObserver& FObserver;
  QString FLogDir;

  bool FTaskActive = false;
  TTaskKind FCurrentTaskKind = tkNone;
  std::unique_ptr<ITaskThread> FCurrentThread;
  std::vector<std::unique_ptr<ITaskThread>> FRetired;
  QTimer FPurgeTimer;
  uint64_t FTaskSerial = 0;
  uint64_t FFinishedSerial = 0;
  int32_t FFinishedErrorCount = 0;
  int32_t FProcessedCount = 0;
  int32_t FErrorCount = 0;
  bool FShowSuccess = false;
  bool FSilent = false;
  bool FQuitPending = false;
  TDepartments FDepartments;

  std::optional<int64_t> FLastCheckMs;
  bool FInFileTimer = false;
  // When a tick is wanted, by MonotonicMs, once the running task has ended.
  std::optional<int64_t> FTickWantedAtMs;
  TFolderFault FFolderFault;
  QString FDirFolder;      // the last folder that failed the write test
  TFolderFault FDirFault;  // why, as the file timer shows it (none when it could not tell)
  bool FPrinterOffline = false;
  QString FPrinterOfflineText;
  QString FPrinterState;
  // The count of unknown-outcome files, and the folder and its status at that count.
  TUnknownCount FUnknown;
  // A file job printed since the printer's data were last read.
  bool FPrinterDataStale = false;
  // The start's clean-up of old files: what its thread shares with the runner (the thread
  // keeps it alive), and whether it runs.
  std::shared_ptr<TThreadLink> FCleanUp;
  // The file timer's look on its thread, shared as the clean-up's is; a tick that comes
  // while it runs asks for another.
  std::shared_ptr<TThreadLink> FLook;
  bool FLookRunning = false;
  bool FTickAgain = false;      // a tick came while the look ran
  bool FFoldersTested = false;  // inside TakeLook: a timer's task start needs no write test
  // The waits of RunAside that run (innermost last): what their threads share with the
  // runner, and the wait itself.
  struct TAsideWait;
  std::vector<std::shared_ptr<TAsideWait>> FAsides;
  QString FWaitingText;
  std::atomic<bool> FCleanUpRunning{false};
};

}  // namespace fp
