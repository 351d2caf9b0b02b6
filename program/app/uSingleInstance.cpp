#include "program/app/uSingleInstance.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QRandomGenerator>
#include <QThread>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>

#include "platform/FileOps.h"
#include "platform/ScopeExit.h"
#include "platform/SysErrorText.h"

namespace fp {
namespace {

constexpr char kRaise[] = "raise";
constexpr char kRaised[] = "raised\n";
// Asks whether a copy runs, without showing its window.
constexpr char kPing[] = "ping\n";
constexpr char kPong[] = "pong\n";

QString ErrorText(int Error) { return QString::fromLocal8Bit(SysErrorText(Error).c_str()); }

// A folder only this user can enter: a folder (not a link) of this user, closed to the
// group and to others.
bool PrivateFolder(const QString& Folder) {
  if (Folder.isEmpty() || !QDir::isAbsolutePath(Folder)) return false;
  struct stat st {};
  if (FileOps().Lstat(QFile::encodeName(Folder).constData(), &st) != 0) return false;
  return S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

// A socket's path must fit the address of a local socket, with its terminating zero.
bool FitsSocketAddress(const QString& Path) {
  return static_cast<size_t>(QFile::encodeName(Path).size()) < sizeof(sockaddr_un{}.sun_path);
}

}  // namespace

TSingleInstance::TSingleInstance(const QString& ProgramPath, const QString& LockFolder, const QString& RuntimeFolder,
                                 QObject* Parent)
    : QObject(Parent), FProgramPath(ProgramPath) {
  const QFileInfo program(ProgramPath);
  FLockFolder = LockFolder.isEmpty() ? program.absolutePath() : LockFolder;
  while (FLockFolder.size() > 1 && FLockFolder.endsWith(QLatin1Char('/'))) FLockFolder.chop(1);
  FLockPath = FLockFolder + QLatin1Char('/') + program.fileName() + QStringLiteral(".lock");
  // The user's runtime folder when it is private; else the program folder, which only the
  // program's user writes.
  const QString runtime = RuntimeFolder.isEmpty() ? qEnvironmentVariable("XDG_RUNTIME_DIR") : RuntimeFolder;
  QStringList candidates;
  if (PrivateFolder(runtime)) candidates << runtime;
  candidates << FLockFolder;
  for (const QString& folder : candidates) {
    const QString path = folder + QLatin1Char('/') + KeyOf(ProgramPath);
    if (FitsSocketAddress(path)) {
      FServerPath = path;
      break;
    }
  }
}

TSingleInstance::~TSingleInstance() {
  if (FServer) FServer->close();
  if (FLockFd >= 0) FileOps().Close(FLockFd);
}

QString TSingleInstance::KeyOf(const QString& ProgramPath) {
  const QFileInfo info(ProgramPath);
  const QString canonical = info.canonicalFilePath();
  const QString path = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
  const QByteArray hash = QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha1).toHex().left(20);
  return QStringLiteral("MiravokFP-DriverFiscalPrinterX4-") + QString::fromLatin1(hash);
}

TSingleInstance::TStart TSingleInstance::Acquire() {
  if (FLockFd >= 0 || FServer) return TStart::Run;
  const TStart start = TakeLock();
  if (start != TStart::AnotherCopyRuns) Listen();
  return start;
}

namespace {

bool SameEntry(const struct stat& A, const struct stat& B) { return A.st_dev == B.st_dev && A.st_ino == B.st_ino; }

// A file system without the flags of renameat2 (a share, a FUSE mount).
bool LacksRenameFlags(int Error) { return Error == EINVAL || Error == EOPNOTSUPP || Error == ENOSYS; }

// The process number a lock file holds (0 when none can be read).
qint64 PidInFile(int Fd) {
  char buf[32] = {};
  const ssize_t n = ::pread(Fd, buf, sizeof buf - 1, 0);
  return n > 0 ? QByteArray(buf, static_cast<int>(n)).trimmed().toLongLong() : 0;
}

// The path of a process's program as the kernel names it, without the mark of a file
// replaced since it started.
QByteArray ProgramOf(const QByteArray& Proc) {
  char buf[4096];
  const ssize_t n = ::readlink((Proc + "/exe").constData(), buf, sizeof buf - 1);
  if (n <= 0) return {};
  QByteArray path(buf, static_cast<int>(n));
  if (path.endsWith(" (deleted)")) path.chop(10);
  return path;
}

// The process runs this program: its program file is ours (the same file, or one of the
// same path replaced since). Where the process is another user's and its program cannot be
// looked at, the name it was started by counts.
bool RunsThisProgram(qint64 Pid) {
  if (Pid <= 0) return false;
  const QByteArray proc = "/proc/" + QByteArray::number(Pid);
  struct stat theirs {
  }, ours{};
  if (::stat((proc + "/exe").constData(), &theirs) == 0 && ::stat("/proc/self/exe", &ours) == 0)
    return SameEntry(theirs, ours) || ProgramOf(proc) == ProgramOf("/proc/self");
  if (errno != EACCES && errno != EPERM) return false;  // no such process
  QFile cmdline(QString::fromLatin1(proc + "/cmdline"));
  if (!cmdline.open(QIODevice::ReadOnly)) return false;
  const QByteArray argv0 = cmdline.read(4096).split('\0').value(0);
  return !argv0.isEmpty() && QFileInfo(QFile::decodeName(argv0)).fileName() ==
                                 QFileInfo(QFile::decodeName(ProgramOf("/proc/self"))).fileName();
}

// Some process of this machine holds a lock on the file (the kernel's list of locks); true
// also when the list cannot be read.
bool LockedOnThisMachine(const struct stat& St) {
  QFile locks(QStringLiteral("/proc/locks"));
  if (!locks.open(QIODevice::ReadOnly)) return true;
  const QByteArray id = QByteArray::number(major(St.st_dev), 16).rightJustified(2, '0') + ':' +
                        QByteArray::number(minor(St.st_dev), 16).rightJustified(2, '0') + ':' +
                        QByteArray::number(static_cast<qulonglong>(St.st_ino));
  for (const QByteArray& line : locks.readAll().split('\n'))
    if (line.simplified().split(' ').contains(id)) return true;
  return false;
}

}  // namespace

// A lock file of our own making, under a private name until it takes the lock's name: made
// locked and with our process number in it, so that a start that sees it under the lock's
// name finds a running copy at once. Removed again unless it became the lock.
class TSingleInstance::TFreshLock {
 public:
  TFreshLock(IFileOps& Ops, int Dir, const QByteArray& Name) : FOps(Ops), FDir(Dir), FName(Name) {}
  ~TFreshLock() {
    if (FFd < 0) return;
    struct stat named {};
    if (FOps.FstatAt(FDir, FTemp.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(named, FSt))
      FOps.UnlinkAt(FDir, FTemp.constData(), 0);
    FOps.Close(FFd);
  }
  // Makes the file (once); false with errno when it cannot be made or locked.
  bool Make(const struct stat& DirSt) {
    if (FFd >= 0) return true;
    for (int attempt = 0; attempt < 8 && FFd < 0; ++attempt) {
      FTemp = FName + '.' + QByteArray::number(static_cast<qint64>(::getpid())) + '.' +
              QByteArray::number(QRandomGenerator::global()->generate(), 36);
      FFd = FOps.OpenAt(FDir, FTemp.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_NOCTTY | O_CLOEXEC, 0600);
      if (FFd < 0 && errno != EEXIST) return false;
    }
    if (FFd < 0) return false;
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(FFd, F_OFD_SETLK, &lock) != 0 || FOps.Fstat(FFd, &FSt) != 0) {
      const int error = errno;
      FOps.UnlinkAt(FDir, FTemp.constData(), 0);
      FOps.Close(FFd);
      FFd = -1;
      errno = error;
      return false;
    }
    // Started as root in the user's folder: the lock is the folder owner's, so that the
    // user's next start can open it and see that it is held. Where it cannot be given
    // (root squashed on a share), the user's start cannot open it and, finding it locked,
    // says that the program runs.
    if (::geteuid() == 0 && FSt.st_uid != DirSt.st_uid && ::fchown(FFd, DirSt.st_uid, DirSt.st_gid) != 0) {
    }
    // The process number, for the message of a later start and its look at the process.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::pwrite(FFd, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0) {
      // The look at the process then goes by the socket.
    }
    return true;
  }
  enum class TPut { Done, Changed, Failed };
  // Puts the file under the lock's name in place of the entry Judged. Only that entry
  // goes: whatever another start put there meanwhile is left as it is (Changed).
  TPut PutInPlaceOf(const struct stat* Judged) {
    if (!Judged) {
      if (FOps.RenameAt(FDir, FTemp.constData(), FName.constData(), RENAME_NOREPLACE) == 0) return TPut::Done;
      return errno == EEXIST ? TPut::Changed : TPut::Failed;
    }
    struct stat was {};
    if (FOps.RenameAt2(FDir, FTemp.constData(), FName.constData(), RENAME_EXCHANGE) == 0) {
      // The two names swapped at once: what was under the lock's name is under ours now.
      if (FOps.FstatAt(FDir, FTemp.constData(), &was, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(was, *Judged)) {
        FOps.UnlinkAt(FDir, FTemp.constData(), 0);
        return TPut::Done;
      }
      // Another start's lock: it goes back.
      FOps.RenameAt2(FDir, FTemp.constData(), FName.constData(), RENAME_EXCHANGE);
      return TPut::Changed;
    }
    if (!LacksRenameFlags(errno)) return TPut::Failed;
    // No swap on this file system: the entry is moved aside under a private name, looked
    // at there, and put back when it is not the one judged.
    const QByteArray aside = FTemp + ".old";
    if (FOps.RenameAt2(FDir, FName.constData(), aside.constData(), 0) != 0)
      return errno == ENOENT ? TPut::Changed : TPut::Failed;
    if (FOps.FstatAt(FDir, aside.constData(), &was, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(was, *Judged)) {
      FOps.RenameAt(FDir, aside.constData(), FName.constData(), RENAME_NOREPLACE);
      return TPut::Changed;
    }
    FOps.UnlinkAt(FDir, aside.constData(), 0);
    return PutInPlaceOf(nullptr);
  }
  // The file is under the lock's name now: it is the lock, and stays.
  bool Named() const {
    struct stat named {};
    return FFd >= 0 && FOps.FstatAt(FDir, FName.constData(), &named, AT_SYMLINK_NOFOLLOW) == 0 && SameEntry(named, FSt);
  }
  int Release() {
    const int fd = FFd;
    FFd = -1;
    return fd;
  }

 private:
  IFileOps& FOps;
  const int FDir;
  const QByteArray FName;
  QByteArray FTemp;
  int FFd = -1;
  struct stat FSt {};
};

bool TSingleInstance::CopyHoldsLock(int Fd) {
  // A copy that has just taken the lock writes its number a moment later.
  QDeadlineTimer deadline(HolderLookMs);
  for (;;) {
    FHolderPid = PidInFile(Fd);
    if (RunsThisProgram(FHolderPid)) return true;
    if (deadline.hasExpired()) break;
    QThread::msleep(20);
  }
  // A copy of another user, or one whose process cannot be looked at, answers.
  return Answers();
}

bool TSingleInstance::Answers() {
  if (FServerPath.isEmpty()) return false;
  QLocalSocket s;
  s.connectToServer(FServerPath);
  if (!s.waitForConnected(200)) return false;
  s.write(kPing);
  if (!s.waitForBytesWritten(500)) return false;
  QDeadlineTimer deadline(500);
  while (!s.canReadLine())
    if (deadline.hasExpired() || !s.waitForReadyRead(static_cast<int>(std::max<qint64>(1, deadline.remainingTime()))))
      return false;
  return s.readLine() == kPong;
}

TSingleInstance::TStart TSingleInstance::TakeLock() {
  IFileOps& ops = FileOps();
  FProblem.clear();
  FHolderPid = 0;
  const QByteArray folder = QFile::encodeName(FLockFolder);
  const QByteArray name = QFile::encodeName(QFileInfo(FLockPath).fileName());
  auto withoutLock = [this](const QString& why, int error) {
    FProblem = QStringLiteral("cannot hold the lock ") + FLockPath + QStringLiteral(": ") + why +
               (error != 0 ? QStringLiteral(" (") + ErrorText(error) + QStringLiteral(")") : QString());
    return TStart::RunWithoutLock;
  };
  const int dir = ops.Open(folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  if (dir < 0) return withoutLock(QStringLiteral("its folder cannot be opened"), errno);
  TScopeExit closeDir([&ops, dir] { ops.Close(dir); });
  struct stat dirSt {};
  if (ops.Fstat(dir, &dirSt) != 0) return withoutLock(QStringLiteral("its folder cannot be read"), errno);

  // What is under the lock's name is never removed by that name: a start between our look
  // and the removal may have put its own lock there. A fresh lock takes the place of
  // exactly the entry looked at, or the look begins again.
  TFreshLock fresh(ops, dir, name);
  auto adoptFresh = [&]() -> TStart {
    FLockFd = fresh.Release();
    return TStart::Run;
  };
  // Puts the fresh lock in place of Judged (nullptr: where nothing is); nullopt: look again.
  auto replace = [&](const struct stat* judged) -> std::optional<TStart> {
    if (!fresh.Make(dirSt)) {
      const int error = errno;
      if (error == EINVAL || error == ENOLCK || error == EOPNOTSUPP)
        return withoutLock(QStringLiteral("the folder's file system keeps no locks"), error);
      return withoutLock(QStringLiteral("it cannot be created"), error);
    }
    switch (fresh.PutInPlaceOf(judged)) {
      case TFreshLock::TPut::Done:
        if (fresh.Named()) return adoptFresh();
        return std::nullopt;
      case TFreshLock::TPut::Changed: return std::nullopt;
      case TFreshLock::TPut::Failed: break;
    }
    return withoutLock(QStringLiteral("a file there is not this program's lock and cannot be replaced"), errno);
  };

  for (int round = 0; round < 8; ++round) {
    int fd = ops.OpenAt(dir, name.constData(), O_RDWR | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0);
    struct stat st {};
    if (fd < 0) {
      const int openError = errno;
      if (openError == ENOENT) {
        if (auto r = replace(nullptr)) return *r;
        continue;
      }
      if (openError != ELOOP && openError != EISDIR && openError != EACCES && openError != EPERM &&
          openError != ENXIO && openError != EWOULDBLOCK)
        return withoutLock(QStringLiteral("it cannot be opened"), openError);
      if (ops.FstatAt(dir, name.constData(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
      if (S_ISDIR(st.st_mode)) {
        // A folder: removing it by name can only remove an empty folder, never a lock.
        if (ops.UnlinkAt(dir, name.constData(), AT_REMOVEDIR) != 0 && errno != ENOENT && errno != ENOTDIR)
          return withoutLock(QStringLiteral("a folder is there and cannot be removed"), errno);
        continue;
      }
      if (S_ISREG(st.st_mode)) {
        if (openError != EACCES && openError != EPERM) continue;  // it changed since the open
        // A file this user may not open: another user's. When a process holds a lock on
        // it, it may be a copy of another user (root, whose lock could not be given to
        // the folder's owner): the program runs.
        if (LockedOnThisMachine(st)) {
          FProblem = QStringLiteral("the lock ") + FLockPath + QStringLiteral(" is another user's and held");
          return TStart::AnotherCopyRuns;
        }
      }
      if (auto r = replace(&st)) return *r;
      continue;
    }
    TScopeExit closeFd([&ops, &fd] {
      if (fd >= 0) ops.Close(fd);
    });
    if (ops.Fstat(fd, &st) != 0) return withoutLock(QStringLiteral("it cannot be read"), errno);
    const bool ours = S_ISREG(st.st_mode) && (st.st_uid == ::geteuid() || st.st_uid == dirSt.st_uid);
    if (!ours) {
      // Not a lock of this program (a pipe, a socket, another user's file): it never stops
      // a start, and nothing is written into it.
      if (auto r = replace(&st)) return *r;
      continue;
    }
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &lock) != 0) {
      const int error = errno;
      if (error != EAGAIN && error != EACCES)
        return withoutLock(QStringLiteral("the folder's file system keeps no locks"), error);
      struct flock held {};
      held.l_type = F_WRLCK;
      held.l_whence = SEEK_SET;
      // Only a read lock is there: our copies take write locks, so whoever holds it is not
      // one of them. A write lock counts when its holder runs this program or answers.
      const bool readLock = ::fcntl(fd, F_OFD_GETLK, &held) == 0 && held.l_type == F_RDLCK;
      if (!readLock && CopyHoldsLock(fd)) return TStart::AnotherCopyRuns;
      FHolderPid = 0;
      if (auto r = replace(&st)) return *r;
      continue;
    }
    // The name must still be the file we locked: a copy that replaced it meanwhile holds
    // the other one.
    struct stat named {};
    if (ops.FstatAt(dir, name.constData(), &named, AT_SYMLINK_NOFOLLOW) != 0 || !SameEntry(named, st)) continue;
    // Nobody else reads it.
    if (::fchmod(fd, 0600) != 0) {
      // A lock readable by others still works: their read locks are told apart above.
    }
    // The process number, for the message of a later start and its look at the process.
    const QByteArray pid = QByteArray::number(static_cast<qint64>(::getpid())) + '\n';
    if (::ftruncate(fd, 0) != 0 || ::pwrite(fd, pid.constData(), static_cast<size_t>(pid.size()), 0) < 0) {
      // The look at the process then goes by the socket.
    }
    FLockFd = fd;
    fd = -1;
    return TStart::Run;
  }
  return withoutLock(QStringLiteral("its name keeps changing"), 0);
}

void TSingleInstance::Listen() {
  if (FServerPath.isEmpty()) {
    if (FProblem.isEmpty())
      FProblem = QStringLiteral("no folder can hold the socket through which a second start would show this window");
    return;
  }
  // A socket file left by an instance that ended would block the new server; the folder
  // is ours alone.
  QLocalServer::removeServer(FServerPath);
  auto server = std::make_unique<QLocalServer>();
  server->setSocketOptions(QLocalServer::UserAccessOption);
  connect(server.get(), &QLocalServer::newConnection, this, [this] {
    while (FServer && FServer->hasPendingConnections()) ServeConnection();
  });
  if (!server->listen(FServerPath)) {
    if (FProblem.isEmpty())
      FProblem = QStringLiteral("cannot listen on ") + FServerPath + QStringLiteral(" (") + server->errorString() +
                 QStringLiteral("): a second start cannot show this window");
    return;
  }
  FServer = std::move(server);
}

void TSingleInstance::ServeConnection() {
  QLocalSocket* s = FServer->nextPendingConnection();
  if (!s) return;
  connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
  connect(s, &QLocalSocket::readyRead, this, [this, s] {
    if (!s->canReadLine()) return;
    const QByteArray line = s->readLine(256).trimmed();
    if (line == QByteArray(kPing).trimmed()) {
      s->write(kPong);
      s->flush();
    } else if (line == kRaise || line.startsWith(QByteArray(kRaise) + ' ')) {
      if (OnRaise) OnRaise(line.mid(static_cast<int>(std::strlen(kRaise))).trimmed());
      s->write(kRaised);
      s->flush();
    }
    s->disconnectFromServer();
  });
}

bool TSingleInstance::RaiseRunning(int TimeoutMs, const QByteArray& ActivationToken) {
  if (FServerPath.isEmpty()) {
    FProblem = QStringLiteral("no folder can hold the socket through which the running copy would be asked");
    return false;
  }
  QByteArray request = kRaise;
  // Only a token of plain characters goes on the line.
  if (!ActivationToken.isEmpty() && ActivationToken.size() < 200 &&
      std::all_of(ActivationToken.begin(), ActivationToken.end(), [](char c) { return c > ' ' && c < 127; }))
    request += ' ' + ActivationToken;
  request += '\n';
  QDeadlineTimer deadline(TimeoutMs);
  QString lastError;
  auto remaining = [&deadline] { return static_cast<int>(std::max<qint64>(1, deadline.remainingTime())); };
  // The running instance may hold the lock a moment before it listens.
  while (!deadline.hasExpired()) {
    QLocalSocket s;
    s.connectToServer(FServerPath);
    if (s.waitForConnected(200)) {
      s.write(request);
      bool answered = s.waitForBytesWritten(remaining());
      while (answered && !s.canReadLine()) answered = !deadline.hasExpired() && s.waitForReadyRead(remaining());
      if (answered && s.readLine() == kRaised) return true;
      FProblem = QStringLiteral("the running copy did not answer on ") + FServerPath;
      return false;
    }
    lastError = s.errorString();
    QThread::msleep(50);
  }
  FProblem = QStringLiteral("nobody answers on ") + FServerPath + QStringLiteral(" (") + lastError +
             QStringLiteral("); the running copy may run as another user or with another runtime folder");
  return false;
}

}  // namespace fp
