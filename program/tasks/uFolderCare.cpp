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

void LogBoth(const TFolderCare::TLogLine& log, const QString& line) {
  log(line, true);
  log(line, false);
}

}  // namespace

// ---- Kept reports ----

void TFolderCare::KeepReport(const QString& folder, TKeptReport report) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  FKept[folder].push_back(std::move(report));
}

bool TFolderCare::HasKeptReports(const QString& folder) const {
  std::lock_guard<std::mutex> lock(FKeptLock);
  return FKept.count(folder) != 0;
}

bool TFolderCare::HoldsUp(const QString& folder) const {
  std::lock_guard<std::mutex> lock(FKeptLock);
  const auto it = FKept.find(folder);
  if (it == FKept.end()) return false;
  for (const TKeptReport& r : it->second)
    if (r.HoldsUp) return true;
  return false;
}

bool TFolderCare::WriteKeptReports(TReceiptFolder& folder, const TLogLine& log, const TUnknownNotice& unknown) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  return WriteKeptReportsLocked(folder, log, unknown);
}

bool TFolderCare::WriteKeptReportsLocked(TReceiptFolder& folder, const TLogLine& log, const TUnknownNotice& unknown) {
  const QString& path = folder.Path();
  const auto it = FKept.find(path);
  if (it == FKept.end()) return true;
  std::vector<TKeptReport>& kept = it->second;
  // Each is tried in turn: one whose name cannot be written does not keep the others.
  bool holdsUp = false;
  for (auto r = kept.begin(); r != kept.end();) {
    if (uReceiptFate::TryKept(folder, *r, FLeftOpen, log, unknown)) {
      // Its claim is finished.
      DropClaim(path, TReceiptFolder::ClaimName(r->Name));
      r = kept.erase(r);
      continue;
    }
    holdsUp |= r->HoldsUp;
    // A full disk fails the next one alike.
    if (r->HoldsUp) return false;
    ++r;
  }
  if (kept.empty()) FKept.erase(it);
  return !holdsUp;
}

bool TFolderCare::AddToKeptReport(const QString& folder, const QString& file, const std::string& lines) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  const auto it = FKept.find(folder);
  if (it == FKept.end()) return false;
  for (TKeptReport& r : it->second)
    if (r.Failed && !r.LeftClaim && r.File == file) {
      r.Text += lines;
      r.LeftOpen = false;
      return true;
    }
  return false;
}

bool TFolderCare::IsKeptClaim(const QString& folder, const QString& claimName) const {
  std::lock_guard<std::mutex> lock(FKeptLock);
  const auto it = FKept.find(folder);
  if (it == FKept.end()) return false;
  for (const TKeptReport& r : it->second)
    if (TReceiptFolder::ClaimName(r.Name) == claimName) return true;
  return false;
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

void TFolderCare::LeaveKeptReports(const TLogLine& log) {
  std::lock_guard<std::mutex> lock(FKeptLock);
  QStringList folders;
  for (const auto& [folder, kept] : FKept) folders.append(folder);
  for (const QString& path : folders) {
    TReceiptFolder folder(path, {}, log);
    try {
      if (folder.Lock()) WriteKeptReportsLocked(folder, log, {});
    } catch (const std::exception&) {
      // What is still kept goes into the log below.
    }
  }
  for (const auto& [path, kept] : FKept)
    for (const TKeptReport& r : kept)
      if (r.Failed)
        log(QStringLiteral("[Exit] The report of ") +
                (r.LeftClaim ? QStringLiteral("the claim left by an earlier run")
                             : QStringLiteral("the failed receipt")) +
                QStringLiteral(" \"") + path + r.Name +
                QStringLiteral("\" could not be written; the next start keeps its claim \"") + path +
                TReceiptFolder::ClaimName(r.Name) +
                QStringLiteral("\" as \".unk\" with a report of its own. The report (\"") + path + r.RepName +
                QStringLiteral("\"):\r\n") + uConst::FromCp1251(r.Text),
            false);
      else
        log(QStringLiteral("[Exit] The report of the printed receipt \"") + path + r.Name +
                QStringLiteral("\" could not be written; the next start writes it from its mark of a printed receipt, "
                               "or, where no mark could be written, keeps its claim \"") +
                path + TReceiptFolder::ClaimName(r.Name) + QStringLiteral("\" as \".unk\". The report (\"") + path +
                r.RepName + QStringLiteral("\"):\r\n") + uConst::FromCp1251(r.Text),
            false);
  FKept.clear();
}

// ---- Left claims ----

class TFolderCare::TMemory : public uReceiptFate::IFolderMemory {
  // Runs `f` on the folder's state, under its lock.
  template <class F>
  auto State(const F& f) {
    std::lock_guard<std::mutex> lock(FCare.FStateLock);
    return f(FCare.FStates[FOlder]);
  }

 public:
  TMemory(TFolderCare& care, QString folder, const TLogLine& log) : FCare(care), FOlder(std::move(folder)), FLog(log) {}
  bool Recovered() override {
    return State([](TFolderState& s) { return s.Recovered; });
  }
  void SetRecovered() override {
    State([](TFolderState& s) { s.Recovered = true; });
  }
  bool TakeOwnClaim(const QString& claimName) override {
    return State([&](TFolderState& s) { return s.OwnClaims.erase(claimName) != 0; });
  }
  bool LocksDoNotMeet() override {
    return State([](TFolderState& s) { return s.ToldShared; });
  }
  bool IsKept(const QString& claimName) override { return FCare.IsKeptClaim(FOlder, claimName); }
  void Keep(TKeptReport kept) override { FCare.KeepReport(FOlder, std::move(kept)); }
  bool KnownNotOurs(const QString& claimName) override { return FCare.KnownNotOurs(FOlder, claimName); }
  bool FirstNotOurs(const QString& claimName) override {
    return State([&](TFolderState& s) { return s.ToldNotOurs.insert(claimName).second; });
  }
  bool NoteSharedFolder(const QString& what) override { return FCare.NoteSharedFolder(FOlder, what, FLog); }
  TLeftOpenReceipts& LeftOpen() override { return FCare.FLeftOpen; }

 private:
  TFolderCare& FCare;
  QString FOlder;
  const TLogLine& FLog;
};

int TFolderCare::RecoverClaims(TReceiptFolder& folder, bool reports, const QString& bonFileExt, const TLogLine& log,
                               const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared,
                               const std::function<void(const QString& text)>& notice) {
  TMemory memory(*this, folder.Path(), log);
  return uReceiptFate::Recover(folder, reports, bonFileExt, memory, log, {unknown, shared, notice});
}

// ---- The tending ----

void TFolderCare::Tend(const QString& folderPath, bool reports, const QString& bonFileExt, const TLogLine& log,
                       const TUnknownNotice& unknown, const std::function<void(const QString& folder)>& shared,
                       const std::function<void(const QString& text)>& notice) {
  TReceiptFolder folder(folderPath, {}, log);
  if (folderPath.isEmpty() || !folder.Exists()) return;
  const QString path = folder.Path();
  QString failure;
  try {
    // Another program's file job holds the lock: its claims are not left ones.
    if (!folder.Lock()) return;
    // A kept report's claim is left alone by the recovery, whether it could be written or not.
    WriteKeptReports(folder, log, unknown);
    RecoverClaims(folder, reports, bonFileExt, log, unknown, shared, notice);
  } catch (const EReceiptFolderError& e) {
    failure = e.Message;
  } catch (const std::exception& e) {
    failure = uConst::FromCp1251(e.what());
  }
  std::lock_guard<std::mutex> lock(FTendLock);
  QString& last = FTendFailures[path];
  if (failure != last && !failure.isEmpty()) LogBoth(log, QStringLiteral("[DelTempFiles] ") + failure);
  last = failure;
  if (last.isEmpty()) FTendFailures.erase(path);
}

}  // namespace fp
