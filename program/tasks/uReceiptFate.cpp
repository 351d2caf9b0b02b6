#include "program/tasks/uReceiptFate.h"

#include "platform/SysErrorText.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QCryptographicHash>
#include <QFile>

#include <cerrno>
#include <set>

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

bool Ours(TReceiptFolder& folder, const QString& name) {
  struct stat st {};
  return folder.Look(name, st) && S_ISREG(st.st_mode) && st.st_uid == ::geteuid();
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
               const std::string& report, const TLogLine& log) {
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
      if (Ours(folder, name)) folder.RemoveFile(name);
}

namespace {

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
  if (!steps.ClaimRemoved) {
    struct stat st {};
    if (!folder.Look(claimName, st) || !S_ISREG(st.st_mode)) {
      steps.ClaimGone = true;
    } else {
      // Once the mark is on disk the receipt is known to have printed, whenever the program
      // stops; its answer follows. Without a mark the answer becomes the report at once, while
      // the claim stays: a stop before the claim goes then keeps the receipt as unknown
      // outcome, never without its report.
      const bool marked = WriteMark(folder, name, repName, answer, report, log);
      if (!repName.isEmpty()) ReportStep(folder, repName, [&] { folder.WriteOwnFile(answer, report); });
      if (!marked && !repName.isEmpty()) {
        ReportStep(folder, repName, [&] { folder.RenameToReport(answer, repName); });
        delivered = true;
      }
      steps.ClaimGone = !folder.FinishPrinted(name);
    }
    steps.ClaimRemoved = true;
  }
  if (!repName.isEmpty() && !delivered) {
    ReportStep(folder, repName, [&] {
      // The answer may have gone meanwhile (it was never delivered): it is written again.
      std::string held;
      struct stat answerSt {};
      if (!folder.ReadFile(answer, held, answerSt, report.size()) || held != report)
        folder.WriteOwnFile(answer, report);
      // The one commit point of the delivery.
      folder.RenameToReport(answer, repName);
    });
  }
  DropOwnFiles(folder, claimName);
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
  if (mark && !mark->AnswerName.isEmpty()) found.Answer = Ours(folder, mark->AnswerName);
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
      if (!Ours(folder, name)) continue;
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
      found.Answer = !mark->AnswerName.isEmpty() && Ours(folder, mark->AnswerName);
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
      if (Ours(folder, name)) named.insert(mark->AnswerName);
    } catch (const std::exception& e) {
      // It stays, and is tried again at the next recovery.
      named.insert(name);
      log(QStringLiteral("[DelTempFiles] ") + FolderErrorText(e), true);
      log(QStringLiteral("[DelTempFiles] ") + FolderErrorText(e), false);
    }
  }
  for (const QString& name : names) {
    if (!IsAnswerName(name) || named.count(name) || !Ours(folder, name)) continue;
    // An answer no mark names: the program stopped before the mark, and its claim has been
    // decided without it.
    TFoundReceipt found;
    found.Answer = true;
    if (DecideFate(found) == TFateStep::DropAnswer) folder.RemoveFile(name);
  }
}

}  // namespace uReceiptFate

}  // namespace fp
