#pragma once
// Receipts that a failed file left open on the printer, from the failure to the moment the
// program knows what became of them.
//
// A failed file whose receipt was opened and not closed leaves that receipt open on the
// printer. Whatever next talks to the printer would end it on its own (the next opening, a
// report, a cash operation, the end of any job's connection), so the worker settles it
// itself first, at the start of the next job, before the next receipt file and before a job
// lets go of the printer: it reads what the printer holds for the receipt, records that on
// disk (the commit point), ends the receipt (the printer cancels it when nothing was paid,
// else takes the unpaid rest in cash and closes it), reads what became of it, and tells it
// once, with the amounts: in the log, in the report of a file kept as unknown outcome
// ("[SETTLED]..." and, for a receipt that printed, the lines a point-of-sale program books
// from) and to the operator.
//
// The record of a file kept as unknown outcome is a hidden file of the program's own in the
// receipt folder, written whole under a temporary name, synced and renamed into place: a
// kill or a power cut anywhere between the failure and the told settle leaves it, and the
// next run's first job finds it, reads the printer again and tells what became of the
// receipt (from the amounts recorded before the settle when the printer shows it ended).
//
// One keeper per runner (desk), kept by its folder care; the jobs run on their own threads,
// so every call may come from any thread.
#include <QString>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace fp {

class TReceiptFolder;

// A receipt of a failed file that may still be open on the printer.
struct TLeftOpenReceipt {
  QString File;  // the receipt file's path as it was printed (folder + listed name)
  bool NonFiscal = false;
  // The file was kept as unknown outcome: the path it got, and its report's name in the
  // folder with the text written there (no name: no report was written).
  QString Kept;
  QString RepName;
  std::string RepText;
  // A claim left by a run that ended while it printed: its receipt may never have been
  // opened, so a printer that holds none open tells nothing of it.
  bool MayNotHaveOpened = false;
  // Its closing was sent (whatever came back): a printer that holds it no longer closed it.
  bool ClosingSent = false;
  // The printer's last document number recorded just before its opening (OpeningRead): a
  // printer that holds it no longer and shows a later number closed it.
  bool OpeningRead = false;
  std::string OpeningDoc;
  // The receipt's total recorded just before its closing was sent (ClosingTotalRead): the
  // total of a receipt that closed so.
  bool ClosingTotalRead = false;
  double ClosingTotal = 0;
  // What the printer held for it when its settle began (Read false: the settle has not begun).
  struct THeld {
    bool Read = false;  // the printer's receipt status was read
    bool Open = false;  // a receipt was open
    double Total = 0;   // its total and what of it was paid
    double Paid = 0;
    std::string DocNumber;  // the printer's last document number
  } Before;
};

// What became of a receipt left open.
struct TLeftOpenSettled {
  enum class TFate : uint8_t {
    Cancelled,         // a fiscal receipt with nothing paid: nothing of it printed
    ClosedRestInCash,  // closed, the unpaid rest (CashRest) paid in cash
    Closed,            // closed: it was paid in full, or it was non-fiscal, or its own closing ran
    NotPrinted,        // not open, and the printer's last document number is the one before its opening
    NotKnown,          // no longer open when it was looked at
  };
  QString File;    // the left receipt's file (TLeftOpenReceipt::File)
  QString Became;  // "cancelled at the start of ...", "closed before ..., the rest of 20.00 paid in cash"...
  TFate Fate = TFate::NotKnown;
  bool NonFiscal = false;
  double Total = 0;  // the receipt's total (fiscal, when read: TotalRead)
  bool TotalRead = false;
  double Paid = 0;  // what was paid before the settle
  double CashRest = 0;
  std::string DocNumber;  // the closed receipt's number (empty when not known)
  // Of TLeftOpenReceipt: the unknown-outcome file and its report.
  QString Kept;
  QString RepName;
  std::string RepText;
};

namespace uLeftOpenReceipts {

// What became of `left`, ended `by` (a text such as "at the start of the printer check"):
// from what the printer held before the settle (left.Before) and its last document number
// read after it (empty when not read).
TLeftOpenSettled Settled(const TLeftOpenReceipt& left, const QString& by, const std::string& docAfter);

// The lines added to the report of a file kept as unknown outcome once its receipt is
// settled: "[SETTLED]" with what became of it and whether the file may be sent again; for a
// receipt that printed, with `booking`, then the lines a point-of-sale program books from, in
// a printed receipt's form ("No Bon:" with its number, "Total:" with its total).
std::string SettledReportLines(const TLeftOpenSettled& settled, bool booking);
// The same for the operator, in the window's language, with the file's name.
QString SettledOperatorText(const TLeftOpenSettled& settled);

}  // namespace uLeftOpenReceipts

class TLeftOpenReceipts {
 public:
  TLeftOpenReceipts() = default;
  TLeftOpenReceipts(const TLeftOpenReceipts&) = delete;
  TLeftOpenReceipts& operator=(const TLeftOpenReceipts&) = delete;

  // A failed file `file` of the folder left its receipt open (opened, not closed; its
  // closing may have been sent).
  void Remember(const QString& folder, const QString& file, bool nonFiscal, bool closingSent);
  // The failed file `file`, whose receipt is remembered as left open, is to be kept as
  // unknown outcome under `kept`, with the report `repName` (empty: none) holding `repText`:
  // the receipt is recorded on disk, so that its settle is told in that report after any
  // cut. Called before the claim is renamed (the record is the commit point: a cut after it
  // leaves the claim, which the recovery keeps as unknown outcome and links to the record),
  // and once more when the rename gave another name. False (the record could not be
  // written) leaves it in memory only.
  bool KeptAsUnknown(TReceiptFolder& folder, const QString& file, const QString& kept, const QString& repName,
                     const std::string& repText);
  // A claim `claimName` left by a run that ended while it printed was kept as unknown
  // outcome under `kept`, its report `repName` (empty: none) holding `repText`. A receipt
  // recorded for that claim's file before its rename is linked to it (the record names
  // `kept` and that report from now on). Else the program prints one receipt at a time and
  // ends a receipt left open before it takes the next file, so a receipt the printer holds
  // open now is that claim's when it is the one claim kept (`alone`): it is recorded as
  // such, unless a receipt left open is known for the folder already.
  void ClaimKeptAsUnknown(TReceiptFolder& folder, const QString& claimName, const QString& kept, const QString& repName,
                          const std::string& repText, bool alone);
  // The receipt left open for the folder: remembered, or recorded on disk by an earlier run
  // (looked for once per folder: only this keeper writes records). A record whose file's
  // claim still stands (the run ended before its rename) waits until the recovery has kept
  // that claim and linked it.
  std::optional<TLeftOpenReceipt> Left(TReceiptFolder& folder);
  // Whether a receipt is remembered as left open for the folder (memory only).
  bool Remembered(const QString& folder) const;
  // The settle begins: what the printer holds is recorded (on disk for a recorded receipt,
  // synced) before anything ends it. False when the record could not be written: the
  // receipt is then not to be ended yet.
  bool Settling(TReceiptFolder& folder, const TLeftOpenReceipt::THeld& before);
  // The settle was told: the receipt is forgotten and its record removed.
  void Done(TReceiptFolder& folder);
  // The record's names in the receipt folder (hidden, the program's own): the plain one,
  // and the next ones when something that is not the program's stands under those before.
  static QString RecordName(int slot = 0);

  // A receipt of the claimed file `file` (`nonFiscal`: a non-fiscal one) is about to be
  // opened; the printer's last document number is `docNumber`. Recorded on disk (synced)
  // before the opening, so that a run ended before the receipt's fate was written leaves the
  // number beside its claim. The record takes the first of its names (OpeningRecordName)
  // under which nothing stands that is not the program's. 0 when it was written; else the
  // errno of the failure (EEXIST: every name of the record is taken by something not ours;
  // ESTALE: the folder is no longer the one the job started in).
  int Opening(TReceiptFolder& folder, const QString& file, const std::string& docNumber, bool nonFiscal);
  // The fiscal receipt of `file` recorded by Opening is about to be closed; its total is
  // `total`. The record is written again with it (synced) before the closing is sent, so
  // that a run ended before the receipt's fate was written leaves its total too. False when
  // it could not be (or no opening of that file is recorded).
  bool Closing(TReceiptFolder& folder, const QString& file, double total);
  // The fate of the receipt recorded by Opening is written (its mark, its ".err" or ".unk"),
  // or the recovery of left claims is done: the record goes. False when it could not.
  bool Opened(TReceiptFolder& folder);
  static QString OpeningRecordName(int slot = 0);
  // What the record of a receipt's opening holds.
  struct TOpening {
    QString File;
    std::string DocNumber;
    bool NonFiscal = false;
    bool TotalRead = false;  // the total was recorded before the closing
    double Total = 0;
    QString Name;  // the record's name in the folder
  };

 private:
  bool WriteRecord(TReceiptFolder& folder, const TLeftOpenReceipt& left);
  // Links a failed file's receipt recorded before its claim's rename to the claim
  // `claimName` kept under `kept`; false when `left` is not that claim's.
  bool Link(TReceiptFolder& folder, TLeftOpenReceipt& left, const QString& claimName, const QString& kept,
            const QString& repName, const std::string& repText);
  std::optional<TLeftOpenReceipt> ReadRecord(TReceiptFolder& folder);
  static std::optional<TLeftOpenReceipt> ParseRecord(const std::string& data);
  // The record of the opening of the claim `claimName` (one with the total first, when the
  // record's names hold more than one).
  std::optional<TOpening> ReadOpening(TReceiptFolder& folder, const QString& claimName);
  // Writes the record of `opening` under its name, or under the first free one when that
  // name is no longer ours; 0 or the errno of the failure.
  int WriteOpening(TReceiptFolder& folder, TOpening& opening);
  // Removes the records of openings (only this user's files); false when one stays.
  bool RemoveOpenings(TReceiptFolder& folder);

  mutable std::mutex FLock;
  std::map<QString, TLeftOpenReceipt> FLeft;
  std::map<QString, bool> FRecorded;        // by folder: the receipt has a record on disk
  std::map<QString, QString> FRecordNames;  // by folder: the name its record has
  std::map<QString, bool> FLooked;          // by folder: a record of an earlier run was looked for
  std::map<QString, TOpening> FOpenings;    // by folder: the receipt whose opening is recorded
};

}  // namespace fp
