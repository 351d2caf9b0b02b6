#include "program/tasks/uOldFiles.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>

#include <QFile>
#include <QRegularExpression>

#include <cerrno>
#include <chrono>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "platform/FileOps.h"
#include "platform/ScopeExit.h"
#include "platform/SysErrorText.h"
#include "program/app/PathNamesQt.h"
#include "program/receipts/uReceiptFolder.h"

namespace fp::uOldFiles {

namespace {

QString Decoded(const std::string& name) { return QFile::decodeName(QByteArray::fromStdString(name)); }

// The base of a receipt's file name whose report it would be: "N" for "N.unk", "N.err",
// "N_1.unk" and "N_ddmmyyyyhhnnzz.err".
QString WaitingBase(const QString& name) {
  QString base = name.left(name.lastIndexOf(QLatin1Char('.')));
  const int mark = base.lastIndexOf(QLatin1Char('_'));
  if (mark > 0) {
    bool digits = true;
    for (int i = mark + 1; i < base.size() && digits; ++i) digits = base[i].isDigit();
    if (digits && mark + 1 < base.size()) base = base.left(mark);
  }
  return base;
}

bool HasExt(const QString& name, const char* ext) { return name.endsWith(QLatin1String(ext), Qt::CaseInsensitive); }

// Takes the folder's lock, which a file job holds while it works there; waits for it while
// a job runs, asking Stop in between. False when stopped.
bool LockFolder(int dir, const std::function<bool()>& Stop) {
  for (;;) {
    if (::flock(dir, LOCK_EX | LOCK_NB) == 0) return true;
    // A file system without locks: nothing to wait for.
    if (errno != EWOULDBLOCK) return true;
    if (Stop()) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

void DeleteOldFiles(const QString& Folder, const QStringList& Masks, const QDateTime& Now, double KeepDays,
                    const std::function<bool()>& Stop, const std::function<void(const QString&, bool)>& Log,
                    const std::function<bool(const QString& name)>& Spare) {
  IFileOps& ops = FileOps();
  const QString folder = WithSlash(Folder);
  const int dir = ops.Open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC, 0);
  auto failed = [&](int err) {
    Log(QStringLiteral("[DeleteOldLog] ") + folder + QStringLiteral(": ") + QString::fromStdString(SysErrorText(err)),
        true);
  };
  if (dir < 0) {
    if (errno != ENOENT && errno != ENOTDIR) failed(errno);
    return;
  }
  TScopeExit close([&ops, dir] { ops.Close(dir); });
  std::vector<std::string> names;
  if (ops.ReadDir(dir, names) != 0) {
    failed(errno);
    return;
  }
  std::vector<QRegularExpression> patterns;
  for (const QString& mask : Masks)
    patterns.emplace_back(QRegularExpression::wildcardToRegularExpression(mask),
                          QRegularExpression::CaseInsensitiveOption);
  const qint64 nowMs = Now.toMSecsSinceEpoch();
  auto ageDays = [nowMs](const struct stat& st) {
    const qint64 mtimeMs = static_cast<qint64>(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1000000;
    return static_cast<double>(nowMs - mtimeMs) / 86400000.0;
  };
  struct TOld {
    std::string Name;
    TFileStamp Stamp;
    double Age;
  };
  std::vector<TOld> old;
  std::set<QString> waiting;  // the bases of the ".unk" and ".err" files that stay
  bool any = false;
  double newest = 0;
  for (const std::string& name : names) {
    if (Stop()) return;
    struct stat st {};
    if (ops.FstatAt(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) continue;
    const double age = ageDays(st);
    if (!any || age < newest) newest = age;
    any = true;
    const QString decoded = Decoded(name);
    bool matches = false;
    for (const QRegularExpression& pattern : patterns) matches |= pattern.match(decoded).hasMatch();
    const bool goes = matches && age > KeepDays && !(Spare && Spare(decoded));
    if (goes)
      old.push_back(TOld{name, FileStampOf(st), age});
    else if (HasExt(decoded, ".unk") || HasExt(decoded, ".err"))
      waiting.insert(WaitingBase(decoded).toLower());
  }
  if (!any) return;
  if (newest > KeepDays) {
    Log(QStringLiteral("[DeleteOldLog] ") + folder +
            QStringLiteral(": not cleaned up, the newest file of the folder is %1 days old (is the clock right?)")
                .arg(newest, 0, 'f', 1),
        false);
    return;
  }
  for (const TOld& o : old) {
    if (Stop()) return;
    const QString decoded = Decoded(o.Name);
    if (HasExt(decoded, ".rep") && waiting.count(decoded.left(decoded.size() - 4).toLower())) continue;
    // Looked at and removed under the folder's lock: no file job writes a new file under
    // the name in between.
    if (!LockFolder(dir, Stop)) return;
    TScopeExit unlock([dir] { ::flock(dir, LOCK_UN); });
    struct stat st {};
    const int fd = ops.OpenAt(dir, o.Name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC, 0);
    if (fd < 0) continue;
    const bool same = ops.Fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && FileStampOf(st) == o.Stamp;
    ops.Close(fd);
    if (!same || ops.UnlinkAt(dir, o.Name.c_str(), 0) != 0) continue;
    Log(QStringLiteral("[DeleteOldLog] Deleted ") + folder + decoded +
            QStringLiteral(", %1 days old").arg(o.Age, 0, 'f', 1),
        false);
  }
}

}  // namespace fp::uOldFiles
