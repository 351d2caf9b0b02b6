// The clean-up of old files: what a waiting file keeps, and a name written anew while the
// clean-up looks at it.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include <string>
#include <vector>

#include "platform/FileOps.h"
#include "program/tasks/uOldFiles.h"

namespace fp::test {
namespace {

using ::testing::HasSubstr;

class TOldFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(FTmp.isValid());
    FOlder = FTmp.path() + "/bon/";
    ASSERT_TRUE(QDir().mkpath(FOlder));
  }
  void Put(const QString& name, const std::string& content, double ageDays) {
    QFile f(FOlder + name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(content.data(), static_cast<qint64>(content.size()));
    f.close();
    const qint64 ms = FNow.toMSecsSinceEpoch() - static_cast<qint64>(ageDays * 86400000.0);
    timespec times[2];
    times[0].tv_sec = times[1].tv_sec = ms / 1000;
    times[0].tv_nsec = times[1].tv_nsec = (ms % 1000) * 1000000;
    ASSERT_EQ(::utimensat(AT_FDCWD, QFile::encodeName(FOlder + name).constData(), times, 0), 0);
  }
  std::string Read(const QString& name) const {
    QFile f(FOlder + name);
    return f.open(QIODevice::ReadOnly) ? f.readAll().toStdString() : "<missing>";
  }
  void CleanUp() {
    uOldFiles::DeleteOldFiles(
        FOlder, {"*.err", "*.rep"}, FNow, 20, [] { return false; },
        [this](const QString& line, bool) { FLog += line.toStdString() + "\n"; });
  }

  QTemporaryDir FTmp;
  QString FOlder;
  QDateTime FNow{QDate(2025, 12, 9), QTime(12, 30, 45)};
  std::string FLog;
};

// A waiting ".unk" or ".err" keeps its report whatever its age: it is the only word of what
// became of that receipt. A report whose error file goes with it, or that nothing waits for,
// goes.
TEST_F(TOldFiles, AWaitingFileKeepsItsReport) {
  Put("0001.unk", "r", 30);
  Put("0001.rep", "It printed: do not send it again", 30);
  Put("0002.err", "r", 5);
  Put("0002.rep", "[ERROR]", 30);
  Put("0003.rep", "Close", 30);
  Put("0004_1.unk", "r", 30);
  Put("0004.rep", "[UNKNOWN]", 30);
  Put("0005_09122025123007.err", "r", 3);
  Put("0005.rep", "[ERROR]", 30);
  Put("0006.err", "r", 25);
  Put("0006.rep", "[ERROR]", 25);
  Put("0007.bon", "fresh", 0);
  CleanUp();
  for (const char* kept : {"0001.rep", "0002.rep", "0004.rep", "0005.rep", "0001.unk", "0002.err"})
    EXPECT_TRUE(QFile::exists(FOlder + kept)) << kept;
  for (const char* gone : {"0003.rep", "0006.err", "0006.rep"}) EXPECT_FALSE(QFile::exists(FOlder + gone)) << gone;
  EXPECT_THAT(FLog, HasSubstr("[DeleteOldLog] Deleted " + (FOlder + "0003.rep").toStdString() + ", 30.0 days old"));
}

// The file operations, but once the clean-up has listed the folder, a file job writes a new
// "0001.rep" at the clean-up's next look at it, as a file job does: only while it can take
// the folder's lock.
class TReportWrittenMeanwhile : public IFileOps {
 public:
  explicit TReportWrittenMeanwhile(QString folder) : FOlder(std::move(folder)) {}
  int FstatAt(int dir, const char* name, struct stat* st, int flags) override {
    const int rc = IFileOps::FstatAt(dir, name, st, flags);
    if (std::string(name) == "0001.rep" && ++FLooks > 1) WriteNew();
    return rc;
  }
  int Fstat(int fd, struct stat* st) override {
    const int rc = IFileOps::Fstat(fd, st);
    if (FLooks >= 1) WriteNew();
    return rc;
  }
  bool Written = false;

 private:
  void WriteNew() {
    if (Written) return;
    const int dir = ::open(QFile::encodeName(FOlder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir < 0) return;
    if (::flock(dir, LOCK_EX | LOCK_NB) == 0) {
      Written = true;
      QFile f(FOlder + "new.tmp");
      if (f.open(QIODevice::WriteOnly)) f.write("today's report");
      f.close();
      ::rename(QFile::encodeName(FOlder + "new.tmp").constData(), QFile::encodeName(FOlder + "0001.rep").constData());
      ::flock(dir, LOCK_UN);
    }
    ::close(dir);
  }
  QString FOlder;
  int FLooks = 0;
};

// The clean-up looked at an old "0001.rep"; a file job then writes today's "0001.rep" under
// that name: the clean-up never removes it for the old one.
TEST_F(TOldFiles, AReportWrittenMeanwhileIsNeverDeletedForTheOldOne) {
  Put("0001.rep", "an old report", 30);
  Put("0002.bon", "fresh", 0);
  TReportWrittenMeanwhile ops(FOlder);
  {
    TScopedFileOps scoped(&ops);
    CleanUp();
  }
  if (ops.Written) {
    EXPECT_EQ(Read("0001.rep"), "today's report");
  } else {
    EXPECT_FALSE(QFile::exists(FOlder + "0001.rep"));
  }
}

}  // namespace
}  // namespace fp::test
