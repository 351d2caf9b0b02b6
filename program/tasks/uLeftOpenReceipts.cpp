#include "program/tasks/uLeftOpenReceipts.h"

#include <sys/stat.h>
#include <unistd.h>

#include <QByteArray>
#include <QList>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <exception>
#include <functional>

#include "program/app/uConst.h"
#include "program/app/uStrRes.h"
#include "program/receipts/uECRFileReader.h"
#include "program/receipts/uReceiptFolder.h"

namespace fp {

namespace {

using F = TLeftOpenSettled::TFate;

QString Cents(double amount) { return QString::number(amount, 'f', 2); }

// The record of a receipt left open: its first line and the most it may hold.
const std::string kRecordHead = "DriverFiscalPrinterX4 receipt left open";
const std::string kOpeningHead = "DriverFiscalPrinterX4 receipt opening";
constexpr size_t kRecordLimit = 4 * 1024 * 1024;

std::string Field(const QString& text) { return text.toUtf8().toPercentEncoding().toStdString(); }
QString Unfield(const QByteArray& field) { return QString::fromUtf8(QByteArray::fromPercentEncoding(field)); }

std::string Number(double v) { return QString::number(v, 'g', 17).toStdString(); }

// The claim name of a receipt file's path.
QString ClaimOf(const QString& file) {
  return TReceiptFolder::ClaimName(file.mid(file.lastIndexOf(QLatin1Char('/')) + 1));
}

// The names a record of the program's (of a receipt's opening, of a receipt left open) may
// take: the plain one, and the next ones when something not ours stands under those before.
constexpr int kRecordSlots = 3;

// Writes `record` (synced) under `name` while it is still ours, else under the first of the
// names `nameOf(slot)` under which nothing stands that is not ours; `name` gets the one
// written. 0, or the errno of the failure (EEXIST: every name is taken by something not
// ours; ESTALE: the folder is no longer the one the job started in). A folder put there
// between the look and the rename: the next name.
int WriteUnderFreeName(TReceiptFolder& folder, QString& name, const std::function<QString(int)>& nameOf, int count,
                       const std::string& record) {
  int error = EEXIST;
  for (int slot = -1; slot < count; ++slot) {
    const QString candidate = slot < 0 ? name : nameOf(slot);
    if (candidate.isEmpty() || (slot >= 0 && candidate == name)) continue;
    struct stat st {};
    if (folder.Look(candidate, st)) {
      if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    } else if (errno != ENOENT) {
      return errno;
    }
    try {
      folder.WriteOwnFile(candidate, record);
      name = candidate;
      return 0;
    } catch (const EReceiptFolderError& e) {
      error = e.Error != 0 ? e.Error : ESTALE;
      if (error != EISDIR && error != ENOTEMPTY && error != EEXIST) return error;
    }
  }
  return error;
}

// Removes this user's regular files under the names `nameOf(slot)`; false when one stays.
bool RemoveOwnFiles(TReceiptFolder& folder, const std::function<QString(int)>& nameOf, int count) {
  bool removed = true;
  for (int slot = 0; slot < count; ++slot) {
    const QString name = nameOf(slot);
    try {
      if (folder.IsOwnFile(name) && !folder.RemoveFile(name)) removed = false;
    } catch (const std::exception&) {
      removed = false;
    }
  }
  return removed;
}

}  // namespace

// ---- What became of a receipt ----

bool uLeftOpenReceipts::OnOtherPrinter(const TLeftOpenReceipt& left, const std::string& printerNow) {
  return !left.Printer.empty() && !printerNow.empty() && left.Printer != printerNow;
}

TLeftOpenSettled uLeftOpenReceipts::Settled(const TLeftOpenReceipt& left, const QString& by,
                                            const std::string& docAfter, const std::string& printerNow) {
  TLeftOpenSettled s;
  s.File = left.File;
  s.NonFiscal = left.NonFiscal;
  s.Kept = left.Kept;
  s.RepName = left.RepName;
  s.RepText = left.RepText;
  const TLeftOpenReceipt::THeld& b = left.Before;
  if (OnOtherPrinter(left, printerNow)) {
    // Opened on another printer (another desk on the same folder): this desk's printer tells
    // nothing of it, and nothing of it is ended here.
    s.Became = QStringLiteral("opened on the printer %1, not on this desk's printer %2, and was not looked at")
                   .arg(QString::fromStdString(left.Printer), QString::fromStdString(printerNow));
    s.OtherPrinter = left.Printer;
    return s;
  }
  // The printer's number recorded before its opening, and the one now, tell whether it printed.
  const bool numbered = b.Read && !b.Open && left.OpeningRead && !docAfter.empty();
  if (left.NonFiscal && !numbered) {
    // The receipt status tells of fiscal receipts only; a non-fiscal one is closed.
    s.Fate = F::Closed;
    s.Became = QStringLiteral("closed ") + by;
  } else if (b.Read && !b.Open && left.ClosingSent) {
    // Nothing else ended it since (the settle comes before anything that would): its own
    // closing ran.
    s.Fate = F::Closed;
    s.Became = QStringLiteral("closed by its own closing (no longer open ") + by + QStringLiteral(")");
  } else if (numbered) {
    // Nothing else prints between its opening and this look (one receipt at a time, and the
    // first job settles it): a later document number is this receipt's, closed. A fiscal one
    // the printer no longer held closed before the program ended, with the total recorded
    // before its closing; a non-fiscal one (which the receipt status does not show) may have
    // been closed by the settle.
    const QString before = QString::fromStdString(left.OpeningDoc);
    if (docAfter != left.OpeningDoc) {
      s.Fate = F::Closed;
      s.Became = QStringLiteral("closed%1 (the printer's last document number was %2 before its opening and is %3 ")
                     .arg(left.NonFiscal ? QString() : QStringLiteral(" before the program ended"), before,
                          QString::fromStdString(docAfter)) +
                 by + QStringLiteral(")");
      s.Total = left.ClosingTotal;
      s.TotalRead = left.ClosingTotalRead && !left.NonFiscal;
    } else {
      s.Fate = F::NotPrinted;
      s.Became = QStringLiteral(
                     "not printed (the printer's last document number is still %1, as before its "
                     "opening, ")
                     .arg(before) +
                 by + QStringLiteral(")");
    }
  } else if (!b.Read || !b.Open) {
    s.Became = QStringLiteral("no longer open ") + by;
  } else {
    s.Total = b.Total;
    s.TotalRead = true;
    s.Paid = b.Paid;
    const QString amounts = QStringLiteral(" (total %1, paid %2)").arg(Cents(b.Total), Cents(b.Paid));
    if (b.Paid > 0) {
      // A payment was taken, so the printer no longer lets it be cancelled: it takes the
      // rest in cash and closes it. Whole cents: the difference of two sums leaves a trace
      // of noise on a paid receipt.
      s.CashRest = std::max<int64_t>(0, std::llround((b.Total - b.Paid) * 100)) / 100.0;
      s.Fate = s.CashRest > 0 ? F::ClosedRestInCash : F::Closed;
      s.Became = QStringLiteral("closed ") + by +
                 (s.CashRest > 0 ? QStringLiteral(", the rest of %1 paid in cash").arg(Cents(s.CashRest))
                                 : QStringLiteral(", paid in full")) +
                 amounts;
    } else {
      s.Fate = F::Cancelled;
      s.Became = QStringLiteral("cancelled ") + by + amounts;
    }
  }
  if (s.Fate == F::Closed || s.Fate == F::ClosedRestInCash) s.DocNumber = docAfter;
  return s;
}

std::string uLeftOpenReceipts::SettledReportLines(const TLeftOpenSettled& settled, bool booking) {
  QString advice;
  switch (settled.Fate) {
    case F::Cancelled:
    case F::NotPrinted: advice = QStringLiteral("Nothing of it printed: it is safe to send again."); break;
    case F::ClosedRestInCash:
    case F::Closed: advice = QStringLiteral("It printed: do not send it again."); break;
    case F::NotKnown: advice = QStringLiteral("Check the printer's journal before sending it again."); break;
  }
  std::string lines = "[SETTLED]" +
                      uConst::ToCp1251(QStringLiteral("The receipt left open on the printer was ") + settled.Became +
                                       QStringLiteral(". ") + advice) +
                      "\r\n";
  const bool printed = settled.Fate == F::Closed || settled.Fate == F::ClosedRestInCash;
  if (booking && printed) {
    // As a printed receipt's report gives them: its number, and (a fiscal one) its total.
    if (!settled.DocNumber.empty()) lines += "No Bon:" + settled.DocNumber + "\r\n";
    // (A receipt whose own closing ran has its running totals in the report already.)
    if (!settled.NonFiscal && settled.TotalRead)
      lines += "Total:" + uECRFileReader::FormatFixed(settled.Total, 1, 2) + "\r\n";
  }
  return lines;
}

QString uLeftOpenReceipts::SettledOperatorText(const TLeftOpenSettled& settled) {
  using namespace uStrRes;
  const QString name = settled.Kept.mid(settled.Kept.lastIndexOf(QLatin1Char('/')) + 1);
  switch (settled.Fate) {
    case F::Cancelled: return Message(S_LeftCancelled).arg(name);
    case F::NotPrinted: return Message(S_LeftNotPrinted).arg(name);
    case F::ClosedRestInCash: return Message(S_LeftClosedCash).arg(name, Cents(settled.CashRest));
    case F::Closed: return Message(S_LeftClosed).arg(name);
    case F::NotKnown: break;
  }
  if (!settled.OtherPrinter.empty())
    return Message(S_LeftOtherPrinter).arg(name, QString::fromStdString(settled.OtherPrinter));
  return Message(S_LeftNotKnown).arg(name);
}

// ---- The keeper ----

QString TLeftOpenReceipts::RecordName(int slot) {
  return TReceiptFolder::OwnName(QStringLiteral("receipt"),
                                 slot == 0 ? QStringLiteral(".leftopen") : QStringLiteral(".%1.leftopen").arg(slot));
}

void TLeftOpenReceipts::Remember(const QString& folder, const QString& file, bool nonFiscal, bool closingSent,
                                 const std::string& printer) {
  std::lock_guard<std::mutex> lock(FLock);
  TLeftOpenReceipt& left = FLeft[folder] = TLeftOpenReceipt();
  left.File = file;
  left.Printer = printer;
  left.NonFiscal = nonFiscal;
  left.ClosingSent = closingSent;
  FRecorded[folder] = false;
}

bool TLeftOpenReceipts::KeptAsUnknown(TReceiptFolder& folder, const QString& file, const QString& kept,
                                      const QString& repName, const std::string& repText) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FLeft.find(folder.Path());
  if (it == FLeft.end() || it->second.File != file) return false;
  it->second.Kept = kept;
  it->second.RepName = repName;
  it->second.RepText = repText;
  const bool recorded = WriteRecord(folder, it->second);
  FRecorded[folder.Path()] = recorded;
  return recorded;
}

void TLeftOpenReceipts::ClaimKeptAsUnknown(TReceiptFolder& folder, const QString& claimName, const QString& kept,
                                           const QString& repName, const std::string& repText, bool alone) {
  std::lock_guard<std::mutex> lock(FLock);
  const QString& path = folder.Path();
  if (const auto it = FLeft.find(path); it != FLeft.end()) {
    Link(folder, it->second, claimName, kept, repName, repText);
    return;
  }
  if (!FLooked[path]) {
    FLooked[path] = true;
    if (std::optional<TLeftOpenReceipt> recorded = ReadRecord(folder)) {
      FLeft[path] = *recorded;
      FRecorded[path] = true;
      Link(folder, FLeft[path], claimName, kept, repName, repText);
      return;
    }
  }
  // The printer's number before the claim's opening tells whether it printed, open or not.
  const std::optional<TOpening> opening = ReadOpening(folder, claimName);
  if (!alone && !opening) return;
  TLeftOpenReceipt left;
  left.File = kept;
  left.Kept = kept;
  left.RepName = repName;
  left.RepText = repText;
  left.MayNotHaveOpened = true;
  left.OpeningRead = opening.has_value();
  if (opening) {
    left.NonFiscal = opening->NonFiscal;
    left.OpeningDoc = opening->DocNumber;
    left.ClosingTotalRead = opening->TotalRead;
    left.ClosingTotal = opening->Total;
    left.Printer = opening->Printer;
  }
  FLeft[path] = left;
  FRecorded[path] = WriteRecord(folder, left);
  if (opening && FRecorded[path]) RemoveOpenings(folder);
}

QString TLeftOpenReceipts::OpeningRecordName(int slot) {
  return TReceiptFolder::OwnName(QStringLiteral("receipt"),
                                 slot == 0 ? QStringLiteral(".opening") : QStringLiteral(".%1.opening").arg(slot));
}

int TLeftOpenReceipts::Opening(TReceiptFolder& folder, const QString& file, const std::string& docNumber,
                               bool nonFiscal, const std::string& printer) {
  std::lock_guard<std::mutex> lock(FLock);
  TOpening opening;
  opening.File = file;
  opening.Printer = printer;
  opening.DocNumber = docNumber;
  opening.NonFiscal = nonFiscal;
  const int error = WriteOpening(folder, opening);
  if (error == 0)
    FOpenings[folder.Path()] = opening;
  else
    FOpenings.erase(folder.Path());
  return error;
}

bool TLeftOpenReceipts::Closing(TReceiptFolder& folder, const QString& file, double total) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FOpenings.find(folder.Path());
  if (it == FOpenings.end() || it->second.File != file || it->second.NonFiscal) return false;
  it->second.TotalRead = true;
  it->second.Total = total;
  return WriteOpening(folder, it->second) == 0;
}

int TLeftOpenReceipts::WriteOpening(TReceiptFolder& folder, TOpening& opening) {
  const std::string record = kOpeningHead + "\r\nfile " + Field(opening.File) + "\r\ndoc " +
                             Field(QString::fromStdString(opening.DocNumber)) + "\r\nnonfiscal " +
                             (opening.NonFiscal ? "1" : "0") + "\r\ntotal " +
                             (opening.TotalRead ? Number(opening.Total) : std::string("-")) + "\r\nprinter " +
                             Field(QString::fromStdString(opening.Printer)) + "\r\n";
  const int error =
      WriteUnderFreeName(folder, opening.Name, &TLeftOpenReceipts::OpeningRecordName, kRecordSlots, record);
  if (error == 0) FOpeningNames[folder.Path()].insert(opening.Name);
  return error;
}

bool TLeftOpenReceipts::RemoveOpenings(TReceiptFolder& folder) {
  return RemoveOwnFiles(folder, &TLeftOpenReceipts::OpeningRecordName, kRecordSlots);
}

bool TLeftOpenReceipts::Opened(TReceiptFolder& folder, bool sweep) {
  std::lock_guard<std::mutex> lock(FLock);
  const QString& path = folder.Path();
  FOpenings.erase(path);
  if (sweep || !FOpeningsSwept.count(path)) {
    if (!RemoveOpenings(folder)) return false;
    FOpeningsSwept.insert(path);
    FOpeningNames.erase(path);
    return true;
  }
  // Once the folder was swept, the records on disk are those this keeper wrote since: only
  // they are looked at (a share pays for every look at a name).
  std::set<QString>& names = FOpeningNames[path];
  for (auto it = names.begin(); it != names.end();) {
    try {
      if (folder.IsOwnFile(*it) && !folder.RemoveFile(*it)) return false;
    } catch (const std::exception&) {
      return false;
    }
    it = names.erase(it);
  }
  return true;
}

std::optional<TLeftOpenReceipts::TOpening> TLeftOpenReceipts::ReadOpening(TReceiptFolder& folder,
                                                                          const QString& claimName) {
  std::optional<TOpening> found;
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    std::string data;
    struct stat st {};
    const QString name = OpeningRecordName(slot);
    if (!folder.ReadFile(name, data, st, 4096) || st.st_uid != ::geteuid()) continue;
    const QList<QByteArray> lines = QByteArray::fromStdString(data).split('\n');
    if (lines.size() < 3 || lines[0].trimmed() != QByteArray::fromStdString(kOpeningHead)) continue;
    const QByteArray file = lines[1].trimmed(), doc = lines[2].trimmed();
    if (!file.startsWith("file ") || !doc.startsWith("doc ")) continue;
    TOpening opening;
    opening.Name = name;
    opening.File = Unfield(file.mid(5));
    if (ClaimOf(opening.File) != claimName) continue;
    opening.DocNumber = Unfield(doc.mid(4)).toStdString();
    for (qsizetype i = 3; i < lines.size(); ++i) {
      const QByteArray line = lines[i].trimmed();
      if (line == "nonfiscal 1") opening.NonFiscal = true;
      if (line.startsWith("total ") && line.mid(6) != "-") opening.Total = line.mid(6).toDouble(&opening.TotalRead);
      if (line.startsWith("printer ")) opening.Printer = Unfield(line.mid(8)).toStdString();
    }
    if (!found || (opening.TotalRead && !found->TotalRead)) found = opening;
  }
  return found;
}

bool TLeftOpenReceipts::Remembered(const QString& folder) const {
  std::lock_guard<std::mutex> lock(FLock);
  return FLeft.count(folder) != 0;
}

std::optional<TLeftOpenReceipt> TLeftOpenReceipts::Left(TReceiptFolder& folder) {
  std::lock_guard<std::mutex> lock(FLock);
  const QString& path = folder.Path();
  if (const auto it = FLeft.find(path); it != FLeft.end()) return it->second;
  if (path.isEmpty() || FLooked[path]) return std::nullopt;
  std::optional<TLeftOpenReceipt> left = ReadRecord(folder);
  if (left && !left->MayNotHaveOpened) {
    // Recorded before its claim's rename, which never came: the recovery keeps the claim as
    // unknown outcome with a report of its own and links the record to it first.
    struct stat st {};
    if (folder.Look(ClaimOf(left->File), st) && S_ISREG(st.st_mode)) return std::nullopt;
  }
  FLooked[path] = true;
  if (left) {
    FLeft[path] = *left;
    FRecorded[path] = true;
  }
  return left;
}

bool TLeftOpenReceipts::Settling(TReceiptFolder& folder, const TLeftOpenReceipt::THeld& before) {
  std::lock_guard<std::mutex> lock(FLock);
  const auto it = FLeft.find(folder.Path());
  if (it == FLeft.end()) return false;
  it->second.Before = before;
  return !FRecorded[folder.Path()] || WriteRecord(folder, it->second);
}

void TLeftOpenReceipts::Done(TReceiptFolder& folder) {
  std::lock_guard<std::mutex> lock(FLock);
  const QString& path = folder.Path();
  FLeft.erase(path);
  // A record that cannot be removed is found again by the next run, which then finds the
  // report already holding the lines and only tells the operator. Only this user's files
  // under the record's names go: what another put there is not ours.
  if (FRecorded[path]) RemoveOwnFiles(folder, &TLeftOpenReceipts::RecordName, kRecordSlots);
  FRecorded[path] = false;
  FRecordNames.erase(path);
}

bool TLeftOpenReceipts::Link(TReceiptFolder& folder, TLeftOpenReceipt& left, const QString& claimName,
                             const QString& kept, const QString& repName, const std::string& repText) {
  if (left.MayNotHaveOpened || ClaimOf(left.File) != claimName) return false;
  left.Kept = kept;
  left.RepName = repName;
  left.RepText = repText;
  FRecorded[folder.Path()] = WriteRecord(folder, left);
  return true;
}

bool TLeftOpenReceipts::WriteRecord(TReceiptFolder& folder, const TLeftOpenReceipt& left) {
  const TLeftOpenReceipt::THeld& b = left.Before;
  const std::string record =
      kRecordHead + "\r\nfile " + Field(left.File) + "\r\nnonfiscal " + (left.NonFiscal ? "1" : "0") + "\r\nunsure " +
      (left.MayNotHaveOpened ? "1" : "0") + (left.ClosingSent ? " 1" : " 0") + "\r\nkept " + Field(left.Kept) +
      "\r\nreport " + Field(left.RepName) + "\r\nbefore " + (b.Read ? "1 " : "0 ") + (b.Open ? "1 " : "0 ") +
      Number(b.Total) + " " + Number(b.Paid) + " " + Field(QString::fromStdString(b.DocNumber)) + "\r\nopening " +
      (left.OpeningRead ? "1 " : "0 ") + Field(QString::fromStdString(left.OpeningDoc)) +
      (left.ClosingTotalRead ? " 1 " : " 0 ") + Number(left.ClosingTotal) + " " +
      Field(QString::fromStdString(left.Printer)) + "\r\n\r\n" + left.RepText;
  return WriteUnderFreeName(folder, FRecordNames[folder.Path()], &TLeftOpenReceipts::RecordName, kRecordSlots,
                            record) == 0;
}

std::optional<TLeftOpenReceipt> TLeftOpenReceipts::ReadRecord(TReceiptFolder& folder) {
  // Only a record this user wrote counts: in a folder others can write, theirs proves nothing.
  for (int slot = 0; slot < kRecordSlots; ++slot) {
    std::string data;
    struct stat st {};
    if (!folder.ReadFile(RecordName(slot), data, st, kRecordLimit) || st.st_uid != ::geteuid()) continue;
    if (std::optional<TLeftOpenReceipt> left = ParseRecord(data)) {
      FRecordNames[folder.Path()] = RecordName(slot);
      return left;
    }
  }
  return std::nullopt;
}

std::optional<TLeftOpenReceipt> TLeftOpenReceipts::ParseRecord(const std::string& data) {
  const size_t end = data.find("\r\n\r\n");
  if (end == std::string::npos) return std::nullopt;
  const QList<QByteArray> lines = QByteArray::fromStdString(data.substr(0, end)).split('\n');
  if (lines.size() != 8 || lines[0].trimmed() != QByteArray::fromStdString(kRecordHead)) return std::nullopt;
  auto value = [&](int i, const char* key) -> std::optional<QByteArray> {
    const QByteArray line = lines[i].endsWith('\r') ? lines[i].chopped(1) : lines[i];
    const QByteArray prefix = QByteArray(key) + ' ';
    if (!line.startsWith(prefix)) return std::nullopt;
    return line.mid(prefix.size());
  };
  const auto file = value(1, "file"), nonFiscal = value(2, "nonfiscal"), unsure = value(3, "unsure"),
             kept = value(4, "kept"), report = value(5, "report"), before = value(6, "before"),
             opening = value(7, "opening");
  if (!file || !nonFiscal || !unsure || !kept || !report || !before || !opening) return std::nullopt;
  const QList<QByteArray> openingFields = opening->split(' ');
  if (openingFields.size() != 2 && openingFields.size() != 4 && openingFields.size() != 5) return std::nullopt;
  const QList<QByteArray> held = before->split(' ');
  if (held.size() != 5) return std::nullopt;
  TLeftOpenReceipt left;
  left.File = Unfield(*file);
  left.NonFiscal = *nonFiscal == "1";
  const QList<QByteArray> flags = unsure->split(' ');
  if (flags.size() != 2) return std::nullopt;
  left.MayNotHaveOpened = flags[0] == "1";
  left.ClosingSent = flags[1] == "1";
  left.Kept = Unfield(*kept);
  left.RepName = Unfield(*report);
  if (left.RepName.contains(QLatin1Char('/'))) return std::nullopt;
  left.RepText = data.substr(end + 4);
  left.Before.Read = held[0] == "1";
  left.Before.Open = held[1] == "1";
  left.Before.Total = held[2].toDouble();
  left.Before.Paid = held[3].toDouble();
  left.Before.DocNumber = Unfield(held[4]).toStdString();
  left.OpeningRead = openingFields[0] == "1";
  left.OpeningDoc = Unfield(openingFields[1]).toStdString();
  if (openingFields.size() >= 4 && openingFields[2] == "1")
    left.ClosingTotal = openingFields[3].toDouble(&left.ClosingTotalRead);
  if (openingFields.size() == 5) left.Printer = Unfield(openingFields[4]).toStdString();
  return left;
}

}  // namespace fp
