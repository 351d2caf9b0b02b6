#pragma once
// The care of the receipt folders between and around the receipt files: what one runner
// (one desk) remembers of its folders from job to job, and what it does for them without
// the printer.
//
// - Receipts left open: a failed file whose receipt may still be open on the printer, until
//   what became of it is told (uLeftOpenReceipts.h).
// - Kept reports: the report of a printed receipt that could not be written waits here (its
//   claim, or once the claim has gone its mark and answer, on disk) until the report can be
//   written (by the file timer or the next file job of the folder, before it takes a new
//   file of that name).
// - Left claims: what a run that ended while it printed left in the folder, found when a file
//   job starts or by the file timer between jobs; what becomes of each is decided by the
//   receipt's fate (uReceiptFate.h): a claim alone becomes "N.unk" with its report, a
//   printed one (its mark) gets its report once.
// - The tending: what the file timer does for a folder between file jobs.
// - Another program without shared locks: a claim of ours that vanished, or a claim that is
//   not ours found while this runner works in the folder, is told once to the logs and the
//   window; from then on a claim not ours is left to that program.
// - Another user's file under a claim name that this program may not move: left in place,
//   told once.
//
// The runner owns one care and hands it to every job it starts (TTaskRequest::Care); the
// jobs run on their own threads, so every call may come from any thread. Nothing is kept
// for the process: two runners (two desks) in one process have a care each, and a care
// knows only what its own jobs told it. Everything is kept by receipt folder (its path
// with the trailing "/").
#include <QString>

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "program/receipts/uECRFileReader.h"
#include "program/receipts/uReceiptFolder.h"
#include "program/tasks/uLeftOpenReceipts.h"
#include "program/tasks/uReceiptFate.h"

namespace fp {

namespace uFolderCare {

// What the operator is told of a file kept as unknown outcome (its report file, the main
// window): the file, that its receipt may have printed and why, and what to do.
QString UnknownOutcomeText(const QString& path, const QString& why);

// Why the receipt of a claim left by an earlier run may have printed.
QString LeftClaimWhy();

}  // namespace uFolderCare

// The report of a printed receipt that could not be written.
struct TKeptReport {
  QString Name;     // the receipt file's listed name
  QString RepName;  // the report's name
  std::string Text;
  QString LastFailure;  // the text of the last failure to write it (logged once while it stays)
  // The failure was the folder's (a full disk, a read-only or failing file system), not this
  // report's name alone: no new receipt is taken while it stays.
  bool HoldsUp = false;
  // How far its steps got (its claim removed, or found gone).
  uReceiptFate::TPrintedSteps Steps;
};

class TFolderCare {
 public:
  using TLogLine = TReceiptFolder::TLogLine;
  // A receipt file kept as unknown outcome: the path it got and why it may have printed.
  using TUnknownNotice = std::function<void(const QString& path, const QString& why)>;

  TFolderCare() = default;
  TFolderCare(const TFolderCare&) = delete;
  TFolderCare& operator=(const TFolderCare&) = delete;

  // ---- Receipts left open on the printer (by the runner's file jobs) ----
  TLeftOpenReceipts& LeftOpen() { return FLeftOpen; }

  // ---- Reports of printed receipts kept in memory ----
  // Keeps the report of a printed receipt of the folder whose report could not be written.
  void KeepReport(const QString& folder, TKeptReport report);
  // A report of the folder is kept.
  bool HasKeptReports(const QString& folder) const;
  // Writes the kept reports of `folder` (which holds its lock) and removes their claims, in
  // the order they were kept; false when one still cannot be written (logged when its
  // reason is new). A claim that another program took meanwhile is no reason to stop: the
  // receipt printed, its report is written all the same, and one line says so.
  bool WriteKeptReports(TReceiptFolder& folder, const TLogLine& log);
  // At the program's end: each kept report is tried once more; the text of one that still
  // cannot be written goes into the normal log, with the names of its receipt and its claim
  // (which the next start keeps as unknown outcome). Nothing is kept afterwards.
  void LeaveKeptReports(const TLogLine& log);

  // ---- Claims left by an earlier run ----
  // Recovers the claims left in `folder` (TReceiptFolder::RecoverLeftClaims); each one kept
  // as unknown outcome gets its report "N.rep" (with `reports` on), on disk with its folder,
  // and goes to `unknown`; a status query goes back to be answered ("N." + bonFileExt). A
  // report that cannot be written is logged; the ".unk" file stays all the same. Returns the
  // number kept as unknown outcome.
  // A claim with its own mark of a printed receipt is finished as printed instead, its report
  // delivered from the mark (and kept when it cannot be written); so is a mark whose claim had
  // gone before its report appeared. A claim whose report is kept is left alone. A claim that
  // is neither ours nor left from before this runner first recovered the folder goes to
  // NoteSharedFolder (and `shared` gets the folder the first time); once that was said, such a
  // claim is left to the other program. The report of a claim kept as unknown outcome is on
  // disk before its ".unk" is.
  int RecoverClaims(TReceiptFolder& folder, bool reports, const QString& bonFileExt, const TLogLine& log,
                    const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared = {});

  // Whether a failure to write a report (its errno) is the folder's rather than the report
  // name's: a full disk or quota, a read-only or failing file system.
  static bool FolderWideFailure(int error);
  // The claim name `claimName` of the folder holds another user's file (told once).
  bool KnownNotOurs(const QString& folder, const QString& claimName) const;
  // The claim `claimName` of the folder is a printed receipt's whose report is kept.
  bool IsKeptClaim(const QString& folder, const QString& claimName) const;

  // ---- The mark of a printed receipt ----
  // Before the receipt `name` is claimed: the mark and answer left of an earlier receipt of
  // that name (delivered) go (their removal is on disk with the claim).
  static void ClearPrintedMark(TReceiptFolder& folder, const QString& name);
  // A printed receipt's report found on disk (its mark) cannot be written now: it waits in
  // the care like any kept one, with a line in both logs.
  void KeepUndelivered(TReceiptFolder& folder, const uReceiptFate::TMark& mark, const std::exception& e,
                       const TLogLine& log);

  // ---- Claims of this runner's jobs ----
  // A job of the runner claimed `claimName` / finished it (printed, failed or kept).
  void NoteClaim(const QString& folder, const QString& claimName);
  void DropClaim(const QString& folder, const QString& claimName);
  // Another program prints from the folder without shared locks (a claim of ours vanished,
  // or a live claim not ours was found): `what` goes into both logs; true the first time for
  // the folder (the window is told then, once).
  bool NoteSharedFolder(const QString& folder, const QString& what, const TLogLine& log);
  // What the window is told of it.
  static QString SharedFolderText(const QString& folder);
  // What the window is told of a printed receipt whose report cannot be written while the
  // others print on (`file`: its receipt file, `why`: the system's reason).
  static QString ReportKeptText(const QString& file, const QString& why);

  // ---- The tending ----
  // What the file timer does for the receipt folder between file jobs, without the printer
  // (the file job does the same before it takes a file). Holding the folder's lock, it
  // writes the folder's kept reports; once none is kept, it recovers the left claims
  // (RecoverClaims). While another program's file job holds the lock (its claims are its
  // own) nothing is done and nothing logged. Never raises: a failure is logged when its
  // text is new for the folder.
  // `shared` (when given) gets the folder the first time another program is found printing
  // from it without shared locks.
  void Tend(const QString& folder, bool reports, const QString& bonFileExt, const TLogLine& log,
            const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared = {});

 private:
  bool WriteKeptReportsLocked(TReceiptFolder& folder, const TLogLine& log);
  // Another user's file under a claim name: told once while it stays.
  void NoteNotOurs(const QString& folder, const QString& claimName, const QString& line, const TLogLine& log);

  struct TFolderState {
    bool Recovered = false;         // this runner recovered the folder's left claims once
    std::set<QString> OwnClaims;    // claims its jobs made and did not finish
    bool ToldShared = false;        // the window was told of another program
    std::set<QString> ToldNotOurs;  // other users' files under claim names, told once
  };
  mutable std::mutex FStateLock;
  std::map<QString, TFolderState> FStates;

  TLeftOpenReceipts FLeftOpen;
  // Held while kept reports are written, so that the timer and a job never write one twice.
  mutable std::mutex FKeptLock;
  std::map<QString, std::vector<TKeptReport>> FKept;
  std::mutex FTendLock;
  std::map<QString, QString> FTendFailures;  // the last failure of the tending, by folder
};

}  // namespace fp
