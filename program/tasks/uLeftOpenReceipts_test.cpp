// What became of a receipt left open, as it is told, and its record on disk from one run
// to the next.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <tuple>

#include "program/receipts/uReceiptFolder.h"
#include "program/tasks/uLeftOpenReceipts.h"

namespace fp::test {
namespace {

using F = TLeftOpenSettled::TFate;

TLeftOpenReceipt Left(bool nonFiscal, bool open, double total, double paid) {
  TLeftOpenReceipt left;
  left.File = QStringLiteral("/bon/0001.bon");
  left.NonFiscal = nonFiscal;
  left.Kept = QStringLiteral("/bon/0001.unk");
  left.Before = TLeftOpenReceipt::THeld{true, open, total, paid, "42"};
  return left;
}

// A claim left by a run that ended while it printed, the printer's last document number
// recorded before its opening (and, for a fiscal receipt whose closing was about to be sent,
// its total); the printer holds it open no longer.
TLeftOpenReceipt LeftClaim(const char* docBefore, bool nonFiscal = false, std::optional<double> total = {}) {
  TLeftOpenReceipt left = Left(nonFiscal, false, 0, 0);
  left.MayNotHaveOpened = left.OpeningRead = true;
  left.OpeningDoc = docBefore;
  left.ClosingTotalRead = total.has_value();
  left.ClosingTotal = total.value_or(0);
  return left;
}

// The fate follows from what the printer held before the settle; a receipt that printed
// gets, with detailed reports, its number (read after the settle) and its total in the form
// of a printed receipt's report.
TEST(LeftOpenReceipts, FateAndWhatTheReportIsTold) {
  const QString by = QStringLiteral("when the printer check connected");
  const struct {
    const char* Name;
    TLeftOpenReceipt Left;
    F Fate;
    const char* Lines;    // with detailed reports
    const char* Booking;  // what detailed reports add
  } cases[] = {
      {"Unpaid", Left(false, true, 30, 0), F::Cancelled,
       "[SETTLED]The receipt left open on the printer was cancelled when the printer check connected (total 30.00, "
       "paid 0.00). Nothing of it printed: it is safe to send again.\r\n",
       ""},
      {"PartPaid", Left(false, true, 30, 10), F::ClosedRestInCash,
       "[SETTLED]The receipt left open on the printer was closed when the printer check connected, the rest of "
       "20.00 paid in cash (total 30.00, paid 10.00). It printed: do not send it again.\r\n",
       "No Bon:43\r\nTotal:30.00\r\n"},
      // The difference of two sums leaves a trace of noise: whole cents decide.
      {"PaidInFull", Left(false, true, 12.3, 12.299999999), F::Closed,
       "[SETTLED]The receipt left open on the printer was closed when the printer check connected, paid in full "
       "(total 12.30, paid 12.30). It printed: do not send it again.\r\n",
       "No Bon:43\r\nTotal:12.30\r\n"},
      {"NonFiscal", Left(true, false, 0, 0), F::Closed,
       "[SETTLED]The receipt left open on the printer was closed when the printer check connected. It printed: do "
       "not send it again.\r\n",
       "No Bon:43\r\n"},
      // Its closing was sent and nothing else ended it since: the closing ran. The report
      // has its running totals already.
      {"ItsClosingRan",
       [] {
         TLeftOpenReceipt left = Left(false, false, 0, 0);
         left.ClosingSent = true;
         return left;
       }(),
       F::Closed,
       "[SETTLED]The receipt left open on the printer was closed by its own closing (no longer open when the "
       "printer check connected). It printed: do not send it again.\r\n",
       "No Bon:43\r\n"},
      // A claim left by a run that ended while it printed, with the printer's number recorded
      // before its opening: a later number is its own, closed; the same one, nothing printed.
      {"ClosedBeforeTheRunEnded", LeftClaim("42"), F::Closed,
       "[SETTLED]The receipt left open on the printer was closed before the program ended (the printer's last "
       "document number was 42 before its opening and is 43 when the printer check connected). It printed: do not "
       "send it again.\r\n",
       "No Bon:43\r\n"},
      // Its total recorded before its closing was sent is booked as a printed receipt's.
      {"ClosedWithItsRecordedTotal", LeftClaim("42", false, 18.4), F::Closed,
       "[SETTLED]The receipt left open on the printer was closed before the program ended (the printer's last "
       "document number was 42 before its opening and is 43 when the printer check connected). It printed: do not "
       "send it again.\r\n",
       "No Bon:43\r\nTotal:18.40\r\n"},
      // A non-fiscal one (which the receipt status does not show) gets its number, no total.
      {"NonFiscalClosed", LeftClaim("42", true), F::Closed,
       "[SETTLED]The receipt left open on the printer was closed (the printer's last document number was 42 before "
       "its opening and is 43 when the printer check connected). It printed: do not send it again.\r\n",
       "No Bon:43\r\n"},
      {"NonFiscalNeverPrinted", LeftClaim("43", true), F::NotPrinted,
       "[SETTLED]The receipt left open on the printer was not printed (the printer's last document number is still "
       "43, as before its opening, when the printer check connected). Nothing of it printed: it is safe to send "
       "again.\r\n",
       ""},
      {"NeverPrinted", LeftClaim("43"), F::NotPrinted,
       "[SETTLED]The receipt left open on the printer was not printed (the printer's last document number is still "
       "43, as before its opening, when the printer check connected). Nothing of it printed: it is safe to send "
       "again.\r\n",
       ""},
      {"NoLongerOpen", Left(false, false, 0, 0), F::NotKnown,
       "[SETTLED]The receipt left open on the printer was no longer open when the printer check connected. Check "
       "the printer's journal before sending it again.\r\n",
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const TLeftOpenSettled s = uLeftOpenReceipts::Settled(c.Left, by, "43");
    EXPECT_EQ(s.Fate, c.Fate);
    EXPECT_EQ(uLeftOpenReceipts::SettledReportLines(s, false), c.Lines);
    EXPECT_EQ(uLeftOpenReceipts::SettledReportLines(s, true), std::string(c.Lines) + c.Booking);
    EXPECT_TRUE(uLeftOpenReceipts::SettledOperatorText(s).startsWith(QStringLiteral("0001.unk: ")));
  }
}

// The record of a file kept as unknown outcome carries everything the next run needs (odd
// names, the report's text, what the printer held once the settle began) and goes once the
// settle is told; a record that is not whole is no record.
TEST(LeftOpenReceipts, RecordFoundByTheNextRun) {
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString path = tmp.path() + QStringLiteral("/bon/");
  ASSERT_TRUE(QDir().mkpath(path));
  TReceiptFolder folder(path, {}, [](const QString&, bool) {});
  const QString file = path + QStringLiteral("0001 \u0431\u043e\u043d%\r\n.bon");
  const std::string report = "No Ecr:ZK000001\r\n[UNKNOWN]Outcome unknown\r\n\r\nkept 1\r\n";
  {
    TLeftOpenReceipts run;
    run.Remember(path, file, false, true);
    ASSERT_TRUE(run.KeptAsUnknown(folder, file, path + QStringLiteral("0001.unk"), QStringLiteral("0001.rep"), report));
  }
  {
    TLeftOpenReceipts next;
    const std::optional<TLeftOpenReceipt> left = next.Left(folder);
    ASSERT_TRUE(left.has_value());
    EXPECT_EQ(left->File, file);
    EXPECT_FALSE(left->NonFiscal);
    EXPECT_TRUE(left->ClosingSent);
    EXPECT_EQ(left->Kept, path + QStringLiteral("0001.unk"));
    EXPECT_EQ(left->RepName, QStringLiteral("0001.rep"));
    EXPECT_EQ(left->RepText, report);
    EXPECT_FALSE(left->Before.Read);
    ASSERT_TRUE(next.Settling(folder, TLeftOpenReceipt::THeld{true, true, 30.1, 10, "42"}));
  }
  TLeftOpenReceipts last;
  const std::optional<TLeftOpenReceipt> left = last.Left(folder);
  ASSERT_TRUE(left.has_value());
  EXPECT_TRUE(left->Before.Read && left->Before.Open);
  EXPECT_EQ(left->Before.Total, 30.1);
  EXPECT_EQ(left->Before.Paid, 10);
  EXPECT_EQ(left->Before.DocNumber, "42");
  last.Done(folder);
  EXPECT_FALSE(QFile::exists(path + TLeftOpenReceipts::RecordName()));
  EXPECT_FALSE(TLeftOpenReceipts().Left(folder).has_value());

  QFile cut(path + TLeftOpenReceipts::RecordName());
  ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
  cut.write("DriverFiscalPrinterX4 receipt left open\r\nfile x\r\n");
  cut.close();
  EXPECT_FALSE(TLeftOpenReceipts().Left(folder).has_value());
}

// The record of a receipt's opening, written again with its total before its closing, and
// the record of the receipt left open each take a name of their own when something that is
// not ours stands under their names (which stays as it is); the next run's recovery of the
// claim finds the number and the total, and they stay in the record of the receipt until its
// settle is told, when the record goes. With every name taken the record is not written, and
// nothing is written over what stands there.
TEST(LeftOpenReceipts, OpeningRecordTakesAFreeNameAndCarriesTheTotal) {
  const struct {
    const char* Name;
    std::function<void(const QString& path)> Put;  // what stands under the record's name
  } cases[] = {
      {"Nothing", [](const QString&) {}},
      {"Folder", [](const QString& path) { ASSERT_TRUE(QDir().mkdir(path)); }},
      {"Link", [](const QString& path) { ASSERT_TRUE(QFile::link(QStringLiteral("/nowhere"), path)); }},
      {"Pipe", [](const QString& path) { ASSERT_EQ(::mkfifo(QFile::encodeName(path).constData(), 0644), 0); }},
      {"AnotherUsersFile",
       [](const QString& path) {
         QFile f(path);
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.write("not ours");
         f.close();
         if (::geteuid() == 0) {
           ASSERT_EQ(::chown(QFile::encodeName(path).constData(), 4242, 4242), 0);
         }
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    if (std::string(c.Name) == "AnotherUsersFile" && ::geteuid() != 0) continue;  // needs root
    QTemporaryDir tmp;
    ASSERT_TRUE(tmp.isValid());
    const QString path = tmp.path() + QStringLiteral("/bon/");
    ASSERT_TRUE(QDir().mkpath(path));
    TReceiptFolder folder(path, {}, [](const QString&, bool) {});
    const QString taken = path + TLeftOpenReceipts::OpeningRecordName();
    const QString takenLeft = path + TLeftOpenReceipts::RecordName();
    c.Put(taken);
    c.Put(takenLeft);
    // What stands there: a folder, a link, anything.
    auto what = [&] {
      const QFileInfo info(taken), left(takenLeft);
      return std::make_tuple(info.isDir(), info.isSymLink(), info.exists() || info.isSymLink(), left.isDir(),
                             left.isSymLink(), left.exists() || left.isSymLink());
    };
    const auto before = what();
    {
      TLeftOpenReceipts run;
      ASSERT_EQ(run.Opening(folder, path + QStringLiteral("0001.bon"), "42", false), 0);
      ASSERT_TRUE(run.Closing(folder, path + QStringLiteral("0001.bon"), 18.4));
    }
    if (std::get<2>(before)) {
      EXPECT_EQ(what(), before);
    }
    {
      TLeftOpenReceipts next;
      next.ClaimKeptAsUnknown(folder, QStringLiteral("0001.$$$"), path + QStringLiteral("0001.unk"),
                              QStringLiteral("0001.rep"), "[UNKNOWN]\r\n", true);
    }
    TLeftOpenReceipts last;
    const std::optional<TLeftOpenReceipt> left = last.Left(folder);
    ASSERT_TRUE(left.has_value());
    EXPECT_TRUE(left->OpeningRead);
    EXPECT_EQ(left->OpeningDoc, "42");
    EXPECT_TRUE(left->ClosingTotalRead);
    EXPECT_EQ(left->ClosingTotal, 18.4);
    // The records of the opening went; what was not ours stays.
    for (int slot = 1; slot < 3; ++slot)
      EXPECT_FALSE(QFileInfo::exists(path + TLeftOpenReceipts::OpeningRecordName(slot))) << slot;
    if (std::get<2>(before)) {
      EXPECT_EQ(what(), before);
    }
    // Its settle is recorded before it is acted on, and once told the record goes.
    TLeftOpenReceipt::THeld held;
    held.Read = true;
    EXPECT_TRUE(last.Settling(folder, held));
    EXPECT_TRUE(TLeftOpenReceipts().Left(folder)->Before.Read);
    last.Done(folder);
    EXPECT_FALSE(TLeftOpenReceipts().Left(folder).has_value());
    for (int slot = 1; slot < 3; ++slot)
      EXPECT_FALSE(QFileInfo::exists(path + TLeftOpenReceipts::RecordName(slot))) << slot;
    EXPECT_EQ(what(), before);
  }
  // Every name of the record taken: none is written over.
  QTemporaryDir tmp;
  ASSERT_TRUE(tmp.isValid());
  const QString path = tmp.path() + QStringLiteral("/");
  TReceiptFolder folder(path, {}, [](const QString&, bool) {});
  for (int slot = 0; slot < 3; ++slot) ASSERT_TRUE(QDir().mkdir(path + TLeftOpenReceipts::OpeningRecordName(slot)));
  TLeftOpenReceipts run;
  EXPECT_EQ(run.Opening(folder, path + QStringLiteral("0001.bon"), "42", false), EEXIST);
  EXPECT_FALSE(run.Closing(folder, path + QStringLiteral("0001.bon"), 18.4));
  EXPECT_TRUE(run.Opened(folder));
  for (int slot = 0; slot < 3; ++slot)
    EXPECT_TRUE(QFileInfo(path + TLeftOpenReceipts::OpeningRecordName(slot)).isDir());
}

}  // namespace
}  // namespace fp::test
