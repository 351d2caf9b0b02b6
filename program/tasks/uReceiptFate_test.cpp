// A receipt's life after a fault: the recovery's decision from what is found on disk, and
// the file job and its restart cut at each commit point of a receipt, with report files on
// and off, with the point-of-sale program taking a report as soon as it appears, and with
// another user's files under the names the program writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <map>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "platform/FileOps.h"
#include "program/app/uProgramLog.h"
#include "program/tasks/uReceiptFate.h"
#include "tests/support/CutFileOps.h"
#include "tests/support/uPRNFileThreadTestSupport.h"

namespace fp::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// ---- The decision ----

struct TDecisionCase {
  const char* Name;
  TFoundReceipt Found;
  TFateStep Step;
};

void PrintTo(const TDecisionCase& c, std::ostream* os) { *os << c.Name; }

class TFateDecision : public ::testing::TestWithParam<TDecisionCase> {};

TEST_P(TFateDecision, FollowsFromWhatIsOnDisk) {
  EXPECT_STREQ(FateStepName(DecideFate(GetParam().Found)), FateStepName(GetParam().Step));
}

TFoundReceipt Claim() {
  TFoundReceipt f;
  f.Claim = true;
  return f;
}
TFoundReceipt With(TFoundReceipt f, bool TFoundReceipt::*field) {
  f.*field = true;
  return f;
}

INSTANTIATE_TEST_SUITE_P(
    States, TFateDecision,
    ::testing::Values(
        TDecisionCase{"NothingLeft", {}, TFateStep::Nothing},
        // claimed or sent: nothing proves it printed or not
        TDecisionCase{"ClaimAlone", Claim(), TFateStep::KeepAsUnknown},
        TDecisionCase{"ClaimOfAStatusQuery", With(Claim(), &TFoundReceipt::StatusQuery), TFateStep::AnswerAgain},
        // printed: the mark (and its answer) before the claim went
        TDecisionCase{"ClaimWithItsMark", With(Claim(), &TFoundReceipt::Mark), TFateStep::Deliver},
        TDecisionCase{"ClaimWithItsMarkAndAnswer", With(With(Claim(), &TFoundReceipt::Mark), &TFoundReceipt::Answer),
                      TFateStep::Deliver},
        // the claim removed, the report not delivered yet
        TDecisionCase{"MarkAndAnswer", With(With({}, &TFoundReceipt::Mark), &TFoundReceipt::Answer),
                      TFateStep::Deliver},
        // reported: the answer became the report; only the mark was left
        TDecisionCase{"MarkAlone", With({}, &TFoundReceipt::Mark), TFateStep::DropMark},
        TDecisionCase{"AnswerAlone", With({}, &TFoundReceipt::Answer), TFateStep::DropAnswer},
        // its report is the runner's to write
        TDecisionCase{"ClaimOfAKeptReport", With(With(Claim(), &TFoundReceipt::ReportKept), &TFoundReceipt::Mark),
                      TFateStep::LeaveKept},
        // failed, its report not written yet: its claim alone, kept by the runner
        TDecisionCase{"ClaimOfAFailedReceiptWhoseReportWaits", With(Claim(), &TFoundReceipt::ReportKept),
                      TFateStep::LeaveKept},
        // another user's file, another program's live claim
        TDecisionCase{"AnotherUsersFile",
                      [] {
                        TFoundReceipt f = Claim();
                        f.ClaimMovable = false;
                        f.Mark = true;
                        return f;
                      }(),
                      TFateStep::LeaveToOther},
        // another user's file under a claim name, without the record of a claim of ours (as
        // root every file is movable): not ours, whatever report stands beside it
        TDecisionCase{"AnotherUsersFileWithoutAClaimRecord",
                      [] {
                        TFoundReceipt f = Claim();
                        f.ClaimRecorded = false;
                        return f;
                      }(),
                      TFateStep::LeaveToOther},
        TDecisionCase{"AnotherUsersStatusQueryWithoutAClaimRecord",
                      [] {
                        TFoundReceipt f = With(Claim(), &TFoundReceipt::StatusQuery);
                        f.ClaimRecorded = false;
                        return f;
                      }(),
                      TFateStep::LeaveToOther},
        // the mark names the claim by its content: it printed
        TDecisionCase{"ClaimWithItsMarkWithoutAClaimRecord",
                      [] {
                        TFoundReceipt f = With(Claim(), &TFoundReceipt::Mark);
                        f.ClaimRecorded = false;
                        return f;
                      }(),
                      TFateStep::Deliver},
        TDecisionCase{"ClaimNotOursBeforeTheLocksAreKnownNotToMeet", With(Claim(), &TFoundReceipt::ClaimNotOurs),
                      TFateStep::KeepAsUnknown},
        TDecisionCase{"ClaimNotOursOnceTheLocksAreKnownNotToMeet",
                      With(With(Claim(), &TFoundReceipt::ClaimNotOurs), &TFoundReceipt::LocksDoNotMeet),
                      TFateStep::LeaveToOther},
        TDecisionCase{"OwnLeftClaimWhileTheLocksDoNotMeet", With(Claim(), &TFoundReceipt::LocksDoNotMeet),
                      TFateStep::KeepAsUnknown}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- The file job cut at each commit point ----

// What a cut at a commit point leaves once the program has started again: the receipt
// printed once at most; its report is delivered once (the point-of-sale program takes it as
// soon as it appears, and it never comes back), or it is kept as unknown outcome with its
// own report, or, with report files off, nothing is left at all.
struct TCutCase {
  const char* Name;
  const char* Suffix;  // the cut comes at the first change of the path that ends so
  bool Reports;
  std::vector<std::string> AfterRestart;  // what is left once the restart ran (delivered reports taken)
  int Prints;                             // how often the receipt printed over both runs
  uid_t Owner = 0;                        // the receipt file's owner (0: the program's user)
  const char* UnknownTold = "";           // what the ".unk"'s report says once the restart ran
};

void PrintTo(const TCutCase& c, std::ostream* os) { *os << c.Name; }

class TReceiptCut : public TWorkerFixture, public ::testing::WithParamInterface<TCutCase> {
 protected:
  void Restart() { FCare = std::make_shared<TFolderCare>(); }
  bool IsOwnReport(const std::string& rep) const {
    return rep.find("Close") != std::string::npos && rep.find("older") == std::string::npos &&
           rep.find("[UNKNOWN]") == std::string::npos;
  }
  // The point-of-sale program takes the receipt's report when it is there.
  int TakeReport() {
    if (!IsOwnReport(Read("0001.rep"))) return 0;
    EXPECT_TRUE(QFile::remove(FOlder + "0001.rep"));
    return 1;
  }
};

TEST_P(TReceiptCut, DeliversOnceAndNeverPrintsTwice) {
  const TCutCase& c = GetParam();
  if (c.Owner != 0 && ::geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  Put("0001.rep", "No Bon:7\r\nolder sale\r\nClose\r\n", 120);
  Put("0001.bon", kReceipt, 60);
  if (c.Owner != 0) {
    ASSERT_EQ(::chown((FOlder + "0001.bon").toLocal8Bit().constData(), c.Owner, c.Owner), 0);
  }
  {
    TCutFileOps ops(FOlder.toStdString(), c.Suffix);
    TScopedFileOps scoped(&ops);
    RunFileJob(c.Reports);
    ASSERT_TRUE(ops.CutCame());
  }
  // An older report never stands beside the receipt's ".unk".
  if (QFile::exists(FOlder + "0001.unk")) {
    EXPECT_THAT(Read("0001.rep"), Not(HasSubstr("older")));
  }
  int delivered = TakeReport();
  if (!c.Reports) QFile::remove(FOlder + "0001.rep");
  Restart();
  RunFileJob(c.Reports);
  delivered += TakeReport();
  EXPECT_EQ(Files(), c.AfterRestart);
  EXPECT_EQ(CallCount("AddProgPlu"), c.Prints);
  const bool unknown = QFile::exists(FOlder + "0001.unk");
  if (c.Reports) {
    EXPECT_EQ(delivered, unknown ? 0 : 1);
    if (unknown) {
      EXPECT_THAT(Read("0001.rep"), HasSubstr("[UNKNOWN]"));
      EXPECT_THAT(Read("0001.rep"), HasSubstr(c.UnknownTold));
    }
  }
  EXPECT_EQ(FUnknowns.size(), unknown ? 1u : 0u);
  // Later restarts change nothing.
  Restart();
  RunFileJob(c.Reports);
  EXPECT_EQ(Files(), c.AfterRestart);
}

const std::vector<std::string> kNothing;
constexpr uid_t kOtherUser = 4242;
const std::vector<std::string> kUnknown = {"0001.rep", "0001.unk"};

INSTANTIATE_TEST_SUITE_P(
    CommitPoints, TReceiptCut,
    ::testing::Values(
        // claimed: the claim's rename never happened, the restart prints it
        TCutCase{"BeforeTheClaim", "/0001.bon", true, kNothing, 1},
        // sent: it printed, and nothing on disk says so
        // (the printer's number recorded before its opening moved on: it closed, and its number
        // and the total recorded before its closing are told)
        TCutCase{"BeforeTheMark", ".0001.printed.tmp", true, kUnknown, 1, 0,
                 "It printed: do not send it again.\r\nNo Bon:42\r\nTotal:1.50\r\n"},
        // opening: a folder that takes no record opens no receipt; the restart knows the claim alone
        TCutCase{"BeforeTheOpeningRecord", ".receipt.opening.tmp", true, kUnknown, 0},
        // printed: the mark is on disk
        TCutCase{"BeforeTheAnswer", ".0001.rep.answer.tmp", true, kNothing, 1},
        TCutCase{"BeforeTheClaimGoes", "/0001.$$$", true, kNothing, 1},
        TCutCase{"BeforeTheDelivery", ".0001.rep.answer", true, kNothing, 1},
        // reported: the report was delivered and taken; it never comes back
        TCutCase{"BeforeTheMarkGoes", ".0001.printed", true, kNothing, 1},
        // report files off: a printed receipt is known as printed all the same
        TCutCase{"ReportsOffBeforeTheMark", ".0001.printed.tmp", false, std::vector<std::string>{"0001.unk"}, 1},
        TCutCase{"ReportsOffBeforeTheClaimGoes", "/0001.$$$", false, kNothing, 1},
        TCutCase{"ReportsOffBeforeTheMarkGoes", ".0001.printed", false, kNothing, 1},
        // another user's receipt file: its claim's record before its claim
        TCutCase{"OtherUsersFileBeforeTheRecord", ".claimed", true, kNothing, 1, kOtherUser},
        TCutCase{"OtherUsersFileBeforeTheClaim", "/0001.bon", true, kNothing, 1, kOtherUser},
        TCutCase{"OtherUsersFileBeforeTheMark", ".0001.printed.tmp", true, kUnknown, 1, kOtherUser,
                 "No Bon:42\r\nTotal:1.50\r\n"},
        TCutCase{"OtherUsersFileBeforeTheClaimGoes", "/0001.$$$", true, kNothing, 1, kOtherUser},
        TCutCase{"OtherUsersFileBeforeTheMarkGoes", ".0001.printed", true, kNothing, 1, kOtherUser}),
    [](const auto& info) { return std::string(info.param.Name); });

// ---- A failed receipt ----

struct TFailedCase {
  const char* Name;
  std::string Content;
  const char* Method;  // the printer call that fails
  int32_t Code;
  const char* Kept;  // what the receipt becomes
};

void PrintTo(const TFailedCase& c, std::ostream* os) { *os << c.Name; }

class TFailedCut : public TWorkerFixture, public ::testing::WithParamInterface<TFailedCase> {};

// A failed receipt's report is on disk before its ".err" or ".unk" is: a cut at any change of
// its folder never leaves the error or unknown-outcome file beside an older report of the
// same name, and the restart never leaves it so either.
TEST_P(TFailedCut, NeverStandsBesideAnOlderReport) {
  const TFailedCase& c = GetParam();
  bool cutCame = true;
  for (int n = 1; cutCame; ++n) {
    const std::string context = "cut at change " + std::to_string(n);
    for (const QString& f : QDir(FOlder).entryList(QDir::Files | QDir::Hidden)) QFile::remove(FOlder + f);
    Put("0001.rep", "No Bon:7\r\nolder sale\r\nClose\r\n", 120);
    Put("0001.bon", c.Content, 60);
    FAke->Fail(c.Method, c.Code, "[X] failed ");
    auto expectOwnReport = [&](const char* when) {
      for (const char* ext : {"0001.err", "0001.unk"})
        if (QFile::exists(FOlder + ext)) {
          EXPECT_THAT(Read("0001.rep"), Not(HasSubstr("older"))) << context << ", " << when << ", " << ext;
        }
    };
    {
      TCutFileOps ops(FOlder.toStdString(), n);
      TScopedFileOps scoped(&ops);
      FCare = std::make_shared<TFolderCare>();
      RunFileJob();
      cutCame = ops.CutCame();
    }
    expectOwnReport("after the cut");
    FCare = std::make_shared<TFolderCare>();
    RunFileJob();
    expectOwnReport("after the restart");
    EXPECT_TRUE(QFile::exists(FOlder + "0001.err") || QFile::exists(FOlder + "0001.unk")) << context;
    if (HasFailure()) return;
  }
}

INSTANTIATE_TEST_SUITE_P(Kept, TFailedCut,
                         ::testing::Values(TFailedCase{"AsError", kReceipt, "StartBon", 232, "0001.err"},
                                           TFailedCase{"AsUnknown", kReceipt + "#E1^5.00\r\n", "AddPayment", 250,
                                                       "0001.unk"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// ---- The recovery through the runner's memory ----

// The runner's memory of one folder, as the recovery asks it.
class TFakeMemory : public uReceiptFate::IFolderMemory {
 public:
  bool Recovered() override { return WasRecovered; }
  void SetRecovered() override { WasRecovered = true; }
  bool TakeOwnClaim(const QString& claimName) override { return Own.erase(claimName) != 0; }
  bool LocksDoNotMeet() override { return ToldShared; }
  bool IsKept(const QString& claimName) override { return Kept.count(claimName) != 0; }
  void Keep(TKeptReport kept) override {
    Kept.insert(kept.Name);
    Keeps.push_back(std::move(kept));
  }
  bool KnownNotOurs(const QString& claimName) override { return ToldNotOurs.count(claimName) != 0; }
  bool FirstNotOurs(const QString& claimName) override { return ToldNotOurs.insert(claimName).second; }
  bool NoteSharedFolder(const QString& what) override {
    Shared << what;
    return false;
  }
  TLeftOpenReceipts& LeftOpen() override { return Left; }

  bool WasRecovered = true;
  bool ToldShared = true;
  std::set<QString> Own, Kept, ToldNotOurs;
  std::vector<TKeptReport> Keeps;
  QStringList Shared;
  TLeftOpenReceipts Left;
};

class TRecovery : public TWorkerFixture {};

// The recovery decides each left claim from the disk and what the runner's memory answers,
// and acts: the runner's own left claim becomes ".unk" with its report; a kept one is left
// alone; a claim not ours, once another program is known to print here, is left to it and
// told; one whose report cannot be written stays as its claim beside the older report and
// waits in the memory, told once to the window, until its next try makes the ".unk".
TEST_F(TRecovery, DecidesAndActsThroughTheRunnersMemory) {
  for (const char* claim : {"0001.$$$", "0002.$$$", "0003.$$$", "0004.$$$"}) Put(claim, kReceipt, 60);
  Put("0004.rep", "older", 120);
  TFakeMemory memory;
  memory.Own = {"0001.$$$", "0004.$$$"};
  memory.Kept = {"0002.$$$"};
  QStringList lines, notices, unknowns;
  const TReceiptFolder::TLogLine log = [&](const QString& line, bool) { lines << line; };
  const uReceiptFate::TUnknownNotice unknown = [&](const QString& path, const QString&) { unknowns << path; };
  TReceiptFolder folder(FOlder, {}, log);
  {
    TFaultyFileOps ops;
    TScopedFileOps scoped(&ops);
    ops.FailAt(TFileOp::Rename, 0, EPERM, "\n" + (FOlder + "0004.rep").toStdString());
    EXPECT_EQ(uReceiptFate::Recover(folder, true, QStringLiteral("bon"), memory, log,
                                    {unknown, {}, [&](const QString& text) { notices << text; }}),
              1);
  }
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"0001.rep", "0001.unk", "0002.$$$", "0003.$$$", "0004.$$$", "0004.rep"}));
  EXPECT_THAT(Read("0001.rep"),
              HasSubstr("[UNKNOWN]Outcome unknown: the receipt of \"" + (FOlder + "0001.unk").toStdString()));
  EXPECT_EQ(Read("0004.rep"), "older");
  EXPECT_EQ(unknowns, QStringList{FOlder + "0001.unk"});
  EXPECT_EQ(memory.Shared.size(), 1);
  EXPECT_THAT(memory.Shared.join("").toStdString(), HasSubstr((FOlder + "0003.$$$").toStdString()));
  ASSERT_EQ(memory.Keeps.size(), 1u);
  EXPECT_TRUE(memory.Keeps[0].LeftClaim);
  ASSERT_EQ(notices.size(), 1);
  EXPECT_THAT(notices[0].toStdString(), HasSubstr((FOlder + "0004.$$$").toStdString()));

  unknowns.clear();
  EXPECT_TRUE(uReceiptFate::TryKept(folder, memory.Keeps[0], memory.Left, log, unknown));
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"0001.rep", "0001.unk", "0002.$$$", "0003.$$$", "0004.rep", "0004.unk"}));
  EXPECT_THAT(Read("0004.rep"),
              HasSubstr("[UNKNOWN]Outcome unknown: the receipt of \"" + (FOlder + "0004.unk").toStdString()));
  EXPECT_EQ(unknowns, QStringList{FOlder + "0004.unk"});
}

// ---- Another user's files ----

class TOtherUsersFiles : public TWorkerFixture {
 protected:
  std::string ExceptionLog() const {
    QFile f(FLogDir + uProgramLog::ExceptionLogName);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : std::string();
  }
};

// Another user's file under a claim name, which the kernel refuses to move (a folder with
// the sticky bit): it is left in place and told once; it stops no other receipt, and it is
// not taken for another program's claim.
TEST_F(TOtherUsersFiles, UnderAClaimNameItStopsNothing) {
  Put("0001.$$$", "another user's file", 60);
  Put("0002.bon", kReceipt, 50);
  TFaultyFileOps ops;
  TScopedFileOps scoped(&ops);
  ops.FailAt(TFileOp::RenameNoReplace, 0, EPERM, (FOlder + "0001.$$$\n").toStdString());
  RunFileJob();
  Put("0003.bon", "%13^Bread^120^1000\r\n", 40);
  RunFileJob();
  EXPECT_EQ(ErrorEvents(), 0);
  EXPECT_EQ(CallCount("AddProgPlu"), 2);
  EXPECT_EQ(Read("0001.$$$"), "another user's file");
  EXPECT_FALSE(QFile::exists(FOlder + "0001.unk"));
  EXPECT_THAT(Read("0002.rep"), HasSubstr("Close"));
  EXPECT_THAT(Read("0003.rep"), HasSubstr("Close"));
  const std::string line =
      "Another user's file under a claim name, left in place: \"" + (FOlder + "0001.$$$").toStdString() + "\"";
  const std::string log = ExceptionLog();
  EXPECT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_TRUE(FNotices.empty());
  EXPECT_TRUE(FUnknowns.empty());
}

// As root every file in the folder may be renamed: another user's regular file put under the
// claim name of a printed receipt (before the start, or while the program runs) is still not
// a claim of this program's, since it has no record of one. It stays in place, the printed
// receipt's complete report is never replaced, the next receipts print, and it is told once.
TEST_F(TOtherUsersFiles, AsRootUnderAPrintedReceiptsClaimNameItIsNotOurs) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  for (const auto& [printed, next, beforeTheStart] :
       {std::tuple<QString, QString, bool>{"0001", "0002", true}, {"0003", "0004", false}}) {
    const std::string context = beforeTheStart ? "before the start" : "while it runs";
    Put(printed + ".bon", kReceipt, 60);
    RunFileJob();
    const std::string report = Read(printed + ".rep");
    ASSERT_THAT(report, HasSubstr("Close"));
    if (beforeTheStart) FCare = std::make_shared<TFolderCare>();
    const QString claim = printed + ".$$$";
    Put(claim, "%12^Planted^100^1000\r\n", 30);
    ASSERT_EQ(::chown((FOlder + claim).toLocal8Bit().constData(), 4242, 4242), 0);
    Put(next + ".bon", kReceipt, 60);
    RunFileJob();
    RunFileJob();

    EXPECT_TRUE(QFile::exists(FOlder + claim)) << context;
    EXPECT_FALSE(QFile::exists(FOlder + printed + ".unk")) << context;
    EXPECT_EQ(Read(printed + ".rep"), report) << context;
    EXPECT_THAT(Read(next + ".rep"), HasSubstr("Close")) << context;
    const std::string line =
        "Another user's file under a claim name, left in place: \"" + (FOlder + claim).toStdString() + "\"";
    const std::string log = ExceptionLog();
    EXPECT_THAT(log, HasSubstr(line)) << context;
    EXPECT_EQ(log.find(line), log.rfind(line)) << context;
    EXPECT_TRUE(FUnknowns.empty()) << context;
  }
  for (const std::string& name : Files()) EXPECT_THAT(name, Not(HasSubstr(".claimed")));
}

// A folder planted under a receipt's mark name loses no proof of its print: the mark takes
// the next name, and a stop before the claim goes still ends with the receipt's own report,
// never as unknown outcome.
TEST_F(TOtherUsersFiles, UnderAMarkNameTheProofOfThePrintStays) {
  ASSERT_TRUE(QDir().mkpath(FOlder + ".DriverFiscalPrinterX4.0001.printed/inside"));
  Put("0001.bon", kReceipt, 60);
  {
    TCutFileOps ops(FOlder.toStdString(), "/0001.$$$");
    TScopedFileOps scoped(&ops);
    RunFileJob();
    ASSERT_TRUE(ops.CutCame());
  }
  FCare = std::make_shared<TFolderCare>();
  RunFileJob();
  EXPECT_EQ(Files(), std::vector<std::string>{"0001.rep"});
  EXPECT_THAT(Read("0001.rep"), HasSubstr("Close"));
  EXPECT_EQ(CallCount("AddProgPlu"), 1);
  EXPECT_TRUE(FUnknowns.empty());
  EXPECT_TRUE(QFileInfo(FOlder + ".DriverFiscalPrinterX4.0001.printed").isDir());
}

}  // namespace
}  // namespace fp::test
