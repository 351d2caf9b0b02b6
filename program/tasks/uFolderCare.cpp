#include "program/tasks/uFolderCare.h"

#include <QStringList>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <exception>
#include <set>

#include "program/app/PathNamesQt.h"
#include "program/app/uConst.h"
#include "program/app/uStrRes.h"
#include "program/tasks/uReceiptFate.h"

#include <QFile>

namespace fp {

namespace {

// The text of a failure of the folder's steps: the receipt folder's as it is, any other
// (the system's) in code page 1251.
QString CareFailureText(const std::exception& e) {
  if (auto* folder = dynamic_cast<const EReceiptFolderError*>(&e)) return folder->Message;
  return uConst::FromCp1251(e.what());
}

void LogBoth(const TFolderCare::TLogLine& log, const QString& line) {
  log(line, true);
  log(line, false);
}

int FailureErrno(const std::exception& e) {
  auto* folder = dynamic_cast<const EReceiptFolderError*>(&e);
  return folder ? folder->Error : 0;
}

}  // namespace

QString uFolderCare::UnknownOutcomeText(const QString& path, const QString& why) {
  return QStringLiteral("Outcome unknown: the receipt of \"") + path + QStringLiteral("\" may have printed (") + why +
         QStringLiteral("). Check the printer's journal before sending it again.");
}

QString uFolderCare::LeftClaimWhy() {
  return QStringLiteral("the program ended while it printed: it was stopped or the machine lost power");
}

// ---- Kept reports ----

void TFolderCare::KeepReport(const QString& folder, TKeptReport report) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  FKept[folder].push_back(std::move(report));
}

bool TFolderCare::HasKeptReports(const QString& folder) const {
  std::lock_guard<std::mutex> lock(FKeptLock);
  return FKept.count(folder) != 0;
}

bool TFolderCare::WriteKeptReports(TReceiptFolder& folder, const TLogLine& log) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  return WriteKeptReportsLocked(folder, log);
}

bool TFolderCare::WriteKeptReportsLocked(TReceiptFolder& folder, const TLogLine& log) {
  const QString& path = folder.Path();
  const auto it = FKept.find(path);
  if (it == FKept.end()) return true;
  std::vector<TKeptReport>& kept = it->second;
  // Each is tried in turn: one whose name cannot be written does not keep the others.
  bool holdsUp = false;
  for (auto r = kept.begin(); r != kept.end();) {
    const bool claimWasRemoved = r->Steps.ClaimRemoved;
    bool claimGone = false;
    try {
      uReceiptFate::SettlePrinted(folder, r->Name, r->RepName, r->Text, log, r->Steps);
      claimGone = !claimWasRemoved && r->Steps.ClaimGone;
    } catch (const std::exception& e) {
      const QString failure = CareFailureText(e);
      r->HoldsUp = FolderWideFailure(FailureErrno(e));
      if (failure != r->LastFailure) {
        r->LastFailure = failure;
        LogBoth(log, QStringLiteral("[DoReadFiles] The report of the printed receipt \"") + path + r->Name +
                         QStringLiteral("\" still cannot be written: ") + failure);
      }
      holdsUp |= r->HoldsUp;
      // A full disk fails the next one alike.
      if (r->HoldsUp) return false;
      ++r;
      continue;
    }
    const TKeptReport& written = *r;
    log(QStringLiteral("[DoReadFiles] The report of the printed receipt \"") + path + written.Name +
            QStringLiteral("\" is written: \"") + path + written.RepName + QStringLiteral("\""),
        false);
    if (claimGone)
      LogBoth(log, QStringLiteral("[DoReadFiles] The claim of the printed receipt \"") + path + written.Name +
                       QStringLiteral("\" was gone (another program took it): \"") + path +
                       TReceiptFolder::ClaimName(written.Name) + QStringLiteral("\""));
    r = kept.erase(r);
  }
  if (kept.empty()) FKept.erase(it);
  return !holdsUp;
}

bool TFolderCare::FolderWideFailure(int error) {
  return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO;
}

bool TFolderCare::IsKeptClaim(const QString& folder, const QString& claimName) const {
  std::lock_guard<std::mutex> lock(FKeptLock);
  const auto it = FKept.find(folder);
  if (it == FKept.end()) return false;
  for (const TKeptReport& r : it->second)
    if (TReceiptFolder::ClaimName(r.Name) == claimName) return true;
  return false;
}

// ---- The mark of a printed receipt ----

void TFolderCare::ClearPrintedMark(TReceiptFolder& folder, const QString& name) {
  uReceiptFate::DropOwnFiles(folder, TReceiptFolder::ClaimName(name));
}

void TFolderCare::KeepUndelivered(TReceiptFolder& folder, const uReceiptFate::TMark& mark, const std::exception& e,
                                  const TLogLine& log) {
  const QString path = folder.Path();
  const QString failure = CareFailureText(e);
  struct stat st {};
  const bool claimStays = folder.Look(mark.ClaimName, st);
  if (!IsKeptClaim(path, mark.ClaimName))
    KeepReport(path, TKeptReport{mark.ClaimName, mark.RepName, mark.Report, failure, FolderWideFailure(FailureErrno(e)),
                                 uReceiptFate::TPrintedSteps{!claimStays, false}});
  LogBoth(log, QStringLiteral("[DelTempFiles] The receipt of \"") + path + mark.ClaimName +
                   QStringLiteral("\" printed before the program ended, but its report cannot be written: ") + failure);
}

// ---- Claims of this runner's jobs ----

void TFolderCare::NoteClaim(const QString& folder, const QString& claimName) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FStates[folder].OwnClaims.insert(claimName);
}

void TFolderCare::DropClaim(const QString& folder, const QString& claimName) {
  std::lock_guard<std::mutex> lock(FStateLock);
  FStates[folder].OwnClaims.erase(claimName);
}

bool TFolderCare::NoteSharedFolder(const QString& folder, const QString& what, const TLogLine& log) {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    TFolderState& state = FStates[folder];
    if (state.ToldShared) return false;
    state.ToldShared = true;
  }
  // Said once, when it is first seen: from then on the claims not ours are left to it.
  LogBoth(log, what + QStringLiteral("; another program prints from the receipt folder \"") + folder +
                   QStringLiteral("\" without shared locks (two PCs on one share): let one program print from it"));
  return true;
}

bool TFolderCare::KnownNotOurs(const QString& folder, const QString& claimName) const {
  std::lock_guard<std::mutex> lock(FStateLock);
  const auto it = FStates.find(folder);
  return it != FStates.end() && it->second.ToldNotOurs.count(claimName) != 0;
}

void TFolderCare::NoteNotOurs(const QString& folder, const QString& claimName, const QString& line,
                              const TLogLine& log) {
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    if (!FStates[folder].ToldNotOurs.insert(claimName).second) return;
  }
  log(line, true);
}

QString TFolderCare::SharedFolderText(const QString& folder) {
  // "Another program prints from the receipt folder without shared locks: its receipts may
  // become .unk here. Let one program print from the folder."
  return QStringLiteral(
             "\u0414\u0440\u0443\u0433\u0430 \u043f\u0440\u043e\u0433\u0440\u0430\u043c\u0430 "
             "\u043f\u0435\u0447\u0430\u0442\u0430 \u043e\u0442 \u043f\u0430\u043f\u043a\u0430\u0442\u0430 ") +
         folder +
         QStringLiteral(
             " \u0431\u0435\u0437 \u043e\u0431\u0449\u0438 "
             "\u0437\u0430\u043a\u043b\u044e\u0447\u0432\u0430\u043d\u0438\u044f: "
             "\u0431\u0435\u043b\u0435\u0436\u043a\u0438 \u043c\u043e\u0433\u0430\u0442 \u0434\u0430 "
             "\u0441\u0442\u0430\u043d\u0430\u0442 "
             ".unk. \u041e\u0441\u0442\u0430\u0432\u0435\u0442\u0435 \u0441\u0430\u043c\u043e \u0435\u0434\u043d\u0430 "
             "\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u0430 \u0434\u0430 \u043f\u0435\u0447\u0430\u0442\u0430 "
             "\u043e\u0442 "
             "\u043d\u0435\u044f.");
}

QString TFolderCare::ReportKeptText(const QString& file, const QString& why) {
  // "The receipt <file> printed, but its report cannot be written (<why>). The program prints
  // on and writes it as soon as it can."
  return QStringLiteral("\u0411\u0435\u043b\u0435\u0436\u043a\u0430\u0442\u0430 ") + file +
         QStringLiteral(
             " \u0435 \u043e\u0442\u043f\u0435\u0447\u0430\u0442\u0430\u043d\u0430, \u043d\u043e "
             "\u043e\u0442\u0447\u0435\u0442\u044a\u0442 \u0439 \u043d\u0435 \u043c\u043e\u0436\u0435 \u0434\u0430 "
             "\u0441\u0435 \u0437\u0430\u043f\u0438\u0448\u0435 (") +
         why +
         QStringLiteral(
             "). \u041f\u0440\u043e\u0433\u0440\u0430\u043c\u0430\u0442\u0430 \u043f\u0435\u0447\u0430\u0442\u0430 "
             "\u043d\u0430\u0442\u0430\u0442\u044a\u043a \u0438 \u0449\u0435 \u0433\u043e "
             "\u0437\u0430\u043f\u0438\u0448\u0435, "
             "\u0449\u043e\u043c \u043c\u043e\u0436\u0435.");
}

void TFolderCare::LeaveKeptReports(const TLogLine& log) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  QStringList folders;
  for (const auto& [folder, kept] : FKept) folders.append(folder);
  for (const QString& path : folders) {
    TReceiptFolder folder(path, {}, log);
    try {
      if (folder.Lock()) WriteKeptReportsLocked(folder, log);
    } catch (const std::exception&) {
      // What is still kept goes into the log below.
    }
  }
  for (const auto& [path, kept] : FKept)
    for (const TKeptReport& r : kept)
      log(QStringLiteral("[Exit] The report of the printed receipt \"") + path + r.Name +
              QStringLiteral("\" could not be written; the next start writes it from its mark of a printed receipt, "
                             "or, where no mark could be written, keeps its claim \"") +
              path + TReceiptFolder::ClaimName(r.Name) + QStringLiteral("\" as \".unk\". The report (\"") + path +
              r.RepName + QStringLiteral("\"):\r\n") + uConst::FromCp1251(r.Text),
          false);
  FKept.clear();
}

// ---- Left claims ----

int TFolderCare::RecoverClaims(TReceiptFolder& folder, bool reports, const QString& bonFileExt, const TLogLine& log,
                               const TUnknownNotice& unknown,
                               const std::function<void(const QString& folder)>& shared) {
  const QString path = folder.Path();
  const QString why = uFolderCare::LeftClaimWhy();
  auto writeUnknownReport = [&](const QString& claimName, const QString& kept) {
    if (!reports) return;
    const QString repName = ChangeFileExt(claimName, QStringLiteral(".rep"));
    try {
      folder.WriteReport(repName, "[UNKNOWN]" + uConst::ToCp1251(uFolderCare::UnknownOutcomeText(kept, why)) + "\r\n");
      folder.SyncReport(path + repName);
    } catch (const std::exception& e) {
      LogBoth(log, QStringLiteral("[DelTempFiles] ") + CareFailureText(e));
    }
  };
  bool recovered;
  {
    std::lock_guard<std::mutex> lock(FStateLock);
    recovered = FStates[path].Recovered;
  }
  QString reported;            // the path the report written before the rename names
  std::set<QString> standing;  // the records of claims that stay
  TReceiptFolder::TLeftClaimHooks hooks;
  hooks.Settle = [&](const QString& claimName) {
    // Another user's file, found so before: left in place, nothing more said.
    if (KnownNotOurs(path, claimName)) return true;
    bool ours, locksDoNotMeet;
    {
      std::lock_guard<std::mutex> lock(FStateLock);
      TFolderState& state = FStates[path];
      ours = state.OwnClaims.erase(claimName) != 0;
      locksDoNotMeet = state.ToldShared;
    }
    // Left before this runner first looked, or by a job of its own: a left claim. Any other
    // appeared while the runner works here, made by a program whose lock does not meet ours.
    const bool notOurs = recovered && !ours;
    std::optional<uReceiptFate::TMark> mark;
    const TFoundReceipt found =
        uReceiptFate::FindClaim(folder, claimName, IsKeptClaim(path, claimName), notOurs, locksDoNotMeet, mark);
    const TFateStep step = DecideFate(found);
    struct stat st {};
    // The record of a claim whose report the runner keeps stays with it.
    if (step == TFateStep::LeaveKept && folder.Look(claimName, st))
      standing.insert(TReceiptFolder::ClaimRecordName(claimName, st));
    switch (step) {
      case TFateStep::Deliver: {
        try {
          uReceiptFate::DeliverMarked(folder, *mark, log);
        } catch (const std::exception& e) {
          // It printed: its report waits here like any kept one.
          KeepUndelivered(folder, *mark, e, log);
        }
        return true;
      }
      case TFateStep::LeaveToOther:
        if (!found.ClaimMovable || !found.ClaimRecorded) {
          NoteNotOurs(path, claimName,
                      QStringLiteral("[DelTempFiles] Another user's file under a claim name, left in place: \"") +
                          path + claimName + QStringLiteral("\""),
                      log);
        } else if (NoteSharedFolder(path,
                                    QStringLiteral("[DelTempFiles] A claim that is not this program's was found: \"") +
                                        path + claimName + QStringLiteral("\""),
                                    log) &&
                   shared) {
          shared(path);
        }
        return true;
      case TFateStep::KeepAsUnknown:
        // The first claim not ours tells that the locks do not meet; it is kept as a left one.
        if (notOurs &&
            NoteSharedFolder(path,
                             QStringLiteral("[DelTempFiles] A claim that is not this program's was found: \"") + path +
                                 claimName + QStringLiteral("\""),
                             log) &&
            shared)
          shared(path);
        return false;
      case TFateStep::AnswerAgain: return false;
      default: return true;
    }
  };
  hooks.BeforeKept = [&](const QString& claimName, const QString& target) {
    uReceiptFate::DropOwnFiles(folder, claimName);
    reported = target;
    writeUnknownReport(claimName, target);
  };
  QStringList ownFiles;
  hooks.OwnFile = [&](const QString& name) { ownFiles.append(name); };
  std::vector<std::pair<QString, QString>> keptClaims;  // claim name, kept path
  hooks.NotMovable = [&](const QString& claimName) {
    NoteNotOurs(path, claimName,
                QStringLiteral("[DelTempFiles] Another user's file under a claim name, left in place: \"") + path +
                    claimName + QStringLiteral("\""),
                log);
  };
  const int count = folder.RecoverLeftClaims(
      [&](const QString& claimName, const QString& kept) {
        // The name was taken between the look and the rename: the report names the file.
        if (kept != reported) writeUnknownReport(claimName, kept);
        keptClaims.emplace_back(claimName, kept);
        if (unknown) unknown(kept, why);
      },
      bonFileExt, hooks);
  // A receipt recorded before its claim's rename is linked to the claim's ".unk"; else the
  // receipt the printer may still hold open belongs to the one claim left.
  for (const auto& [claimName, kept] : keptClaims)
    FLeftOpen.ClaimKeptAsUnknown(
        folder, claimName, kept, reports ? ChangeFileExt(claimName, QStringLiteral(".rep")) : QString(),
        "[UNKNOWN]" + uConst::ToCp1251(uFolderCare::UnknownOutcomeText(kept, why)) + "\r\n", keptClaims.size() == 1);
  // Every left claim is decided now: a record of a receipt's opening has told what it could.
  FLeftOpen.Opened(folder);
  // A claim's record whose claim is decided (or was never made) goes.
  for (const QString& name : ownFiles) {
    struct stat st {};
    if (TReceiptFolder::IsClaimRecordName(name) && !standing.count(name) && folder.Look(name, st) &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      folder.RemoveFile(name);
  }
  uReceiptFate::RecoverOwnFiles(
      folder, ownFiles, log,
      [&](const uReceiptFate::TMark& mark, const std::exception& e) { KeepUndelivered(folder, mark, e, log); },
      [&](const QString& claimName) { return IsKeptClaim(path, claimName); });
  std::lock_guard<std::mutex> lock(FStateLock);
  FStates[path].Recovered = true;
  return count;
}

// ---- The tending ----

void TFolderCare::Tend(const QString& folderPath, bool reports, const QString& bonFileExt, const TLogLine& log,
                       const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared) {
  TReceiptFolder folder(folderPath, {}, log);
  if (folderPath.isEmpty() || !folder.Exists()) return;
  const QString path = folder.Path();
  QString failure;
  try {
    // Another program's file job holds the lock: its claims are not left ones.
    if (!folder.Lock()) return;
    // A kept report's claim is left alone by the recovery, whether it could be written or not.
    WriteKeptReports(folder, log);
    RecoverClaims(folder, reports, bonFileExt, log, unknown, shared);
  } catch (const std::exception& e) {
    failure = CareFailureText(e);
  }
  std::lock_guard<std::mutex> lock(FTendLock);
  QString& last = FTendFailures[path];
  if (failure != last && !failure.isEmpty()) LogBoth(log, QStringLiteral("[DelTempFiles] ") + failure);
  last = failure;
  if (last.isEmpty()) FTendFailures.erase(path);
}

}  // namespace fp
