#pragma once
// What becomes of a receipt file once it is claimed, and after a fault (a kill, a power cut,
// a failure of the folder, another program or another user in the folder). Each state has
// one proof on disk, and the recovery decides from those proofs alone (DecideFate):
//
//   state      proof in the receipt folder (receipt "N.bon", claim "N.$$$")
//   claimed    the claim, on disk before anything goes to the printer; another user's file
//              has its record on disk before its claim (without one, a file under a claim
//              name is not this program's: another user put it there)
//   sent       nothing more: a claim alone may have printed or not
//   printed    the mark ("<prefix>N.printed": the claim's identity, the names of the report and
//              of its answer, the report's text) and then the answer ("<prefix>N.rep.answer",
//              the report's text), both on disk before the claim goes
//   reported   the claim removed, then the answer renamed to "N.rep": that rename is the one
//              moment the point-of-sale program sees the answer, so a mark with its answer is
//              "printed, never delivered", a mark without it "delivered"
//   settled    the mark removed: "N.rep" alone stays
//   failed     the claim alone, while the failed receipt's report cannot be written (or a left
//              claim's unknown-outcome report): the runner keeps its verdict and report text
//              (TKeptReport) and tries again; a stop before then leaves the claim, which the
//              next start keeps as "N.unk" (it may have printed) with a report of its own
//   kept       "N.err" (it cannot have printed) or "N.unk" (it may have): its report "N.rep" is
//              written and synced before the rename that makes the file, so an older report
//              of that name never stands beside it
//
// With report files off, the mark names no report and the claim's removal settles the
// receipt: a printed receipt is known as printed whatever that setting; a failed one is
// renamed at once.
//
// Every commit point and every decision is here: the printed receipt's (SettlePrinted), the
// failed one's (SettleFailed), a kept report's next try (TryKept) and the recovery of what an
// earlier run left (Recover). The runner's memory of the folder (its folder care) answers the
// recovery through IFolderMemory.
#include <sys/stat.h>

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "program/receipts/uReceiptFolder.h"
#include "program/tasks/uLeftOpenReceipts.h"

namespace fp {

// What the recovery finds of one receipt in the folder.
struct TFoundReceipt {
  bool Claim = false;           // a regular file under the claim name
  bool ClaimMovable = true;     // this program may rename it (not another user's file in a sticky folder)
  bool ClaimRecorded = true;    // this program's claim by its file: the user's own, or another user's with its record
  bool ClaimNotOurs = false;    // it appeared after this runner first recovered the folder, and no job of it made it
  bool LocksDoNotMeet = false;  // this runner has seen that another program prints here without shared locks
  bool StatusQuery = false;     // the claim is a status query (it prints nothing)
  bool Mark = false;            // this program's mark of a printed receipt (naming the claim, when there is one)
  bool Answer = false;          // the mark's answer, waiting to be renamed to the report
  bool ReportKept = false;      // this runner keeps the receipt's report and writes it itself (printed or failed)
};

// What the recovery does with it.
enum class TFateStep : uint8_t {
  Nothing,        // nothing of the receipt is left
  LeaveKept,      // the runner that printed it (or kept its failure) writes its report: left alone
  LeaveToOther,   // another user's file, or another program's live claim: left alone, told once
  Deliver,        // printed, its report never delivered: the claim goes, then the answer becomes the report
  DropMark,       // printed and delivered (or without a report): the mark goes
  DropAnswer,     // an answer no mark names (a leftover): it goes
  AnswerAgain,    // a status query: back under its waiting name, to be answered
  KeepAsUnknown,  // it may have printed: "N.unk", with its report on disk first
};

// The one decision of the recovery, from what is found on disk.
TFateStep DecideFate(const TFoundReceipt& found);
const char* FateStepName(TFateStep step);

namespace uReceiptFate {

// A printed receipt's report could not be written or delivered (the receipt stays "printed,
// not delivered"); any other failure of the folder is raised as it is.
class EReportNotWritten : public EReceiptFolderError {
 public:
  explicit EReportNotWritten(const EReceiptFolderError& e) : EReceiptFolderError(e.Message, e.Error) {}
};

using TLogLine = TReceiptFolder::TLogLine;

// The names of the program's own files of a claim or receipt name: the mark and the answer.
// Slot 0 is the plain name; slots 1 and 2 are taken when something that is not ours stands
// under the names before them.
constexpr int OwnSlots = 3;
QString MarkName(const QString& name, int slot = 0);
QString AnswerName(const QString& name, int slot = 0);
// The file name is one of the program's marks or answers.
bool IsMarkName(const QString& name);
bool IsAnswerName(const QString& name);

// A mark as read from the folder.
struct TMark {
  QString Name;        // the mark's file name
  QString ClaimName;   // the claim it was written for
  QString RepName;     // the report's name (empty: report files were off)
  QString AnswerName;  // the answer's name (empty: none was written)
  std::string Report;  // the report's text
};

// Reads the mark `markName`: only a regular file of this user in the mark's form counts.
// With `claim` (the claim's content) only a mark written for that very claim does.
std::optional<TMark> ReadMark(TReceiptFolder& folder, const QString& markName, const std::string* claim);
// The mark of the claim `claimName` with the content `claim`, in any slot.
std::optional<TMark> FindMark(TReceiptFolder& folder, const QString& claimName, const std::string& claim);

// The receipt of the claim of `name` printed. Its report (`repName`, empty when report files
// are off) is delivered by the receipt's commit points: the answer and the mark on disk, the
// claim removed, the answer renamed to the report, the mark removed. Resumes from any of
// them (a kept report is tried again through it). Raises EReportNotWritten when the report
// cannot be written or delivered; the receipt is then "printed, not delivered" on disk (its mark, or its claim
// when even the mark could not be written) and the caller keeps the report. `claimGone`
// tells that the claim was not there to be removed (another program took it).
struct TPrintedSteps {
  bool ClaimRemoved = false;  // this program removed the claim (the report waits for its delivery)
  bool ClaimGone = false;     // the claim was not there to be removed: another program took it
  bool Marked = false;        // the mark of the printed receipt is on disk
};
void SettlePrinted(TReceiptFolder& folder, const QString& name, const QString& repName, const std::string& report,
                   const TLogLine& log, TPrintedSteps& steps);

// Recovery of a claim: what is found of it and the decision. `notOurs`, `locksDoNotMeet` and
// `kept` come from the runner's memory.
TFoundReceipt FindClaim(TReceiptFolder& folder, const QString& claimName, bool kept, bool notOurs, bool locksDoNotMeet,
                        std::optional<TMark>& mark);
// Carries out Deliver for a claim with its mark: the claim goes, the answer (written again
// from the mark when it is not whole) becomes the report. Raises when the report cannot be
// written; the claim has then gone and the mark and answer stay for the next try.
void DeliverMarked(TReceiptFolder& folder, const TMark& mark, const TLogLine& log);
// Recovery of the files of the program's own (`names`, its marks and answers among them)
// once the claims are decided: a mark without its claim is delivered (its answer is there)
// or dropped (delivered before), an answer that no mark names is dropped. Never raises.
// `undelivered` gets a mark whose report cannot be written now (it stays on disk); the files
// of a claim `kept` names are the runner's to write and are left alone.
void RecoverOwnFiles(TReceiptFolder& folder, const QStringList& names, const TLogLine& log,
                     const std::function<void(const TMark&, const std::exception&)>& undelivered,
                     const std::function<bool(const QString& claimName)>& kept);
// Removes the marks and answers of the claim `claimName` (every slot, only this user's
// files).
void DropOwnFiles(TReceiptFolder& folder, const QString& claimName);

// What the operator is told of a file kept as unknown outcome (its report file, the main
// window): the file, that its receipt may have printed and why, and what to do.
QString UnknownOutcomeText(const QString& path, const QString& why);
// Why the receipt of a claim left by an earlier run may have printed.
QString LeftClaimWhy();
// Whether a failure to write a report (its errno) is the folder's rather than the report
// name's: a full disk or quota, a read-only or failing file system.
bool FolderWideFailure(int error);

using TUnknownNotice = std::function<void(const QString& path, const QString& why)>;

}  // namespace uReceiptFate

// A receipt whose report could not be written, kept by the runner until it can be: a printed
// one stays "printed, not delivered" on disk (its claim, or its mark and answer once the claim
// has gone); a failed one, or a claim left by an earlier run, stays as its claim, which becomes
// "N.err" or "N.unk" only once its report is on disk.
struct TKeptReport {
  QString Name{};     // the receipt file's listed name (a left claim: the claim's name)
  QString RepName{};  // the report's name
  std::string Text{};
  QString LastFailure{};  // the text of the last failure to write it (logged once while it stays)
  // The failure was the folder's (a full disk, a read-only or failing file system), not this
  // report's name alone: no new receipt is taken while it stays.
  bool HoldsUp = false;
  // A printed receipt: how far its steps got (its claim removed, or found gone).
  uReceiptFate::TPrintedSteps Steps{};
  // A failed receipt: what its claim becomes (none: it printed).
  std::optional<TFileVerdict> Failed{};
  // A failed file: its path as it was printed (its receipt left open is known by it), and
  // whether that receipt is left open on the printer, not settled yet.
  QString File{};
  bool LeftOpen = false;
  // A claim left by an earlier run: its report names the ".unk" the claim gets.
  bool LeftClaim = false;
};

namespace uReceiptFate {

// The failed receipt `failed` (Failed set): its report (RepName; none with report files off)
// is written and synced, its receipt left open is recorded (LeftOpen) naming the ".unk" to be
// and that report, then its claim becomes "N.err" or "N.unk". Raises EReportNotWritten when
// the report cannot be written: the claim stays as it is, and a receipt left open is recorded
// without a report. Raises EReceiptFolderError when the claim cannot be renamed. Returns the
// path the claim got.
QString SettleFailed(TReceiptFolder& folder, const TKeptReport& failed, TLeftOpenReceipts& leftOpen,
                     const TLogLine& log);

// The next try of the kept report `kept` of the folder (which holds its lock): a printed
// receipt's is delivered (SettlePrinted), a failed one's written before its claim's rename
// (SettleFailed), a left claim's before the claim becomes "N.unk" (told to `unknown`, as a
// failed file's ".unk" is). True when it is done, with a line in the normal log; false when it
// still cannot be written (logged in both logs when its reason is new; HoldsUp tells whether
// the folder's failure holds up new files).
bool TryKept(TReceiptFolder& folder, TKeptReport& kept, TLeftOpenReceipts& leftOpen, const TLogLine& log,
             const TUnknownNotice& unknown);

// What the recovery asks of the runner's memory of the folder (its folder care) and tells it.
class IFolderMemory {
 public:
  virtual ~IFolderMemory() = default;
  // This runner recovered the folder's left claims before (and remembers it from now on).
  virtual bool Recovered() = 0;
  virtual void SetRecovered() = 0;
  // A job of this runner made the claim and did not finish it: forgotten now, true when so.
  virtual bool TakeOwnClaim(const QString& claimName) = 0;
  // Another program was found printing from the folder without shared locks.
  virtual bool LocksDoNotMeet() = 0;
  // The claim's report is kept by the runner (a printed or failed receipt's).
  virtual bool IsKept(const QString& claimName) = 0;
  // Keeps a receipt whose report cannot be written now.
  virtual void Keep(TKeptReport kept) = 0;
  // Another user's file under the claim name: told before / told now (true the first time).
  virtual bool KnownNotOurs(const QString& claimName) = 0;
  virtual bool FirstNotOurs(const QString& claimName) = 0;
  // Another program prints from the folder without shared locks: `what` goes into both logs
  // the first time, and true then.
  virtual bool NoteSharedFolder(const QString& what) = 0;
  // The receipts left open on the printer.
  virtual TLeftOpenReceipts& LeftOpen() = 0;
};

// What the recovery tells outside the logs: a claim kept as unknown outcome, the folder the
// first time another program is found printing from it without shared locks, and a notice
// for the window (a left claim whose report cannot be written).
struct TRecoveryNotices {
  TUnknownNotice Unknown;
  std::function<void(const QString& folder)> Shared;
  std::function<void(const QString& text)> Notice;
};

// Recovers the claims left in `folder` (TReceiptFolder::RecoverLeftClaims) by their fate: a
// claim with its mark is delivered; a claim alone becomes "N.unk", its report "N.rep" (with
// `reports` on) written and synced first (one that cannot be written keeps the claim as it is
// and waits in `memory`); a status query goes back to be answered ("N." + bonFileExt);
// another user's file, or another program's live claim once the locks are known not to
// meet, is left alone and told once; a claim whose report is kept is left alone. Then the
// program's own marks and answers left without their claims (RecoverOwnFiles). Returns the
// number kept as unknown outcome.
int Recover(TReceiptFolder& folder, bool reports, const QString& bonFileExt, IFolderMemory& memory, const TLogLine& log,
            const TRecoveryNotices& notices);

// What the window is told of a printed receipt whose report cannot be written while the
// others print on, and of a failed one or a left claim whose report cannot be written (`file`:
// its file, `why`: the system's reason).
QString ReportKeptText(const QString& file, const QString& why);
QString FailedReportKeptText(const QString& file, const QString& why);

}  // namespace uReceiptFate

}  // namespace fp
