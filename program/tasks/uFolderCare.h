#pragma once
// The care of the receipt folders between and around the receipt files: what one runner
// (one desk) remembers of its folders from job to job, and when it tends them without the
// printer. What becomes of a receipt, and every step on disk that makes it so, is the
// receipt's fate (uReceiptFate.h); the care answers it from its memory.
//
// - Receipts left open: a failed file whose receipt may still be open on the printer, until
//   what became of it is told (uLeftOpenReceipts.h).
// - Kept reports: the report of a printed receipt that could not be written waits here (its
//   claim, or once the claim has gone its mark and answer, on disk) until the report can be
//   written (by the file timer or the next file job of the folder, before it takes a new
//   file of that name). So does a failed receipt's, or a left claim's unknown-outcome report:
//   its claim stays as it is until the report is on disk, and only then becomes "N.err" or
//   "N.unk" (uReceiptFate.h).
// - Left claims: what a run that ended while it printed left in the folder, found when a file
//   job starts or by the file timer between jobs; what becomes of each is decided and done by
//   the receipt's fate (uReceiptFate::Recover), which asks this care what the runner knows.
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

class TFolderCare {
 public:
  using TLogLine = TReceiptFolder::TLogLine;
  // A receipt file kept as unknown outcome: the path it got and why it may have printed.
  using TUnknownNotice = uReceiptFate::TUnknownNotice;

  TFolderCare() = default;
  TFolderCare(const TFolderCare&) = delete;
  TFolderCare& operator=(const TFolderCare&) = delete;

  // ---- Receipts left open on the printer (by the runner's file jobs) ----
  TLeftOpenReceipts& LeftOpen() { return FLeftOpen; }

  // ---- Reports kept in memory (printed, failed, left claims) ----
  // Keeps the report of a receipt of the folder whose report could not be written.
  void KeepReport(const QString& folder, TKeptReport report);
  // A report of the folder is kept.
  bool HasKeptReports(const QString& folder) const;
  // A report of the folder is kept for a failure of the folder's (HoldsUp): no new file is
  // taken while it stays.
  bool HoldsUp(const QString& folder) const;
  // Writes the kept reports of `folder` (which holds its lock), in the order they were kept,
  // each with its next step (uReceiptFate::TryKept): a printed receipt's claim is removed, a
  // failed one's becomes "N.err" or "N.unk" (told to `unknown`). False when one still cannot
  // be written and holds up the folder, or when one of them does not.
  bool WriteKeptReports(TReceiptFolder& folder, const TLogLine& log, const TUnknownNotice& unknown = {});
  // At the program's end: each kept report is tried once more; the text of one that still
  // cannot be written goes into the normal log, with the names of its receipt and its claim
  // (which the next start keeps as unknown outcome, or delivers from its mark). Nothing is
  // kept afterwards.
  void LeaveKeptReports(const TLogLine& log);
  // The receipt that the failed file `file` of the folder left open on the printer was
  // settled while its report waits here: `lines` (what became of it) go into that report.
  // False when no failed receipt of that file waits.
  bool AddToKeptReport(const QString& folder, const QString& file, const std::string& lines);

  // ---- Claims left by an earlier run ----
  // Recovers the claims left in `folder` by their fate (uReceiptFate::Recover), with what
  // this runner knows of the folder: its own claims, the kept reports, what it was told
  // once, the receipts left open. Returns the number kept as unknown outcome. `shared` gets
  // the folder the first time another program is found printing from it without shared
  // locks; `notice` what the window is told of a left claim whose report cannot be written.
  int RecoverClaims(TReceiptFolder& folder, bool reports, const QString& bonFileExt, const TLogLine& log,
                    const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared = {},
                    const std::function<void(const QString& text)>& notice = {});

  // Whether a failure to write a report (its errno) is the folder's rather than the report
  // name's (uReceiptFate::FolderWideFailure).
  static bool FolderWideFailure(int error) { return uReceiptFate::FolderWideFailure(error); }
  // The claim name `claimName` of the folder holds another user's file (told once).
  bool KnownNotOurs(const QString& folder, const QString& claimName) const;
  // The claim `claimName` of the folder is a receipt's whose report is kept.
  bool IsKeptClaim(const QString& folder, const QString& claimName) const;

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

  // ---- The tending ----
  // What the file timer does for the receipt folder between file jobs, without the printer
  // (the file job does the same before it takes a file). Holding the folder's lock, it
  // writes the folder's kept reports; once none is kept, it recovers the left claims
  // (RecoverClaims). While another program's file job holds the lock (its claims are its
  // own) nothing is done and nothing logged. Never raises: a failure is logged when its
  // text is new for the folder.
  // `shared` (when given) gets the folder the first time another program is found printing
  // from it without shared locks.
  // `notice` (when given) gets what the window is told of a left claim whose report cannot be
  // written.
  void Tend(const QString& folder, bool reports, const QString& bonFileExt, const TLogLine& log,
            const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared = {},
            const std::function<void(const QString& text)>& notice = {});

 private:
  // What the recovery of one folder asks of this care (uReceiptFate::IFolderMemory).
  class TMemory;
  bool WriteKeptReportsLocked(TReceiptFolder& folder, const TLogLine& log, const TUnknownNotice& unknown);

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
