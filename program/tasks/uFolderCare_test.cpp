// The care of the receipt folder through the file job and the tending: a kill or a power
// cut at any file event of a printed receipt or of the recovery, a report name that cannot
// be written, another program whose claims are not ours.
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
#include <vector>

#include "platform/FileOps.h"
#include "program/tasks/uFolderCare.h"
#include "tests/support/CutFileOps.h"
#include "tests/support/uPRNFileThreadTestSupport.h"

namespace fp::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// The system calls, but each claim made in the folder is renamed to ".unk" by "another
// program" once it is on disk (its recovery, on a share whose locks do not meet ours).
class TVanishingClaims : public IFileOps {
 public:
  explicit TVanishingClaims(std::string folder) : FOlder(std::move(folder)) {}
  int Open(const char* path, int flags, mode_t mode) override {
    const int fd = IFileOps::Open(path, flags, mode);
    if (fd >= 0) FPaths[fd] = path;
    return fd;
  }
  int RenameAt(int dir, const char* from, const char* to, unsigned flags) override {
    const int rc = IFileOps::RenameAt(dir, from, to, flags);
    const std::string claim = FPaths[dir] + to;
    if (rc == 0 && claim.size() > 4 && claim.compare(claim.size() - 4, 4, ".$$$") == 0) FPending = claim;
    return rc;
  }
  int Fsync(int fd) override {
    const int rc = IFileOps::Fsync(fd);
    if (FPaths[fd] == FOlder && !FPending.empty()) {
      ::rename(FPending.c_str(), (FPending.substr(0, FPending.size() - 4) + ".unk").c_str());
      FPending.clear();
    }
    return rc;
  }

 private:
  std::string FOlder;
  std::string FPending;
  std::map<int, std::string> FPaths;
};

const std::string kMark3 = ".DriverFiscalPrinterX4.0003.printed";
const std::string kAnswer3 = ".DriverFiscalPrinterX4.0003.rep.answer";

class TFolderCareJobs : public TWorkerFixture {
 protected:
  // An earlier sale's report of the same name, which the POS has not taken yet.
  const std::string FOlderReport = "No Bon:7\r\nolder sale\r\nClose\r\n";

  void Reset() {
    for (const QString& n : QDir(FOlder).entryList(QDir::Files | QDir::Hidden)) QFile::remove(FOlder + n);
  }
  // A new process: what the care knew is gone.
  void Restart() { FCare = std::make_shared<TFolderCare>(); }
  // A fresh folder and run with "0001.bon" (1.50, 0.50 paid), whose second payment the
  // printer refuses and whose receipt the job's first void cannot end (no answer).
  void StartWithAReceiptLeftOpen() {
    Reset();
    FSettled.clear();
    Put("0001.bon", kReceipt + "#E1^0.50\r\n", 60);
    FAke->Fail("AddPayment", 250, "[X] failed ", 2);
    FAke->Fail("VoidCurrentReciept", 103, "[X] No answer ", 1);
    Restart();
  }
  // Runs a file job that is cut at the folder's n-th change; true when the cut came.
  bool RunCutJob(int n) {
    TCutFileOps ops(FOlder.toStdString(), n);
    {
      TScopedFileOps scoped(&ops);
      RunFileJob();
    }
    return ops.CutCame();
  }
  bool IsThisReceiptsReport(const std::string& rep) const {
    return rep.find("Close") != std::string::npos && rep.find("older") == std::string::npos &&
           rep.find("[UNKNOWN]") == std::string::npos;
  }
  // Where a receipt file of this fixture may end after any cuts and a clean restart: printed
  // with its own report, or kept as unknown outcome with a report that says so and names
  // it. Never beside a report that is not its own, never with a claim or a mark left.
  void ExpectSettled(const std::string& context) {
    const std::vector<std::string> files = Files();
    const std::string rep = Read("0001.rep");
    if (files == std::vector<std::string>{"0001.rep"}) {
      EXPECT_TRUE(IsThisReceiptsReport(rep)) << context << rep;
      EXPECT_EQ(CallCount("AddProgPlu"), FPrintsBefore + 1) << context;
    } else {
      ASSERT_EQ(files, (std::vector<std::string>{"0001.rep", "0001.unk"})) << context;
      EXPECT_THAT(rep, HasSubstr("[UNKNOWN]Outcome unknown: the receipt of \"" + (FOlder + "0001.unk").toStdString()))
          << context;
      EXPECT_LE(CallCount("AddProgPlu"), FPrintsBefore + 1) << context;
    }
  }
  int FPrintsBefore = 0;
};

// A kill or a power cut at any change of the folder while a receipt prints, and again at
// any change of the restart's recovery: once it runs clean, the receipt printed once at
// most, and a complete report of its own that had reached the disk is never replaced (nor
// does an ".unk" ever stand beside an older sale's report).
TEST_F(TFolderCareJobs, CutsWhileAReceiptPrintsAndWhileTheRestartRecovers) {
  bool firstCutCame = true;
  for (int first = 1; firstCutCame; ++first) {
    bool secondCutCame = true;
    for (int second = 1; secondCutCame; ++second) {
      const std::string context = "cut at change " + std::to_string(first) + ", then at " + std::to_string(second);
      Reset();
      Put("0001.rep", FOlderReport, 120);
      Put("0001.bon", kReceipt, 60);
      FPrintsBefore = CallCount("AddProgPlu");
      Restart();
      firstCutCame = RunCutJob(first);
      const std::string reportAtCut = Read("0001.rep");
      const bool ownReportOnDisk = IsThisReceiptsReport(reportAtCut);
      Restart();
      secondCutCame = firstCutCame && RunCutJob(second);
      Restart();
      RunFileJob();
      ExpectSettled(context);
      if (ownReportOnDisk) {
        EXPECT_EQ(Files(), std::vector<std::string>{"0001.rep"}) << context;
        EXPECT_EQ(Read("0001.rep"), reportAtCut) << context;
      }
      if (HasFailure()) return;
    }
  }
}

// The recovery's own order: a claim left by a killed run, beside an older sale's report, cut
// at each change of its recovery: the next start keeps it as ".unk" with its own
// "[UNKNOWN]" report, never beside the older one; it is never printed.
TEST_F(TFolderCareJobs, CutsWhileALeftClaimIsKeptAsUnknown) {
  bool cutCame = true;
  for (int n = 1; cutCame; ++n) {
    Reset();
    Put("0001.rep", FOlderReport, 120);
    Put("0001.$$$", kReceipt, 60);
    FPrintsBefore = CallCount("AddProgPlu");
    Restart();
    cutCame = RunCutJob(n);
    Restart();
    RunFileJob();
    EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0001.unk"})) << "cut at change " << n;
    EXPECT_THAT(Read("0001.rep"), HasSubstr("[UNKNOWN]")) << "cut at change " << n;
    EXPECT_EQ(CallCount("AddProgPlu"), FPrintsBefore);
    if (HasFailure()) return;
  }
}

// A mark proves only what this program wrote for this very claim: another user's mark, or
// the mark of an earlier receipt of that name with other content, is no proof of print.
TEST_F(TFolderCareJobs, AMarkOfAnotherClaimProvesNothing) {
  // The mark a printed receipt of other content left (the program was stopped before the
  // mark went, and the POS then sent a new receipt of that name).
  Put("0001.bon", "%13^Bread^120^1000\r\n", 60);
  {
    TCutFileOps ops(FOlder.toStdString(), "/0001.$$$");  // at the printed claim's removal
    TScopedFileOps scoped(&ops);
    RunFileJob();
    ASSERT_TRUE(ops.CutCame());
  }
  ASSERT_TRUE(QFile::remove(FOlder + "0001.$$$"));
  ASSERT_TRUE(QFile::exists(FOlder + ".DriverFiscalPrinterX4.0001.printed"));
  // A claim of another receipt left by a killed run beside it.
  Put("0001.$$$", kReceipt, 60);
  Restart();
  RunFileJob();
  EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0001.unk"}));
  EXPECT_THAT(Read("0001.rep"), HasSubstr("[UNKNOWN]"));
}

// ---- A report name that cannot be written ----

// Another user's file under a printed receipt's report name (the kernel refuses the rename
// over it with EPERM in a sticky folder): the receipt's mark and answer stay (its claim has
// gone: it is never printed again) and the delivery is tried again, the operator is told
// once, and the receipts after it print on.
TEST_F(TFolderCareJobs, AReportThatCannotBeWrittenHoldsUpNoOtherReceipt) {
  Put("0003.bon", kReceipt, 60);
  Put("0004.bon", "%13^Bread^120^1000\r\n", 50);
  TFaultyFileOps ops;
  {
    TScopedFileOps scoped(&ops);
    ops.FailAt(TFileOp::Rename, 0, EPERM, "\n" + (FOlder + "0003.rep").toStdString());
    RunFileJob();
    EXPECT_EQ(Files(), (std::vector<std::string>{kMark3, kAnswer3, "0004.rep"}));
    ASSERT_EQ(FNotices.size(), 1u);
    EXPECT_THAT(FNotices[0], HasSubstr((FOlder + "0003.bon").toStdString()));
    EXPECT_THAT(FNotices[0], HasSubstr(std::strerror(EPERM)));
    // A later receipt prints too; the kept claim is not taken for a left one.
    Put("0005.bon", "%14^Milk^99^1000\r\n", 40);
    RunFileJob();
    EXPECT_EQ(Files(), (std::vector<std::string>{kMark3, kAnswer3, "0004.rep", "0005.rep"}));
  }
  EXPECT_EQ(FNotices.size(), 1u);
  EXPECT_EQ(CallCount("AddProgPlu"), 3);
  // The runner's own kept report is not taken for one left by an earlier run.
  EXPECT_THAT(NormalLog(), Not(HasSubstr("printed before the program ended")));
  // Once the name can be written, the next job writes it and finishes the claim.
  RunFileJob();
  EXPECT_EQ(Files(), (std::vector<std::string>{"0003.rep", "0004.rep", "0005.rep"}));
  EXPECT_THAT(Read("0003.rep"), HasSubstr("Close"));
  EXPECT_EQ(CallCount("AddProgPlu"), 3);
}

// The same where the kernel decides (as any user, root too): folders stand under every
// name the report's answer could be written under.
TEST_F(TFolderCareJobs, AReportBlockedInTheFolderHoldsUpNoOtherReceipt) {
  for (const char* answer : {".DriverFiscalPrinterX4.0003.rep.answer", ".DriverFiscalPrinterX4.0003.1.rep.answer",
                             ".DriverFiscalPrinterX4.0003.2.rep.answer"})
    ASSERT_TRUE(QDir().mkpath(FOlder + answer + "/inside"));
  Put("0003.bon", kReceipt, 60);
  Put("0004.bon", "%13^Bread^120^1000\r\n", 50);
  RunFileJob();
  EXPECT_TRUE(QFile::exists(FOlder + "0003.$$$"));
  EXPECT_FALSE(QFile::exists(FOlder + "0003.rep"));
  EXPECT_THAT(Read("0004.rep"), HasSubstr("Close"));
  EXPECT_EQ(FNotices.size(), 1u);
  EXPECT_EQ(CallCount("AddProgPlu"), 2);
}

// ---- A failed receipt whose report cannot be written ----

struct TFailedReportCase {
  const char* Name;
  std::string Content;
  const char* Method;  // the printer call that fails (none: the file cannot be read)
  int Errno;           // why the report's rename over "0002.rep" fails
  const char* Kept;    // what the claim becomes once its report is written
};

void PrintTo(const TFailedReportCase& c, std::ostream* os) { *os << c.Name; }

class TFailedReportKept : public TFolderCareJobs, public ::testing::WithParamInterface<TFailedReportCase> {
 protected:
  void Tend() {
    FCare->Tend(
        FOlder, true, QStringLiteral("bon"), [this](const QString& line, bool) { FTendLog << line; },
        [this](const QString& path, const QString&) { FUnknowns.push_back(QFileInfo(path).fileName().toStdString()); });
  }
  QStringList FTendLog;
};

// A failed receipt whose report cannot be written (another user's file under "N.rep" in a
// sticky folder, or a failing file system) keeps its claim: no ".err" or ".unk" ever stands
// beside the older report of that name, a resend of the same name waits, and it is told
// once. A failure of the report's name alone stops no other receipt; one of the folder
// keeps every new file waiting. Once the report can be written, the tending writes it and
// only then makes the ".err" or ".unk"; the resend prints after that with its own report.
TEST_P(TFailedReportKept, TheClaimWaitsForItsReport) {
  const TFailedReportCase& c = GetParam();
  const bool folderWide = TFolderCare::FolderWideFailure(c.Errno);
  Put("0002.rep", FOlderReport, 120);
  Put("0002.bon", c.Content, 60);
  Put("0003.bon", "%13^Bread^120^1000\r\n", 50);
  if (c.Method) FAke->Fail(c.Method, 250, "[X] failed ");
  TFaultyFileOps ops;
  {
    TScopedFileOps scoped(&ops);
    ops.FailAt(TFileOp::Rename, 0, c.Errno, "\n" + (FOlder + "0002.rep").toStdString());
    RunFileJob();
    Put("0002.bon", kReceipt, 40);  // the point-of-sale program sends it again meanwhile
    RunFileJob();
    Tend();
  }
  EXPECT_EQ(Read("0002.rep"), FOlderReport);
  EXPECT_TRUE(QFile::exists(FOlder + "0002.$$$"));
  EXPECT_FALSE(QFile::exists(FOlder + "0002.err"));
  EXPECT_FALSE(QFile::exists(FOlder + "0002.unk"));
  EXPECT_EQ(Read("0002.bon"), kReceipt);
  EXPECT_EQ(QFile::exists(FOlder + "0003.rep"), !folderWide);
  EXPECT_TRUE(FUnknowns.empty());
  const std::string line = "[DoReadFiles] Failed, but its report file cannot be written: \"" +
                           (FOlder + "0002.bon").toStdString() + "\" kept as \"" + (FOlder + "0002.$$$").toStdString() +
                           "\" until it can; ";
  const std::string log = NormalLog();
  EXPECT_THAT(log, HasSubstr(line));
  EXPECT_EQ(log.find(line), log.rfind(line));
  EXPECT_THAT(log, Not(HasSubstr("without shared locks")));
  // A failure of the folder ends the job, which tells it; one of the name alone is a notice.
  EXPECT_EQ(FNotices.size(), folderWide ? 0u : 1u);
  if (!FNotices.empty()) {
    EXPECT_THAT(FNotices[0], HasSubstr((FOlder + "0002.bon").toStdString()));
  }
  // The tending writes its report, then makes the file; the resend still waits for a job.
  Tend();
  EXPECT_TRUE(QFile::exists(FOlder + c.Kept));
  EXPECT_FALSE(QFile::exists(FOlder + "0002.$$$"));
  const std::string own = Read("0002.rep");
  EXPECT_THAT(own, Not(HasSubstr("older")));
  EXPECT_THAT(own, HasSubstr(c.Method ? "[UNKNOWN]" : "[ERROR]"));
  // A receipt left open and settled while it waited is told in its own report, once.
  if (c.Method) {
    EXPECT_EQ(own.find("[SETTLED]"), own.rfind("[SETTLED]"));
    EXPECT_NE(own.find("[SETTLED]"), std::string::npos);
    EXPECT_EQ(FUnknowns.size(), 1u);
  }
  EXPECT_EQ(Read("0002.bon"), kReceipt);
  FAke->ClearFailures();
  RunFileJob();
  EXPECT_TRUE(QFile::exists(FOlder + c.Kept));
  EXPECT_THAT(Read("0002.rep"), HasSubstr("Close"));
  EXPECT_THAT(Read("0002.rep"), Not(HasSubstr("[UNKNOWN]")));
  EXPECT_THAT(Read("0003.rep"), HasSubstr("Close"));
  EXPECT_EQ(FNotices.size(), folderWide ? 0u : 1u);
}

INSTANTIATE_TEST_SUITE_P(Failures, TFailedReportKept,
                         ::testing::Values(TFailedReportCase{"ErrorOtherUsersReport", kInvalid, nullptr, EPERM,
                                                             "0002.err"},
                                           TFailedReportCase{"UnknownOtherUsersReport", kReceipt + "#E1^0.50\r\n",
                                                             "AddPayment", EPERM, "0002.unk"},
                                           TFailedReportCase{"ErrorFolderFailing", kInvalid, nullptr, EIO, "0002.err"},
                                           TFailedReportCase{"UnknownFolderFull", kReceipt + "#E1^0.50\r\n",
                                                             "AddPayment", ENOSPC, "0002.unk"}),
                         [](const auto& info) { return std::string(info.param.Name); });

// A claim left by an earlier run whose unknown-outcome report cannot be written stays as
// its claim beside the older report, stops no other receipt, is not taken for another
// program's claim, and is told once; the tending keeps it as ".unk" with its own report as
// soon as the report can be written.
TEST_F(TFailedReportKept, ALeftClaimWaitsForItsReport) {
  Put("0001.rep", FOlderReport, 120);
  Put("0001.$$$", kReceipt, 60);
  Put("0002.bon", "%13^Bread^120^1000\r\n", 50);
  {
    TFaultyFileOps ops;
    TScopedFileOps scoped(&ops);
    ops.FailAt(TFileOp::Rename, 0, EPERM, "\n" + (FOlder + "0001.rep").toStdString());
    RunFileJob();
    Put("0001.bon", kReceipt, 40);
    RunFileJob();
    Tend();
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"0001.$$$", "0001.bon", "0001.rep", "0002.rep"}));
  EXPECT_EQ(Read("0001.rep"), FOlderReport);
  EXPECT_TRUE(FUnknowns.empty());
  EXPECT_EQ(FNotices.size(), 1u);
  EXPECT_THAT(NormalLog(), Not(HasSubstr("without shared locks")));
  Tend();
  EXPECT_EQ(Files(), (std::vector<std::string>{"0001.bon", "0001.rep", "0001.unk", "0002.rep"}));
  EXPECT_THAT(Read("0001.rep"),
              HasSubstr("[UNKNOWN]Outcome unknown: the receipt of \"" + (FOlder + "0001.unk").toStdString()));
  EXPECT_EQ(FUnknowns, std::vector<std::string>{"0001.unk"});
  EXPECT_EQ(CallCount("AddProgPlu"), 1);
}

// At the program's end a failed receipt whose report still cannot be written is left as
// its claim, with its report's text in the log; the next start keeps it as ".unk" with a
// report of its own.
TEST_F(TFailedReportKept, LeftAsItsClaimAtTheEnd) {
  Put("0002.rep", FOlderReport, 120);
  Put("0002.bon", kInvalid, 60);
  {
    TFaultyFileOps ops;
    TScopedFileOps scoped(&ops);
    ops.FailAt(TFileOp::Rename, 0, EPERM, "\n" + (FOlder + "0002.rep").toStdString());
    RunFileJob();
    FCare->LeaveKeptReports([this](const QString& line, bool) { FTendLog << line; });
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"0002.$$$", "0002.rep"}));
  EXPECT_EQ(Read("0002.rep"), FOlderReport);
  const QStringList left = FTendLog.filter("[Exit] The report of the failed receipt \"" + FOlder + "0002.bon\"");
  ASSERT_EQ(left.size(), 1);
  EXPECT_THAT(left[0].toStdString(), HasSubstr("[ERROR]"));
  Restart();
  RunFileJob();
  EXPECT_EQ(Files(), (std::vector<std::string>{"0002.rep", "0002.unk"}));
  EXPECT_THAT(Read("0002.rep"), HasSubstr("[UNKNOWN]"));
}

// ---- Another program without shared locks ----

// Another program took a claim of ours while it printed (its recovery, on a share whose locks
// do not reach us): the logs say what happened and why once, and the window is told once.
TEST_F(TFolderCareJobs, AClaimThatVanishesIsToldOnce) {
  for (const char* name : {"0001.bon", "0002.bon"}) Put(name, kReceipt, 60);
  TVanishingClaims ops(FOlder.toStdString());
  {
    TScopedFileOps scoped(&ops);
    RunFileJob();
  }
  EXPECT_EQ(CallCount("AddProgPlu"), 2);
  // Said once, as the window is told once, not at every claim that vanishes.
  const std::string log = NormalLog();
  EXPECT_THAT(log, HasSubstr("without shared locks"));
  EXPECT_EQ(log.find("without shared locks"), log.rfind("without shared locks"));
  ASSERT_EQ(FNotices.size(), 1u);
  EXPECT_EQ(FNotices[0], TFolderCare::SharedFolderText(FOlder).toStdString());
}

// A live claim that is not ours turns up after this program first looked at the folder: it
// is kept as unknown outcome as any left claim, and the program says once that another one
// prints from the folder without shared locks; from then on a claim not its own is left to
// that program, with no further word. A claim left before it first looked is a killed
// run's, with no such word.
TEST_F(TFolderCareJobs, AClaimNotOursAfterTheFirstLookIsToldOnce) {
  Put("0001.$$$", kReceipt, 60);
  RunFileJob();
  EXPECT_TRUE(FNotices.empty());
  EXPECT_THAT(NormalLog(), Not(HasSubstr("without shared locks")));
  for (const char* name : {"0002.$$$", "0003.$$$"}) {
    Put(name, kReceipt, 1);
    RunFileJob();
    RunFileJob();
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0001.unk", "0002.rep", "0002.unk", "0003.$$$"}));
  const std::string log = NormalLog();
  EXPECT_THAT(log, HasSubstr("A claim that is not this program's was found: \"" + (FOlder + "0002.$$$").toStdString() +
                             "\"; another program prints"));
  EXPECT_EQ(log.find("without shared locks"), log.rfind("without shared locks"));
  EXPECT_EQ(FNotices.size(), 1u);
  EXPECT_EQ(CallCount("AddProgPlu"), 0);
  // A new start (whose first look finds it left) keeps it as a killed run's.
  Restart();
  RunFileJob();
  EXPECT_EQ(Files(),
            (std::vector<std::string>{"0001.rep", "0001.unk", "0002.rep", "0002.unk", "0003.rep", "0003.unk"}));
}

// The system calls, but "another program" (whose locks do not meet ours) claims each
// receipt named in `taken` just before this program's claim of it: the listed file is
// gone to that program's claim name, and the rename finds that name taken (EEXIST, as a
// FUSE mount whose kernel still holds the old name answers).
class TClaimedJustBefore : public IFileOps {
 public:
  explicit TClaimedJustBefore(std::set<std::string> taken) : FTaken(std::move(taken)) {}
  int RenameAt(int dir, const char* from, const char* to, unsigned flags) override {
    if (FTaken.erase(from) != 0 && IFileOps::RenameAt(dir, from, to, 0) == 0) {
      errno = EEXIST;
      return -1;
    }
    return IFileOps::RenameAt(dir, from, to, flags);
  }

 private:
  std::set<std::string> FTaken;
};

// Receipts that the other program claims just before this one are left to it: the logs
// say once that another program prints from the folder, not a line for each receipt.
TEST_F(TFolderCareJobs, ReceiptsClaimedByTheOtherProgramAreToldOnceNotEach) {
  for (const char* name : {"0001.bon", "0002.bon", "0003.bon", "0004.bon"}) Put(name, kReceipt, 60);
  TClaimedJustBefore ops({"0002.bon", "0003.bon", "0004.bon"});
  {
    TScopedFileOps scoped(&ops);
    RunFileJob();
  }
  EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0002.$$$", "0003.$$$", "0004.$$$"}));
  EXPECT_EQ(CallCount("AddProgPlu"), 1);
  const std::string log = NormalLog();
  EXPECT_THAT(log, HasSubstr("The claim name of \"" + (FOlder + "0002.bon").toStdString() +
                             "\" is taken by a claim that is not this program's; another program prints"));
  EXPECT_EQ(log.find("without shared locks"), log.rfind("without shared locks"));
  EXPECT_THAT(log, Not(HasSubstr("Can't claim file"))) << log;
  EXPECT_EQ(FNotices.size(), 1u);
}

// Another user's receipt file is claimed with its record: killed while it prints, the restart
// keeps it as unknown outcome (it is this program's claim), and no record is left behind.
TEST_F(TFolderCareJobs, AnotherUsersReceiptKilledWhileItPrintsIsKeptAsUnknown) {
  if (::geteuid() != 0) GTEST_SKIP() << "another user's file needs root";
  Put("0001.bon", kReceipt, 60);
  ASSERT_EQ(::chown((FOlder + "0001.bon").toLocal8Bit().constData(), 4242, 4242), 0);
  {
    // The kill comes as the receipt printed, before its mark.
    TCutFileOps ops(FOlder.toStdString(), ".0001.printed.tmp");
    TScopedFileOps scoped(&ops);
    RunFileJob();
    ASSERT_TRUE(ops.CutCame());
  }
  ASSERT_TRUE(QFile::exists(FOlder + "0001.$$$"));
  Restart();
  RunFileJob();
  EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0001.unk"}));
  EXPECT_THAT(Read("0001.rep"), HasSubstr("[UNKNOWN]"));
  EXPECT_EQ(FUnknowns.size(), 1u);
}

// ---- A receipt left open, settled across a cut ----

// A receipt of 1.50 with 0.50 paid whose file was kept as unknown outcome, left open on the
// printer (the job could not end it): the next printer check settles it, and a kill or a
// power cut comes at each change of the folder on the way. After the restart's check the
// report tells what became of it exactly once, with the receipt's number and total; the
// operator was told; the record is gone; the printer ended the receipt once.
TEST_F(TFolderCareJobs, CutsWhileAReceiptLeftOpenIsSettled) {
  auto check = [this] { Wire(TECRFileThread::Create({.Kind = tkCheckPrinter, .Care = FCare}))->Execute(); };
  bool cutCame = true;
  for (int n = 1; cutCame; ++n) {
    const std::string context = "cut at change " + std::to_string(n);
    StartWithAReceiptLeftOpen();
    RunFileJob();
    ASSERT_EQ(Files(), (std::vector<std::string>{LeftOpenRecord(), "0001.rep", "0001.unk"})) << context;
    ASSERT_EQ(FAke->BonType, 2);
    const std::string unknownReport = Read("0001.rep");
    const int voids = CallCount("VoidCurrentReciept");
    const int32_t number = FAke->LastDoc + 1;

    TCutFileOps ops(FOlder.toStdString(), n);
    {
      TScopedFileOps scoped(&ops);
      check();
    }
    cutCame = ops.CutCame();
    Restart();
    check();

    EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0001.unk"})) << context;
    EXPECT_EQ(Read("0001.rep"), unknownReport +
                                    "[SETTLED]The receipt left open on the printer was closed when the connection "
                                    "check connected, the rest of 1.00 paid in cash (total 1.50, paid 0.50). It "
                                    "printed: do not send it again.\r\nNo Bon:" +
                                    std::to_string(number) + "\r\nTotal:1.50\r\n")
        << context;
    EXPECT_FALSE(FSettled.empty()) << context;
    EXPECT_EQ(FAke->BonType, 0) << context;
    EXPECT_EQ(CallCount("VoidCurrentReciept"), voids + 1) << context;
    if (HasFailure()) return;
  }
}

// The same receipt left open, with the cut in the failed file's own job: at each change of
// the folder once its opening is recorded (changes 2 to 4: a cut there stops the receipt
// before its opening), through the report, the record, the rename to ".unk". The record is
// on disk before the rename, so whichever side the cut falls on, the restart finds the claim
// (and keeps it, linking the record) or the ".unk" with its record: the settle is told
// exactly once, in that ".unk"'s report and to the operator.
TEST_F(TFolderCareJobs, CutsWhileAFailedFileIsKeptWithItsReceiptLeftOpen) {
  bool cutCame = true;
  for (int n = 5; cutCame; ++n) {
    const std::string context = "cut at change " + std::to_string(n);
    StartWithAReceiptLeftOpen();
    cutCame = RunCutJob(n);
    ASSERT_EQ(FAke->BonType, 2) << context;
    // A cut before the job's own try to end the receipt leaves its failure armed.
    FAke->ClearFailures();
    Restart();
    RunFileJob();

    EXPECT_EQ(Files(), (std::vector<std::string>{"0001.rep", "0001.unk"})) << context;
    const std::string report = Read("0001.rep");
    EXPECT_EQ(report.find("[SETTLED]"), report.rfind("[SETTLED]")) << context;
    EXPECT_THAT(report,
                HasSubstr("[SETTLED]The receipt left open on the printer was closed when the receipt file job "))
        << context;
    EXPECT_THAT(report, HasSubstr("the rest of 1.00 paid in cash (total 1.50, paid 0.50)")) << context;
    EXPECT_EQ(FSettled.size(), 1u) << context;
    EXPECT_EQ(FAke->BonType, 0) << context;
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace fp::test
