// One instance per program file: the lock in the program's folder, the local socket in the
// user's private runtime folder and the raise handshake. Every test gives the guard folders
// of its own.
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <optional>
#include <utility>
#include <thread>

#include "program/ui/uMain.h"
#include "program/ui/uMainTestSupport.h"
#include "program/app/uSingleInstance.h"
#include "platform/FileOps.h"

namespace fp::test {
namespace {

using TStart = TSingleInstance::TStart;

class SingleInstanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTmp.isValid());
    FProgDir = FTmp.path() + "/prog";
    FRuntime = FTmp.path() + "/run";
    ASSERT_TRUE(QDir().mkpath(FProgDir));
    ASSERT_TRUE(QDir().mkpath(FRuntime));
    ASSERT_EQ(::chmod(QFile::encodeName(FRuntime).constData(), 0700), 0);
  }
  QString Program() const { return FProgDir + "/DriverFiscalPrinterX4"; }
  QString LockName() const { return FProgDir + "/DriverFiscalPrinterX4.lock"; }
  std::unique_ptr<TSingleInstance> Guard(const QString& program = QString()) {
    return std::make_unique<TSingleInstance>(program.isEmpty() ? Program() : program, QString(), FRuntime);
  }

  QTemporaryDir FTmp;
  QString FProgDir, FRuntime;
};

TEST_F(SingleInstanceTest, SecondStartFromTheSamePathShowsTheFirst) {
  auto first = Guard();
  ASSERT_EQ(first->Acquire(), TStart::Run) << first->Problem().toStdString();
  int raised = 0;
  QByteArray token;
  first->OnRaise = [&](const QByteArray& t) {
    ++raised;
    token = t;
  };

  auto second = Guard();
  EXPECT_EQ(second->Acquire(), TStart::AnotherCopyRuns);
  EXPECT_EQ(second->HolderPid(), ::getpid());
  // The second start asks from its own thread while the first serves its event loop.
  std::atomic<int> answer{-1};
  std::thread asker([&] {
    TSingleInstance again(Program(), QString(), FRuntime);
    answer = again.RaiseRunning(5000, "desk-token-1") ? 1 : 0;
  });
  ASSERT_TRUE(SpinUntil([&] { return answer.load() >= 0; }, 8000));
  asker.join();
  EXPECT_EQ(answer.load(), 1);
  EXPECT_EQ(raised, 1);
  EXPECT_EQ(token, "desk-token-1");
}

TEST_F(SingleInstanceTest, CopiesInOtherFoldersRunSideBySide) {
  ASSERT_TRUE(QDir().mkpath(FTmp.path() + "/desk2"));
  auto a = Guard();
  auto b = Guard(FTmp.path() + "/desk2/DriverFiscalPrinterX4");
  EXPECT_NE(a->ServerName(), b->ServerName());
  EXPECT_NE(a->LockFilePath(), b->LockFilePath());
  EXPECT_EQ(a->Acquire(), TStart::Run);
  EXPECT_EQ(b->Acquire(), TStart::Run);
}

TEST_F(SingleInstanceTest, ReleasedByAnEndedInstance) {
  {
    auto first = Guard();
    ASSERT_EQ(first->Acquire(), TStart::Run);
  }
  // The file stays behind, unlocked: it stops nobody.
  EXPECT_TRUE(QFileInfo::exists(LockName()));
  auto next = Guard();
  EXPECT_EQ(next->Acquire(), TStart::Run) << next->Problem().toStdString();
}

TEST_F(SingleInstanceTest, NobodyAnswersWhenNoInstanceRuns) {
  auto lonely = Guard();
  EXPECT_FALSE(lonely->RaiseRunning(300));
  EXPECT_FALSE(lonely->Problem().isEmpty());
}

// The lock is in the program's folder and the socket in the private runtime folder, never
// in the shared temporary folder; a runtime folder others can enter (or a link to one) is
// not used, the program folder holds the socket then.
TEST_F(SingleInstanceTest, LockInTheProgramFolderSocketInThePrivateRuntimeFolder) {
  TSingleInstance own(Program(), QString(), FRuntime);
  EXPECT_EQ(own.LockFilePath(), LockName());
  EXPECT_EQ(QFileInfo(own.ServerName()).absolutePath(), FRuntime);

  const QString open = FTmp.path() + "/open";
  ASSERT_TRUE(QDir().mkpath(open));
  ASSERT_EQ(::chmod(QFile::encodeName(open).constData(), 01777), 0);
  const QString link = FTmp.path() + "/runlink";
  ASSERT_TRUE(QFile::link(FRuntime, link));
  for (const QString& runtime : {open, link, QString("relative/run")}) {
    TSingleInstance g(Program(), QString(), runtime);
    EXPECT_EQ(QFileInfo(g.ServerName()).absolutePath(), FProgDir) << runtime.toStdString();
    ASSERT_EQ(g.Acquire(), TStart::Run) << g.Problem().toStdString();
    EXPECT_TRUE(QFileInfo::exists(g.ServerName()));
  }
  EXPECT_EQ(QDir(open).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size(), 0);
}

// Whatever lies under the lock's name, if it is not the lock of a running copy, the start
// goes on and holds a real lock (a later start finds it held); a link's target is never
// touched.
TEST_F(SingleInstanceTest, WhatIsNotARunningCopysLockNeverStopsAStart) {
  const QString target = FTmp.path() + "/elsewhere.txt";
  int held = -1;
  struct Case {
    const char* name;
    std::function<void()> plant;
    bool needsRoot;
  };
  const std::vector<Case> cases = {
      {"a lock left by a copy that ended", [&] { ASSERT_TRUE(QFile(LockName()).open(QIODevice::WriteOnly)); }, false},
      {"a link to another file",
       [&] {
         QFile t(target);
         ASSERT_TRUE(t.open(QIODevice::WriteOnly));
         t.write("keep me");
         t.close();
         ASSERT_TRUE(QFile::link(target, LockName()));
       },
       false},
      {"a dangling link", [&] { ASSERT_TRUE(QFile::link(FTmp.path() + "/nothing", LockName())); }, false},
      {"a folder", [&] { ASSERT_TRUE(QDir().mkdir(LockName())); }, false},
      {"a pipe", [&] { ASSERT_EQ(::mkfifo(QFile::encodeName(LockName()).constData(), 0600), 0); }, false},
      {"a socket",
       [&] {
         const int s = ::socket(AF_UNIX, SOCK_STREAM, 0);
         sockaddr_un a{};
         a.sun_family = AF_UNIX;
         const QByteArray p = QFile::encodeName(LockName());
         ASSERT_LT(static_cast<size_t>(p.size()), sizeof a.sun_path);
         std::memcpy(a.sun_path, p.constData(), static_cast<size_t>(p.size()));
         ASSERT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
         ::close(s);
       },
       false},
      {"a file on which another program holds a read lock",
       [&] {
         QFile f(LockName());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.close();
         held = ::open(QFile::encodeName(LockName()).constData(), O_RDONLY | O_CLOEXEC);
         ASSERT_GE(held, 0);
         struct flock l {};
         l.l_type = F_RDLCK;
         l.l_whence = SEEK_SET;
         ASSERT_EQ(::fcntl(held, F_OFD_SETLK, &l), 0);
       },
       false},
      {"a file of another user",
       [&] {
         QFile f(LockName());
         ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         f.close();
         ASSERT_EQ(::chown(QFile::encodeName(LockName()).constData(), 54321, 54321), 0);
       },
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.needsRoot && ::geteuid() != 0) continue;  // only root can give a file away
    QFile::remove(target);
    QFile::remove(LockName());
    QDir().rmdir(LockName());
    c.plant();
    auto guard = Guard();
    ASSERT_EQ(guard->Acquire(), TStart::Run) << guard->Problem().toStdString();
    EXPECT_TRUE(guard->Problem().isEmpty()) << guard->Problem().toStdString();
    auto later = Guard();
    EXPECT_EQ(later->Acquire(), TStart::AnotherCopyRuns);
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(LockName()).constData(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode));
    EXPECT_EQ(st.st_uid, ::geteuid());
    EXPECT_EQ(st.st_mode & 077, 0u);
    if (held >= 0) ::close(held);
    held = -1;
    if (QFileInfo::exists(target)) {
      QFile t(target);
      ASSERT_TRUE(t.open(QIODevice::ReadOnly));
      EXPECT_EQ(t.readAll(), "keep me");
    }
  }
}

// Holds a write lock on the file under the lock's name, as a process would that is not a
// copy of this program; the file holds Pid.
class TForeignLock {
 public:
  TForeignLock(const QString& Path, const QByteArray& Pid) {
    QFile f(Path);
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    f.write(Pid + "\n");
    f.close();
    FFd = ::open(QFile::encodeName(Path).constData(), O_RDWR | O_CLOEXEC);
    EXPECT_GE(FFd, 0);
    struct flock l {};
    l.l_type = F_WRLCK;
    l.l_whence = SEEK_SET;
    EXPECT_EQ(::fcntl(FFd, F_OFD_SETLK, &l), 0);
  }
  ~TForeignLock() { ::close(FFd); }
  QByteArray Contents() const {
    char buf[64] = {};
    const ssize_t n = ::pread(FFd, buf, sizeof buf, 0);
    return QByteArray(buf, static_cast<int>(std::max<ssize_t>(n, 0)));
  }
  ino_t Inode() const {
    struct stat st {};
    ::fstat(FFd, &st);
    return st.st_ino;
  }

 private:
  int FFd = -1;
};

ino_t InodeOf(const QString& Path) {
  struct stat st {};
  return ::lstat(QFile::encodeName(Path).constData(), &st) == 0 ? st.st_ino : 0;
}

// A process that surely does not run: a child that has ended and been waited for.
pid_t EndedProcess() {
  const pid_t child = ::fork();
  if (child == 0) ::_exit(0);
  ::waitpid(child, nullptr, 0);
  return child;
}

// A file system that shows one owner for every file, or another user's process that kept a
// lock: a lock counts as a running copy only when its process runs this program (or a copy
// answers on the socket). Its file is not written to; a fresh lock takes its name.
TEST_F(SingleInstanceTest, ALockHeldByAnotherProgramIsNotARunningCopy) {
  const pid_t sleeper = ::fork();
  if (sleeper == 0) {
    ::execlp("sleep", "sleep", "30", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ASSERT_GT(sleeper, 0);
  struct Case {
    const char* name;
    qint64 pid;
  };
  for (const Case& c :
       {Case{"a process that does not run", EndedProcess()}, Case{"another program", sleeper}, Case{"no number", 0}}) {
    SCOPED_TRACE(c.name);
    QFile::remove(LockName());
    TForeignLock foreign(LockName(), c.pid > 0 ? QByteArray::number(c.pid) : QByteArray());
    auto guard = Guard();
    ASSERT_EQ(guard->Acquire(), TStart::Run) << guard->Problem().toStdString();
    EXPECT_NE(InodeOf(LockName()), foreign.Inode());
    EXPECT_EQ(foreign.Contents(), (c.pid > 0 ? QByteArray::number(c.pid) : QByteArray()) + "\n");
    auto later = Guard();
    EXPECT_EQ(later->Acquire(), TStart::AnotherCopyRuns);
    EXPECT_EQ(later->HolderPid(), ::getpid());
  }
  ::kill(sleeper, SIGKILL);
  ::waitpid(sleeper, nullptr, 0);
}

// A lock file this user may not open (root's, on a share that squashes root, so that it
// could not be given to the folder's owner): while some process holds a lock on it, the
// program runs and this start ends; a file nobody holds a lock on is replaced.
TEST_F(SingleInstanceTest, ALockThisUserCannotOpenCountsWhileItIsHeld) {
  for (const bool held : {true, false}) {
    SCOPED_TRACE(held ? "held" : "left behind");
    QFile::remove(LockName());
    std::optional<TForeignLock> foreign;
    if (held)
      foreign.emplace(LockName(), "1");
    else
      ASSERT_TRUE(QFile(LockName()).open(QIODevice::WriteOnly));
    const ino_t before = InodeOf(LockName());
    TFaultyFileOps ops;
    ops.FailAt(TFileOp::Open, 1, EACCES, "DriverFiscalPrinterX4.lock");
    TScopedFileOps scoped(&ops);
    auto guard = Guard();
    if (held) {
      EXPECT_EQ(guard->Acquire(), TStart::AnotherCopyRuns);
      EXPECT_EQ(InodeOf(LockName()), before);
    } else {
      EXPECT_EQ(guard->Acquire(), TStart::Run) << guard->Problem().toStdString();
      EXPECT_NE(InodeOf(LockName()), before);
    }
  }
}

// Two starts at once, the second one's calls coming between any two of the first one's:
// whatever lies under the lock's name at first (a link here), exactly one of them runs, and
// the name is its lock. The same on a file system that cannot swap two names at once.
TEST_F(SingleInstanceTest, TwoStartsAtOnceNeverBothRun) {
  // Runs the other start before the nth call of the first that names the lock.
  class TInterleavedOps : public TFaultyFileOps {
   public:
    int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
      Before(name);
      return TFaultyFileOps::OpenAt(dir, name, flags, mode);
    }
    int FstatAt(int dir, const char* name, struct stat* st, int flags) override {
      Before(name);
      return TFaultyFileOps::FstatAt(dir, name, st, flags);
    }
    int RenameAt2(int dir, const char* from, const char* to, unsigned flags) override {
      Before(from);
      return TFaultyFileOps::RenameAt2(dir, from, to, flags);
    }
    int UnlinkAt(int dir, const char* name, int flags) override {
      Before(name);
      return TFaultyFileOps::UnlinkAt(dir, name, flags);
    }
    int LinkAt(int dir, const char* from, const char* to) override {
      Before(from);
      return TFaultyFileOps::LinkAt(dir, from, to);
    }
    int Nth = 0;
    int Seen = 0;
    std::function<void()> Other;

   private:
    void Before(const char* name) {
      if (!std::strstr(name, "DriverFiscalPrinterX4.lock") || !Other) return;
      if (++Seen == Nth) std::exchange(Other, nullptr)();
    }
  };
  for (const bool swaps : {true, false}) {
    for (int nth = 1;; ++nth) {
      SCOPED_TRACE(QStringLiteral("%1, the other start before call %2")
                       .arg(swaps ? "swaps" : "no swaps")
                       .arg(nth)
                       .toStdString());
      QFile::remove(LockName());
      ASSERT_TRUE(QFile::link(FTmp.path() + "/nothing", LockName()));
      TInterleavedOps ops;
      if (!swaps) ops.SetFileSystem(TFileSystemTraits{.NoRenameFlags = true, .NoLinks = false});
      ops.Nth = nth;
      std::unique_ptr<TSingleInstance> second;
      TStart secondStart = TStart::RunWithoutLock;
      ops.Other = [&] {
        second = Guard();
        secondStart = second->Acquire();
      };
      TScopedFileOps scoped(&ops);
      auto first = Guard();
      const TStart firstStart = first->Acquire();
      ASSERT_NE(firstStart, TStart::RunWithoutLock) << first->Problem().toStdString();
      if (ops.Other) break;  // the first start made fewer calls: every gap was tried
      ASSERT_NE(secondStart, TStart::RunWithoutLock) << second->Problem().toStdString();
      EXPECT_EQ((firstStart == TStart::Run) + (secondStart == TStart::Run), 1);
      // The name is the lock of the one that runs: a third start finds it held.
      auto third = Guard();
      EXPECT_EQ(third->Acquire(), TStart::AnotherCopyRuns);
      // No private file is left behind.
      EXPECT_EQ(QDir(FProgDir).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden),
                QStringList{"DriverFiscalPrinterX4.lock"});
      ASSERT_LT(nth, 100);
    }
  }
}

// A folder where no lock can be made does not stop the start either; it says why.
TEST_F(SingleInstanceTest, WithoutALockTheStartGoesOnAndSaysWhy) {
  TSingleInstance g(FTmp.path() + "/gone/DriverFiscalPrinterX4", QString(), FRuntime);
  EXPECT_EQ(g.Acquire(), TStart::RunWithoutLock);
  EXPECT_TRUE(g.Problem().contains(FTmp.path() + "/gone/DriverFiscalPrinterX4.lock")) << g.Problem().toStdString();
}

TEST(SingleInstance, TitleNamesTheFullProgramPath) {
  EXPECT_EQ(TfrmMain::TitleFor("/opt/pos/DriverFiscalPrinterX4"), "MIRAVOK FP driver (/opt/pos/DriverFiscalPrinterX4)");
}

}  // namespace
}  // namespace fp::test
