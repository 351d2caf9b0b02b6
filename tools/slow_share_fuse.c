/* A slow share for measurements: a FUSE passthrough of one folder that waits a fixed time
 * in every call and counts the calls, the ones made by a process's main thread apart.
 *
 *   slow_share_fuse SOURCE MOUNTPOINT [--delay-us N] [--counts FILE] [FUSE options]
 *
 * SOURCE is the folder served; the mount shows it with its own inode numbers, removes a
 * file at once even while it is open (no hidden files) and keeps the kernel's default
 * caches (a second for names and attributes). Calls are served one at a time (a single
 * thread), as a share reached over one connection. FILE (created, 24 bytes) holds three
 * 64-bit counters that another program can map and read at any time: all calls, the
 * calls made by the main thread of the calling process (a window's thread), and the
 * calls that read a folder's names.
 * Unmount with fusermount3 -u MOUNTPOINT. Built only where libfuse3 is found. */
#define FUSE_USE_VERSION 31
#define _GNU_SOURCE

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <fuse.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <time.h>
#include <unistd.h>

static char source[PATH_MAX];
static long delayUs = 2000;
static volatile uint64_t* counts; /* [0] all calls, [1] calls of a main thread, [2] folder reads */
static uint64_t localCounts[3];

/* A thread is a process's main thread when its id is the process's id. */
static int IsMainThread(pid_t tid) {
  char path[64], line[256];
  snprintf(path, sizeof path, "/proc/%d/status", (int)tid);
  FILE* f = fopen(path, "r");
  if (!f) return 0;
  int tgid = -1;
  while (fgets(line, sizeof line, f))
    if (sscanf(line, "Tgid: %d", &tgid) == 1) break;
  fclose(f);
  return tgid == (int)tid;
}

static void Call(void) {
  struct fuse_context* ctx = fuse_get_context();
  __atomic_add_fetch(&counts[0], 1, __ATOMIC_RELAXED);
  if (ctx && ctx->pid > 0 && IsMainThread(ctx->pid)) __atomic_add_fetch(&counts[1], 1, __ATOMIC_RELAXED);
  struct timespec d = {delayUs / 1000000, (delayUs % 1000000) * 1000};
  while (nanosleep(&d, &d) != 0 && errno == EINTR) {
  }
}

static void Full(char* out, const char* path) { snprintf(out, PATH_MAX, "%s%s", source, path); }

#define FULL(var, path) \
  char var[PATH_MAX];   \
  Full(var, path)

static int Err(int r) { return r < 0 ? -errno : r; }

static void* Init(struct fuse_conn_info* conn, struct fuse_config* cfg) {
  (void)conn;
  cfg->use_ino = 1;
  cfg->readdir_ino = 1;
  cfg->hard_remove = 1;
  cfg->nullpath_ok = 0;
  return NULL;
}

static int GetAttr(const char* path, struct stat* st, struct fuse_file_info* fi) {
  Call();
  if (fi) return Err(fstat((int)fi->fh, st));
  FULL(p, path);
  return Err(lstat(p, st));
}

static int Access(const char* path, int mask) {
  Call();
  FULL(p, path);
  return Err(access(p, mask));
}

static int ReadLink(const char* path, char* buf, size_t size) {
  Call();
  FULL(p, path);
  ssize_t n = readlink(p, buf, size - 1);
  if (n < 0) return -errno;
  buf[n] = '\0';
  return 0;
}

static int OpenDir(const char* path, struct fuse_file_info* fi) {
  Call();
  FULL(p, path);
  DIR* d = opendir(p);
  if (!d) return -errno;
  fi->fh = (uint64_t)(uintptr_t)d;
  return 0;
}

static int ReadDir(const char* path, void* buf, fuse_fill_dir_t fill, off_t off, struct fuse_file_info* fi,
                   enum fuse_readdir_flags flags) {
  (void)path;
  (void)flags;
  Call();
  __atomic_add_fetch(&counts[2], 1, __ATOMIC_RELAXED);
  DIR* d = (DIR*)(uintptr_t)fi->fh;
  if (off == 0) rewinddir(d);
  else seekdir(d, off);
  struct dirent* e;
  while ((e = readdir(d)) != NULL) {
    struct stat st;
    memset(&st, 0, sizeof st);
    st.st_ino = e->d_ino;
    st.st_mode = (mode_t)(DTTOIF(e->d_type));
    if (fill(buf, e->d_name, &st, telldir(d), 0)) break;
  }
  return 0;
}

static int ReleaseDir(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Call();
  closedir((DIR*)(uintptr_t)fi->fh);
  return 0;
}

static int FsyncDir(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  Call();
  int fd = dirfd((DIR*)(uintptr_t)fi->fh);
  return Err(datasync ? fdatasync(fd) : fsync(fd));
}

static int MkDir(const char* path, mode_t mode) {
  Call();
  FULL(p, path);
  return Err(mkdir(p, mode));
}

static int Unlink(const char* path) {
  Call();
  FULL(p, path);
  return Err(unlink(p));
}

static int RmDir(const char* path) {
  Call();
  FULL(p, path);
  return Err(rmdir(p));
}

static int SymLink(const char* from, const char* to) {
  Call();
  FULL(p, to);
  return Err(symlink(from, p));
}

static int Rename(const char* from, const char* to, unsigned int flags) {
  Call();
  FULL(a, from);
  FULL(b, to);
  return Err(renameat2(AT_FDCWD, a, AT_FDCWD, b, flags));
}

static int Link(const char* from, const char* to) {
  Call();
  FULL(a, from);
  FULL(b, to);
  return Err(link(a, b));
}

static int ChMod(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Call();
  if (fi) return Err(fchmod((int)fi->fh, mode));
  FULL(p, path);
  return Err(chmod(p, mode));
}

static int ChOwn(const char* path, uid_t uid, gid_t gid, struct fuse_file_info* fi) {
  Call();
  if (fi) return Err(fchown((int)fi->fh, uid, gid));
  FULL(p, path);
  return Err(lchown(p, uid, gid));
}

static int Truncate(const char* path, off_t size, struct fuse_file_info* fi) {
  Call();
  if (fi) return Err(ftruncate((int)fi->fh, size));
  FULL(p, path);
  return Err(truncate(p, size));
}

static int UTimens(const char* path, const struct timespec ts[2], struct fuse_file_info* fi) {
  Call();
  if (fi) return Err(futimens((int)fi->fh, ts));
  FULL(p, path);
  return Err(utimensat(AT_FDCWD, p, ts, AT_SYMLINK_NOFOLLOW));
}

static int Create(const char* path, mode_t mode, struct fuse_file_info* fi) {
  Call();
  FULL(p, path);
  int fd = open(p, fi->flags, mode);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Open(const char* path, struct fuse_file_info* fi) {
  Call();
  FULL(p, path);
  int fd = open(p, fi->flags);
  if (fd < 0) return -errno;
  fi->fh = (uint64_t)fd;
  return 0;
}

static int Read(const char* path, char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)path;
  Call();
  ssize_t n = pread((int)fi->fh, buf, size, off);
  return n < 0 ? -errno : (int)n;
}

static int Write(const char* path, const char* buf, size_t size, off_t off, struct fuse_file_info* fi) {
  (void)path;
  Call();
  ssize_t n = pwrite((int)fi->fh, buf, size, off);
  return n < 0 ? -errno : (int)n;
}

static int StatFs(const char* path, struct statvfs* st) {
  Call();
  FULL(p, path);
  return Err(statvfs(p, st));
}

static int Flush(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Call();
  /* A descriptor closed by the caller: a duplicate closed here reports write-back errors. */
  return Err(close(dup((int)fi->fh)));
}

static int Release(const char* path, struct fuse_file_info* fi) {
  (void)path;
  Call();
  close((int)fi->fh);
  return 0;
}

static int Fsync(const char* path, int datasync, struct fuse_file_info* fi) {
  (void)path;
  Call();
  return Err(datasync ? fdatasync((int)fi->fh) : fsync((int)fi->fh));
}

static int Flock(const char* path, struct fuse_file_info* fi, int op) {
  (void)path;
  Call();
  return Err(flock((int)fi->fh, op));
}

static const struct fuse_operations kOps = {
    .init = Init,
    .getattr = GetAttr,
    .access = Access,
    .readlink = ReadLink,
    .opendir = OpenDir,
    .readdir = ReadDir,
    .releasedir = ReleaseDir,
    .fsyncdir = FsyncDir,
    .mkdir = MkDir,
    .symlink = SymLink,
    .unlink = Unlink,
    .rmdir = RmDir,
    .rename = Rename,
    .link = Link,
    .chmod = ChMod,
    .chown = ChOwn,
    .truncate = Truncate,
    .utimens = UTimens,
    .create = Create,
    .open = Open,
    .read = Read,
    .write = Write,
    .statfs = StatFs,
    .flush = Flush,
    .release = Release,
    .fsync = Fsync,
    .flock = Flock,
};

int main(int argc, char** argv) {
  const char* countsFile = NULL;
  char** args = calloc((size_t)argc + 2, sizeof *args);
  int n = 0, positional = 0;
  args[n++] = argv[0];
  for (int i = 1; i < argc; ++i) {
    if (strcmp(argv[i], "--delay-us") == 0 && i + 1 < argc) {
      delayUs = atol(argv[++i]);
    } else if (strcmp(argv[i], "--counts") == 0 && i + 1 < argc) {
      countsFile = argv[++i];
    } else if (argv[i][0] != '-' && positional == 0) {
      if (!realpath(argv[i], source)) {
        perror(argv[i]);
        return 2;
      }
      ++positional;
    } else {
      if (argv[i][0] != '-') ++positional;
      args[n++] = argv[i];
    }
  }
  if (positional != 2) {
    fprintf(stderr, "usage: slow_share_fuse SOURCE MOUNTPOINT [--delay-us N] [--counts FILE] [FUSE options]\n");
    return 2;
  }
  counts = localCounts;
  if (countsFile) {
    int fd = open(countsFile, O_RDWR | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ftruncate(fd, 3 * sizeof(uint64_t)) != 0) {
      perror(countsFile);
      return 2;
    }
    void* m = mmap(NULL, 3 * sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (m == MAP_FAILED) {
      perror(countsFile);
      return 2;
    }
    counts = m;
    close(fd);
  }
  args[n++] = "-s";
  return fuse_main(n, args, &kOps, NULL);
}
