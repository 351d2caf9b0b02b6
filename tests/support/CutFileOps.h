#pragma once
// A file-operations stand-in for the tests of the receipt folder's faults: a kill or a power
// cut at a chosen change of the folder.
#include <fcntl.h>

#include <cerrno>
#include <map>
#include <string>

#include "platform/FileOps.h"

namespace fp::test {

// The system calls, but a "cut" comes at the n-th call that changes the receipt folder (a
// file created, written, renamed or removed): that call and every later one in the folder
// fail, as if the process had been killed or the power lost there. What reached the folder
// before stays; the job runs on against a folder that no longer changes.
class TCutFileOps : public IFileOps {
 public:
  TCutFileOps(std::string folder, int cutAt) : FOlder(std::move(folder)), FCutAt(cutAt) {}
  // The cut comes at the first change of the file whose path ends with `suffix` instead.
  TCutFileOps(std::string folder, std::string suffix)
      : FOlder(std::move(folder)), FCutAt(0), FSuffix(std::move(suffix)) {}
  // The cut came (false: the job ended before its n-th change).
  bool CutCame() const { return FCut; }

  int Open(const char* path, int flags, mode_t mode) override {
    if ((flags & O_CREAT) && Stopped(path)) return -1;
    const int fd = IFileOps::Open(path, flags, mode);
    if (fd >= 0) FPaths[fd] = path;
    return fd;
  }
  int OpenAt(int dir, const char* name, int flags, mode_t mode) override {
    const std::string path = FPaths[dir] + name;
    if ((flags & O_CREAT) && Stopped(path)) return -1;
    const int fd = IFileOps::OpenAt(dir, name, flags, mode);
    if (fd >= 0) FPaths[fd] = path;
    return fd;
  }
  ssize_t Write(int fd, const void* buf, size_t count) override {
    return Stopped(FPaths[fd]) ? -1 : IFileOps::Write(fd, buf, count);
  }
  int Fsync(int fd) override {
    if (FCut && FPaths[fd].find(FOlder) != std::string::npos) return Fail();
    return IFileOps::Fsync(fd);
  }
  int Rename(const char* from, const char* to) override { return Stopped(from) ? -1 : IFileOps::Rename(from, to); }
  int RenameNoReplace(const char* from, const char* to) override {
    return Stopped(from) ? -1 : IFileOps::RenameNoReplace(from, to);
  }
  int RenameAt(int dir, const char* from, const char* to, unsigned flags) override {
    return Stopped(FPaths[dir] + from) ? -1 : IFileOps::RenameAt(dir, from, to, flags);
  }
  int Unlink(const char* path) override { return Stopped(path) ? -1 : IFileOps::Unlink(path); }
  int UnlinkAt(int dir, const char* name, int flags) override {
    return Stopped(FPaths[dir] + name) ? -1 : IFileOps::UnlinkAt(dir, name, flags);
  }

 private:
  static int Fail() {
    errno = EIO;
    return -1;
  }
  bool Stopped(const std::string& path) {
    if (path.find(FOlder) == std::string::npos) return false;
    if (!FCut && ++FCount == FCutAt) FCut = true;
    if (!FCut && !FSuffix.empty() && path.size() >= FSuffix.size() &&
        path.compare(path.size() - FSuffix.size(), FSuffix.size(), FSuffix) == 0)
      FCut = true;
    if (FCut) Fail();
    return FCut;
  }
  std::string FOlder;
  int FCutAt;
  int FCount = 0;
  std::string FSuffix;
  bool FCut = false;
  std::map<int, std::string> FPaths;
};

}  // namespace fp::test
