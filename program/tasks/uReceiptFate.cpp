#include "program/tasks/uReceiptFate.h"

#include "platform/SysErrorText.h"
#include "program/app/PathNamesQt.h"
#include "program/app/uConst.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <set>
#include <utility>

namespace fp {

TFateStep DecideFate(const TFoundReceipt& found) {
  if (found.ReportKept) return TFateStep::LeaveKept;
  if (found.Claim) {
    // A file this program may not move was never its claim: nothing is written about it.
    if (!found.ClaimMovable) return TFateStep::LeaveToOther;
    if (found.Mark) return TFateStep::Deliver;
    // Another user's file with no record of this program's claim: never its claim.
    if (!found.ClaimRecorded) return TFateStep::LeaveToOther;
    if (found.ClaimNotOurs && found.LocksDoNotMeet) return TFateStep::LeaveToOther;
    if (found.StatusQuery) return TFateStep::AnswerAgain;
    return TFateStep::KeepAsUnknown;
  }
  if (found.Mark) return found.Answer ? TFateStep::Deliver : TFateStep::DropMark;
  if (found.Answer) return TFateStep::DropAnswer;
  return TFateStep::Nothing;
}

const char* FateStepName(TFateStep step) {
  switch (step) {
    case TFateStep::Nothing: return "Nothing";
    case TFateStep::LeaveKept: return "LeaveKept";
    case TFateStep::LeaveToOther: return "LeaveToOther";
    case TFateStep::Deliver: return "Deliver";
    case TFateStep::DropMark: return "DropMark";
    case TFateStep::DropAnswer: return "DropAnswer";
    case TFateStep::AnswerAgain: return "AnswerAgain";
    case TFateStep::KeepAsUnknown: return "KeepAsUnknown";
  }
  return "?";
}

namespace uReceiptFate {

namespace {

// The first line of a mark, and the most a mark or a claim is read of.
const std::string kMarkHead = "DriverFiscalPrinterX4 printed receipt";
constexpr size_t kMarkLimit = 4 * 1024 * 1024;
const QString kMarkExt = QStringLiteral(".printed");
// The answer is named after the report it becomes.
const QString kAnswerExt = QStringLiteral(".rep.answer");

QString SlotExt(const QString& ext, int slot) { return slot == 0 ? ext : QStringLiteral(".%1").arg(slot) + ext; }

std::string NameBytes(const QString& name) { return QFile::encodeName(name).toStdString(); }
QString NameOf(const std::string& bytes) { return QFile::decodeName(QByteArray::fromStdString(bytes)); }

// The identity of a claim as a mark names it: its name, size and content digest.
std::string ClaimIdentity(const QString& claimName, const std::string& content) {
  return "claim " + NameBytes(claimName) + "\r\nsize " + std::to_string(content.size()) + "\r\nsha256 " +
         QCryptographicHash::hash(QByteArray::fromRawData(content.data(), static_cast<qsizetype>(content.size())),
                                  QCryptographicHash::Sha256)
             .toHex()
             .toStdString() +
         "\r\n";
}

// A file of this user's own (a regular file it wrote), or nothing at all, stands under the
// name: the program may write it.
bool OursOrFree(TReceiptFolder& folder, const QString& name) {
  struct stat st {};
  if (!folder.Look(name, st)) return errno == ENOENT;
  return S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
}

// The first slot of the name the program may write (empty when none is).
QString FreeSlot(TReceiptFolder& folder, const QString& name, const std::function<QString(const QString&, int)>& of) {
  for (int slot = 0; slot < OwnSlots; ++slot)
    if (OursOrFree(folder, of(name, slot))) return of(name, slot);
  return QString();
}

QString FolderErrorText(const std::exception& e) {
  if (auto* folder = dynamic_cast<const EReceiptFolderError*>(&e)) return folder->Message;
  return QString::fromLocal8Bit(e.what());
}

// Writes the mark of the claim `claimName` (its content read through the folder); false
// (with a line in the normal log) when it could not be.
bool WriteMark(TReceiptFolder& folder, const QString& name, const QString& repName, const QString& answerName,
               const std::string& report, const TLogLine& log, QString& written) {
  const QString claimName = TReceiptFolder::ClaimName(name);
  std::string content;
  struct stat st {};
  try {
    if (!folder.ReadFile(claimName, content, st, kMarkLimit))
      throw EReceiptFolderError(QStringLiteral("Can't read the claim: \"") + folder.Path() + claimName +
                                QStringLiteral("\""));
    const QString markName = FreeSlot(folder, claimName, MarkName);
    if (markName.isEmpty())
      throw EReceiptFolderError(QStringLiteral("Every name of its mark is taken: \"") + folder.Path() +
                                MarkName(claimName) + QStringLiteral("\""));
    folder.WriteOwnFile(markName, kMarkHead + "\r\n" + ClaimIdentity(claimName, content) + "report " +
                                      NameBytes(repName) + "\r\nanswer " + NameBytes(answerName) + "\r\n\r\n" + report);
    written = markName;
    return true;
  } catch (const std::exception& e) {
    log(QStringLiteral("[DoReadFiles] No mark of the printed receipt \"") + folder.Path() + name +
            QStringLiteral("\" (after a stop before its claim goes it becomes \".unk\"): ") + FolderErrorText(e),
        false);
    return false;
  }
}

}  // namespace

QString MarkName(const QString& name, int slot) {
  return TReceiptFolder::OwnName(TReceiptFolder::ClaimName(name), SlotExt(kMarkExt, slot));
}

QString AnswerName(const QString& name, int slot) {
  return TReceiptFolder::OwnName(TReceiptFolder::ClaimName(name), SlotExt(kAnswerExt, slot));
}

bool IsMarkName(const QString& name) { return name.endsWith(kMarkExt); }
bool IsAnswerName(const QString& name) { return name.endsWith(QStringLiteral(".answer")); }

std::optional<TMark> ReadMark(TReceiptFolder& folder, const QString& markName, const std::string* claim) {
  std::string data;
  struct stat st {};
  // Only a mark this user wrote counts: in a folder others can write, theirs proves nothing.
  if (!folder.ReadFile(markName, data, st, kMarkLimit) || st.st_uid != ::geteuid()) return std::nullopt;
  const std::string head = kMarkHead + "\r\n";
  if (data.compare(0, head.size(), head) != 0) return std::nullopt;
  // The claim's name, then its size and digest, then the report's and the answer's names.
  auto line = [&data](size_t& at, const std::string& key, std::string& value) {
    const size_t end = data.find("\r\n", at);
    if (end == std::string::npos || data.compare(at, key.size() + 1, key + " ") != 0) return false;
    value = data.substr(at + key.size() + 1, end - at - key.size() - 1);
    at = end + 2;
    return true;
  };
  size_t at = head.size();
  std::string claimName, size, digest, repName, answerName;
  if (!line(at, "claim", claimName) || !line(at, "size", size) || !line(at, "sha256", digest) ||
      !line(at, "report", repName))
    return std::nullopt;
  // A mark of an earlier release names no answer.
  if (data.compare(at, 7, "answer ") == 0 && !line(at, "answer", answerName)) return std::nullopt;
  if (data.compare(at, 2, "\r\n") != 0) return std::nullopt;
  TMark mark{markName, NameOf(claimName), NameOf(repName), NameOf(answerName), data.substr(at + 2)};
  if (claim && ClaimIdentity(mark.ClaimName, *claim) !=
                   "claim " + claimName + "\r\nsize " + size + "\r\nsha256 " + digest + "\r\n")
    return std::nullopt;
  for (const QString& n : {mark.ClaimName, mark.RepName, mark.AnswerName})
    if (n.contains(QLatin1Char('/'))) return std::nullopt;
  if (mark.ClaimName.isEmpty() || (!mark.AnswerName.isEmpty() && !IsAnswerName(mark.AnswerName))) return std::nullopt;
  return mark;
}

std::optional<TMark> FindMark(TReceiptFolder& folder, const QString& claimName, const std::string& claim) {
  for (int slot = 0; slot < OwnSlots; ++slot) {
    std::optional<TMark> mark = ReadMark(folder, MarkName(claimName, slot), &claim);
    if (mark && mark->ClaimName == claimName) return mark;
  }
  return std::nullopt;
}

void DropOwnFiles(TReceiptFolder& folder, const QString& claimName) {
  for (int slot = 0; slot < OwnSlots; ++slot)
    for (const QString& name : {MarkName(claimName, slot), AnswerName(claimName, slot)})
      if (folder.IsOwnFile(name)) folder.RemoveFile(name);
}

namespace {

// A regular file or a link under the report's name; a folder stays (the report then takes
// the next counted name). One that cannot be removed is left to the delivery's rename.
void RemoveOlderReport(TReceiptFolder& folder, const QString& repName) {
  struct stat st {};
  if (folder.Look(repName, st) && (S_ISREG(st.st_mode) || S_ISLNK(st.st_mode))) folder.RemoveFile(repName);
}

// The report's own steps: their failure is the report's.
template <class F>
void ReportStep(TReceiptFolder& folder, const QString& repName, const F& step) {
  try {
    step();
  } catch (const EReportNotWritten&) {
    throw;
  } catch (const EReceiptFolderError& e) {
    // A failure of the folder itself (moved away) is told as it is.
    if (e.Error == 0) throw EReportNotWritten(e);
    // Named after the report, whichever of its files failed.
    throw EReportNotWritten(EReceiptFolderError(QStringLiteral("Can't write report file: \"") + folder.Path() +
                                                    repName + QStringLiteral("\" ") +
                                                    QString::fromLocal8Bit(SysErrorText(e.Error).c_str()),
                                                e.Error));
  }
}

}  // namespace

void SettlePrinted(TReceiptFolder& folder, const QString& name, const QString& repName, const std::string& report,
                   const TLogLine& log, TPrintedSteps& steps) {
  const QString claimName = TReceiptFolder::ClaimName(name);
  QString answer;
  if (!repName.isEmpty()) {
    answer = FreeSlot(folder, claimName, AnswerName);
    if (answer.isEmpty())
      throw EReportNotWritten(EReceiptFolderError(QStringLiteral("Can't write report file: \"") + folder.Path() +
                                                      repName + QStringLiteral("\" every name of its answer is taken"),
                                                  EEXIST));
  }
  bool delivered = false;
  QString markName;  // the mark written now (empty: none, or the steps resume)
  if (!steps.ClaimRemoved) {
    struct stat st {};
    if (!folder.Look(claimName, st) || !S_ISREG(st.st_mode)) {
      steps.ClaimGone = true;
    } else {
      // Once the mark is on disk the receipt is known to have printed, whenever the program
      // stops; its answer follows. Without a mark the answer becomes the report at once, while
      // the claim stays: a stop before the claim goes then keeps the receipt as unknown
      // outcome, never without its report.
      const bool marked = WriteMark(folder, name, repName, answer, report, log, markName);
      steps.Marked = marked;
      if (!repName.isEmpty()) ReportStep(folder, repName, [&] { folder.WriteOwnFile(answer, report); });
      if (!marked && !repName.isEmpty()) {
        ReportStep(folder, repName, [&] { folder.RenameToReport(answer, repName); });
        delivered = true;
      }
      // An earlier receipt's report of this name goes while the claim still stands (its
      // delivery would replace it anyway): the point-of-sale program reads the report once
      // the claim has gone, and must then find this receipt's or none yet, never that one.
      if (!delivered && !repName.isEmpty()) RemoveOlderReport(folder, repName);
      steps.ClaimGone = !folder.FinishPrinted(name);
    }
    steps.ClaimRemoved = true;
  }
  if (!repName.isEmpty() && !delivered) {
    ReportStep(folder, repName, [&] {
      // Resumed, the answer may have gone meanwhile (it was never delivered): it is written
      // again. (Written just now, it is whole: its write was synced.)
      std::string held;
      struct stat answerSt {};
      if (markName.isEmpty() && (!folder.ReadFile(answer, held, answerSt, report.size()) || held != report))
        folder.WriteOwnFile(answer, report);
      // The one commit point of the delivery.
      folder.RenameToReport(answer, repName);
    });
  }
  // The receipt is settled: its mark goes. Written now, it is the one file of the program's
  // left of the receipt (its answer became the report); steps that resume look at every name.
  if (!markName.isEmpty() && (repName.isEmpty() || !answer.isEmpty())) {
    if (folder.IsOwnFile(markName)) folder.RemoveFile(markName);
  } else {
    DropOwnFiles(folder, claimName);
  }
}

TFoundReceipt FindClaim(TReceiptFolder& folder, const QString& claimName, bool kept, bool notOurs, bool locksDoNotMeet,
                        std::optional<TMark>& mark) {
  TFoundReceipt found;
  found.ReportKept = kept;
  found.ClaimNotOurs = notOurs;
  found.LocksDoNotMeet = locksDoNotMeet;
  struct stat st {};
  found.Claim = folder.Look(claimName, st) && S_ISREG(st.st_mode);
  if (!found.Claim) return found;
  // In a folder with the sticky bit only the file's owner (or the folder's) may rename it:
  // another user's file there was never claimed by this program.
  struct stat dir {};
  const uid_t me = ::geteuid();
  if (me != 0 && st.st_uid != me && folder.Look(QStringLiteral("."), dir) && (dir.st_mode & S_ISVTX) &&
      dir.st_uid != me)
    found.ClaimMovable = false;
  if (!found.ClaimMovable || kept) return found;
  std::string content;
  struct stat claimSt {};
  if (folder.ReadFile(claimName, content, claimSt, kMarkLimit)) mark = FindMark(folder, claimName, content);
  found.Mark = mark.has_value();
  found.ClaimRecorded = folder.ClaimRecorded(claimName, st);
  if (mark && !mark->AnswerName.isEmpty()) found.Answer = folder.IsOwnFile(mark->AnswerName);
  found.StatusQuery = !found.Mark && folder.IsStatusQuery(claimName);
  return found;
}

void DeliverMarked(TReceiptFolder& folder, const TMark& mark, const TLogLine& log) {
  const QString path = folder.Path();
  // The mark is this program's: a claim that is not there was removed by it.
  TPrintedSteps steps;
  struct stat st {};
  steps.ClaimRemoved = !folder.Look(mark.ClaimName, st);
  SettlePrinted(folder, mark.ClaimName, mark.RepName, mark.Report, log, steps);
  log(QStringLiteral("[DelTempFiles] The receipt of \"") + path + mark.ClaimName +
          (mark.RepName.isEmpty() ? QStringLiteral("\" printed before the program ended; its claim is removed")
                                  : QStringLiteral("\" printed before the program ended; its report \"") + path +
                                        mark.RepName + QStringLiteral("\" is written from its mark")),
      false);
}

void RecoverOwnFiles(TReceiptFolder& folder, const QStringList& names, const TLogLine& log,
                     const std::function<void(const TMark&, const std::exception&)>& undelivered,
                     const std::function<bool(const QString& claimName)>& kept) {
  // The marks first: one whose receipt is delivered now takes its answer along.
  std::set<QString> named;
  for (const QString& name : names) {
    if (!IsMarkName(name)) continue;
    try {
      if (!folder.IsOwnFile(name)) continue;
      std::optional<TMark> mark = ReadMark(folder, name, nullptr);
      // Not in a mark's form: no proof of anything, and this program's own leftover.
      if (!mark) {
        folder.RemoveFile(name);
        continue;
      }
      struct stat st {};
      // A mark beside its claim was decided with the claim (a kept report, another user's
      // file); a kept report's is the runner's to deliver.
      if (folder.Look(mark->ClaimName, st) || (kept && kept(mark->ClaimName))) {
        named.insert(mark->AnswerName);
        continue;
      }
      TFoundReceipt found;
      found.Mark = true;
      found.Answer = !mark->AnswerName.isEmpty() && folder.IsOwnFile(mark->AnswerName);
      switch (DecideFate(found)) {
        case TFateStep::Deliver: {
          try {
            DeliverMarked(folder, *mark, log);
          } catch (const std::exception& e) {
            if (undelivered) undelivered(*mark, e);
          }
          break;
        }
        case TFateStep::DropMark: folder.RemoveFile(name); break;
        default: break;
      }
      if (folder.IsOwnFile(name)) named.insert(mark->AnswerName);
    } catch (const std::exception& e) {
      // It stays, and is tried again at the next recovery.
      named.insert(name);
      log(QStringLiteral("[DelTempFiles] ") + FolderErrorText(e), true);
      log(QStringLiteral("[DelTempFiles] ") + FolderErrorText(e), false);
    }
  }
  for (const QString& name : names) {
    if (!IsAnswerName(name) || named.count(name) || !folder.IsOwnFile(name)) continue;
    // An answer no mark names: the program stopped before the mark, and its claim has been
    // decided without it.
    TFoundReceipt found;
    found.Answer = true;
    if (DecideFate(found) == TFateStep::DropAnswer) folder.RemoveFile(name);
  }
}

QString UnknownOutcomeText(const QString& path, const QString& why) {
  return QStringLiteral("Outcome unknown: the receipt of \"") + path + QStringLiteral("\" may have printed (") + why +
         QStringLiteral("). Check the printer's journal before sending it again.");
}

QString LeftClaimWhy() {
  return QStringLiteral("the program ended while it printed: it was stopped or the machine lost power");
}

bool FolderWideFailure(int error) { return error == ENOSPC || error == EDQUOT || error == EROFS || error == EIO; }

QString ReportKeptText(const QString& file, const QString& why) {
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

QString FailedReportKeptText(const QString& file, const QString& why) {
  // "The report of the receipt <file> cannot be written (<why>). Its file stays in the folder
  // until the report is written; the program prints on and writes it as soon as it can."
  return QStringLiteral(
             "\u041e\u0442\u0447\u0435\u0442\u044a\u0442 \u043d\u0430 "
             "\u0431\u0435\u043b\u0435\u0436\u043a\u0430\u0442\u0430 ") +
         file +
         QStringLiteral(
             " \u043d\u0435 \u043c\u043e\u0436\u0435 \u0434\u0430 \u0441\u0435 "
             "\u0437\u0430\u043f\u0438\u0448\u0435 (") +
         why +
         QStringLiteral(
             "). \u0424\u0430\u0439\u043b\u044a\u0442 \u043e\u0441\u0442\u0430\u0432\u0430 \u0432 "
             "\u043f\u0430\u043f\u043a\u0430\u0442\u0430, \u0434\u043e\u043a\u0430\u0442\u043e "
             "\u043e\u0442\u0447\u0435\u0442\u044a\u0442 \u0441\u0435 \u0437\u0430\u043f\u0438\u0448\u0435; "
             "\u043f\u0440\u043e\u0433\u0440\u0430\u043c\u0430\u0442\u0430 \u043f\u0435\u0447\u0430\u0442\u0430 "
             "\u043d\u0430\u0442\u0430\u0442\u044a\u043a \u0438 \u0449\u0435 \u0433\u043e "
             "\u0437\u0430\u043f\u0438\u0448\u0435, \u0449\u043e\u043c \u043c\u043e\u0436\u0435.");
}

namespace {

void LogBoth(const TLogLine& log, const QString& line) {
  log(line, true);
  log(line, false);
}

// The text of a failure of the folder's steps: the receipt folder's as it is, any other
// (the system's) in code page 1251.
QString FailureText(const std::exception& e) {
  if (auto* folder = dynamic_cast<const EReceiptFolderError*>(&e)) return folder->Message;
  return uConst::FromCp1251(e.what());
}

int FailureErrno(const std::exception& e) {
  auto* folder = dynamic_cast<const EReceiptFolderError*>(&e);
  return folder ? folder->Error : 0;
}

// The report of a claim kept as unknown outcome under `kept`.
std::string UnknownReport(const QString& kept, const QString& why) {
  return "[UNKNOWN]" + uConst::ToCp1251(UnknownOutcomeText(kept, why)) + "\r\n";
}

// A failed receipt's report, written and synced with its folder: on disk before the rename
// that makes its ".err" or ".unk". Raises EReportNotWritten.
void WriteFailedReport(TReceiptFolder& folder, const QString& repName, const std::string& text) {
  ReportStep(folder, repName, [&] {
    folder.WriteReport(repName, text);
    folder.SyncReport(folder.Path() + repName);
  });
}

// The claim of the listed name `name` is no longer there (another program took it).
bool ClaimGone(TReceiptFolder& folder, const QString& name) {
  struct stat st {};
  if (folder.Look(TReceiptFolder::ClaimName(name), st)) return !S_ISREG(st.st_mode);
  return errno == ENOENT;
}

// A left claim whose unknown-outcome report was kept: the report naming the ".unk" to be,
// then the claim's rename; a receipt recorded before the claim's rename is linked to it.
QString KeepLeftClaim(TReceiptFolder& folder, const TKeptReport& r, TLeftOpenReceipts& leftOpen, const TLogLine& log) {
  const QString why = LeftClaimWhy();
  const QString target = folder.UnknownPath(r.Name);
  WriteFailedReport(folder, r.RepName, UnknownReport(target, why));
  DropOwnFiles(folder, r.Name);
  QString kept;
  folder.FinishFailed(r.Name, TFileVerdict{TFileOutcome::Unknown, why}, &kept);
  const std::string text = UnknownReport(kept, why);
  // The name was taken between the look and the rename: the report names the file.
  if (kept != target) {
    try {
      WriteFailedReport(folder, r.RepName, text);
    } catch (const std::exception& e) {
      LogBoth(log, QStringLiteral("[DelTempFiles] ") + FailureText(e));
    }
  }
  leftOpen.ClaimKeptAsUnknown(folder, r.Name, kept, r.RepName, text, false);
  return kept;
}

}  // namespace

QString SettleFailed(TReceiptFolder& folder, const TKeptReport& failed, TLeftOpenReceipts& leftOpen,
                     const TLogLine& log) {
  // A receipt it left open on the printer is recorded, naming the ".unk" to be, before the
  // rename: a cut on either side of it leaves the record with the claim (the recovery keeps
  // it and links the record) or with the ".unk".
  const QString toBe = failed.LeftOpen ? folder.UnknownPath(failed.Name) : QString();
  auto record = [&](const QString& repName) {
    if (failed.LeftOpen && !leftOpen.KeptAsUnknown(folder, failed.File, toBe, repName, failed.Text))
      log(QStringLiteral("[DoReadFiles] The receipt of \"") + failed.File +
              QStringLiteral("\" left open on the printer could not be recorded in the receipt folder; if the "
                             "program ends before it is settled, the log alone tells what became of it"),
          false);
  };
  if (!failed.RepName.isEmpty()) {
    try {
      WriteFailedReport(folder, failed.RepName, failed.Text);
    } catch (const EReportNotWritten&) {
      // The claim stays: a stop while it waits leaves it with the record, which the next
      // start links to the ".unk" it makes of it. Recorded at the first try only.
      if (failed.LastFailure.isEmpty()) record(QString());
      throw;
    }
  }
  record(failed.RepName);
  QString kept;
  folder.FinishFailed(failed.Name, *failed.Failed, &kept);
  // Another file took the name meanwhile: the record names the one the claim got.
  if (failed.LeftOpen && kept != toBe) leftOpen.KeptAsUnknown(folder, failed.File, kept, failed.RepName, failed.Text);
  return kept;
}

bool TryKept(TReceiptFolder& folder, TKeptReport& r, TLeftOpenReceipts& leftOpen, const TLogLine& log,
             const TUnknownNotice& unknown) {
  const QString& path = folder.Path();
  const QString what = r.LeftClaim ? QStringLiteral("the claim left by an earlier run")
                       : r.Failed  ? QStringLiteral("the failed receipt")
                                   : QStringLiteral("the printed receipt");
  const bool claimWasRemoved = r.Steps.ClaimRemoved;
  bool claimGone = false;
  QString kept;
  try {
    if (r.Failed && ClaimGone(folder, r.Name)) {
      // Another program took its claim: that program tells what became of it.
      LogBoth(log, QStringLiteral("[DoReadFiles] The claim of ") + what + QStringLiteral(" \"") + path + r.Name +
                       QStringLiteral("\" was gone (another program took it): \"") + path +
                       TReceiptFolder::ClaimName(r.Name) + QStringLiteral("\""));
      return true;
    }
    if (r.LeftClaim)
      kept = KeepLeftClaim(folder, r, leftOpen, log);
    else if (r.Failed)
      kept = SettleFailed(folder, r, leftOpen, log);
    else
      SettlePrinted(folder, r.Name, r.RepName, r.Text, log, r.Steps);
    claimGone = !r.Failed && !claimWasRemoved && r.Steps.ClaimGone;
  } catch (const std::exception& e) {
    const QString failure = FailureText(e);
    r.HoldsUp = FolderWideFailure(FailureErrno(e));
    if (failure != r.LastFailure) {
      r.LastFailure = failure;
      LogBoth(log, QStringLiteral("[DoReadFiles] The report of ") + what + QStringLiteral(" \"") + path + r.Name +
                       QStringLiteral("\" still cannot be written: ") + failure);
    }
    return false;
  }
  log(QStringLiteral("[DoReadFiles] The report of ") + what + QStringLiteral(" \"") + path + r.Name +
          QStringLiteral("\" is written: \"") + path + r.RepName + QStringLiteral("\"") +
          (r.Failed ? QStringLiteral("; its file is \"") + kept + QStringLiteral("\"") : QString()),
      false);
  if (claimGone)
    LogBoth(log, QStringLiteral("[DoReadFiles] The claim of the printed receipt \"") + path + r.Name +
                     QStringLiteral("\" was gone (another program took it): \"") + path +
                     TReceiptFolder::ClaimName(r.Name) + QStringLiteral("\""));
  if (r.Failed && r.Failed->Outcome == TFileOutcome::Unknown && unknown) unknown(kept, r.Failed->Why);
  return true;
}

int Recover(TReceiptFolder& folder, bool reports, const QString& bonFileExt, IFolderMemory& memory, const TLogLine& log,
            const TRecoveryNotices& notices) {
  const QString path = folder.Path();
  const QString why = LeftClaimWhy();
  const bool recovered = memory.Recovered();
  auto noteNotOurs = [&](const QString& claimName) {
    if (memory.FirstNotOurs(claimName))
      log(QStringLiteral("[DelTempFiles] Another user's file under a claim name, left in place: \"") + path +
              claimName + QStringLiteral("\""),
          true);
  };
  // The first claim not ours tells that the locks do not meet.
  auto noteShared = [&](const QString& claimName) {
    if (memory.NoteSharedFolder(QStringLiteral("[DelTempFiles] A claim that is not this program's was found: \"") +
                                path + claimName + QStringLiteral("\"")) &&
        notices.Shared)
      notices.Shared(path);
  };
  // A printed receipt's report found on disk (its mark) cannot be written now: it waits in
  // the runner's memory like any kept one, with a line in both logs.
  auto keepUndelivered = [&](const TMark& mark, const std::exception& e) {
    const QString failure = FailureText(e);
    struct stat st {};
    const bool claimStays = folder.Look(mark.ClaimName, st);
    if (!memory.IsKept(mark.ClaimName))
      memory.Keep(TKeptReport{.Name = mark.ClaimName,
                              .RepName = mark.RepName,
                              .Text = mark.Report,
                              .LastFailure = failure,
                              .HoldsUp = FolderWideFailure(FailureErrno(e)),
                              .Steps = TPrintedSteps{!claimStays, false}});
    LogBoth(log, QStringLiteral("[DelTempFiles] The receipt of \"") + path + mark.ClaimName +
                     QStringLiteral("\" printed before the program ended, but its report cannot be written: ") +
                     failure);
  };
  QString reported;            // the path the report written before the rename names
  std::set<QString> standing;  // the records of claims that stay
  bool waiting = false;        // a claim waits for its report
  TReceiptFolder::TLeftClaimHooks hooks;
  hooks.Settle = [&](const QString& claimName) {
    // Another user's file, found so before: left in place, nothing more said.
    if (memory.KnownNotOurs(claimName)) return true;
    const bool ours = memory.TakeOwnClaim(claimName);
    const bool locksDoNotMeet = memory.LocksDoNotMeet();
    // Left before this runner first looked, or by a job of its own: a left claim. Any other
    // appeared while the runner works here, made by a program whose lock does not meet ours.
    const bool notOurs = recovered && !ours;
    std::optional<TMark> mark;
    const TFoundReceipt found = FindClaim(folder, claimName, memory.IsKept(claimName), notOurs, locksDoNotMeet, mark);
    const TFateStep step = DecideFate(found);
    struct stat st {};
    // The record of a claim whose report the runner keeps stays with it.
    if (step == TFateStep::LeaveKept && folder.Look(claimName, st))
      standing.insert(TReceiptFolder::ClaimRecordName(claimName, st));
    switch (step) {
      case TFateStep::Deliver: {
        try {
          DeliverMarked(folder, *mark, log);
        } catch (const std::exception& e) {
          // It printed: its report waits like any kept one.
          keepUndelivered(*mark, e);
        }
        return true;
      }
      case TFateStep::LeaveToOther:
        if (!found.ClaimMovable || !found.ClaimRecorded)
          noteNotOurs(claimName);
        else
          noteShared(claimName);
        return true;
      case TFateStep::KeepAsUnknown:
        // The first claim not ours tells that the locks do not meet; it is kept as a left one.
        if (notOurs) noteShared(claimName);
        return false;
      case TFateStep::AnswerAgain: return false;
      default: return true;
    }
  };
  hooks.BeforeKept = [&](const QString& claimName, const QString& target) {
    DropOwnFiles(folder, claimName);
    reported = target;
    if (!reports) return true;
    const QString repName = ChangeFileExt(claimName, QStringLiteral(".rep"));
    try {
      WriteFailedReport(folder, repName, UnknownReport(target, why));
      return true;
    } catch (const std::exception& e) {
      const QString failure = FailureText(e);
      LogBoth(log, QStringLiteral("[DelTempFiles] ") + failure);
      // A folder moved away keeps its claim; the runner knows nothing of it any more.
      if (!folder.SameFolder()) return false;
      // The claim stays as it is, beside whatever report stands under its name, and its
      // report waits in the runner's memory.
      memory.Keep(TKeptReport{.Name = claimName,
                              .RepName = repName,
                              .Text = UnknownReport(target, why),
                              .LastFailure = failure,
                              .HoldsUp = FolderWideFailure(FailureErrno(e)),
                              .Failed = TFileVerdict{TFileOutcome::Unknown, why},
                              .LeftClaim = true});
      waiting = true;
      struct stat st {};
      if (folder.Look(claimName, st)) standing.insert(TReceiptFolder::ClaimRecordName(claimName, st));
      LogBoth(log, QStringLiteral("[DelTempFiles] The claim \"") + path + claimName +
                       QStringLiteral("\" left by an earlier run stays as it is until its report \"") + path + repName +
                       QStringLiteral("\" can be written"));
      if (notices.Notice) notices.Notice(FailedReportKeptText(path + claimName, failure));
      return false;
    }
  };
  QStringList ownFiles;
  hooks.OwnFile = [&](const QString& name) { ownFiles.append(name); };
  std::vector<std::pair<QString, QString>> keptClaims;  // claim name, kept path
  hooks.NotMovable = noteNotOurs;
  const int count = folder.RecoverLeftClaims(
      [&](const QString& claimName, const QString& kept) {
        // The name was taken between the look and the rename: the report names the file.
        if (kept != reported && reports) {
          try {
            WriteFailedReport(folder, ChangeFileExt(claimName, QStringLiteral(".rep")), UnknownReport(kept, why));
          } catch (const std::exception& e) {
            LogBoth(log, QStringLiteral("[DelTempFiles] ") + FailureText(e));
          }
        }
        keptClaims.emplace_back(claimName, kept);
        if (notices.Unknown) notices.Unknown(kept, why);
      },
      bonFileExt, hooks);
  // A receipt recorded before its claim's rename is linked to the claim's ".unk"; else the
  // receipt the printer may still hold open belongs to the one claim left.
  TLeftOpenReceipts& leftOpen = memory.LeftOpen();
  for (const auto& [claimName, kept] : keptClaims)
    leftOpen.ClaimKeptAsUnknown(folder, claimName, kept,
                                reports ? ChangeFileExt(claimName, QStringLiteral(".rep")) : QString(),
                                UnknownReport(kept, why), keptClaims.size() == 1 && !waiting);
  // Every left claim is decided now: a record of a receipt's opening has told what it could
  // (while a claim waits for its report, it is kept for it).
  if (!waiting) leftOpen.Opened(folder, true);
  // A claim's record whose claim is decided (or was never made) goes.
  for (const QString& name : ownFiles) {
    struct stat st {};
    if (TReceiptFolder::IsClaimRecordName(name) && !standing.count(name) && folder.Look(name, st) &&
        S_ISREG(st.st_mode) && st.st_uid == ::geteuid())
      folder.RemoveFile(name);
  }
  RecoverOwnFiles(folder, ownFiles, log, keepUndelivered,
                  [&](const QString& claimName) { return memory.IsKept(claimName); });
  memory.SetRecovered();
  return count;
}

}  // namespace uReceiptFate

}  // namespace fp
