// The tray program on a real share: the receipt folder is a folder mounted by the caller (a
// share's client on this machine), and one program, or two on two mounts of one folder,
// print from it to printer models of their own.
//
//   build/release/bin/bench_share_folder --dir MOUNT [--dir2 MOUNT2] [--stage FOLDER]
//       [--count N] [--apart-ms MS] [--others N] [--calls FILE] [--keep]
//
// FOLDER is the folder behind the mount (default: MOUNT): the receipts are written there as
// NNNN.tmp and renamed to NNNN.bon all at once (or one every MS milliseconds), the other files are made there, and the
// folder is watched there, so that the measurement adds no calls to the share. One receipt
// (0000.bon) waits in the folder when the programs start. FILE is the call counters of
// slow_share_fuse. While the programs run, each is asked every 100 ms through its raise
// socket ("ping", answered on the window's thread) and the longest answer is kept.
//
// Prints the time from the start to the first receipt, from the renames to the first
// report and to the last, the receipts each printer closed (each receipt file is told by
// its article's name), the ".unk", ".err" and hidden ".chktmp" files seen meanwhile and
// left at the end, the lines of the logs that tell of another program, and the calls on
// the share a receipt. Exits 1 when a receipt was not printed exactly once, 2 when it
// could not measure.
#include <dirent.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/un.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>

#include "tools/FileDriverHarness.h"

namespace {

using namespace fp::bench;

struct TOptions {
  std::string Dir, Dir2, Stage, Calls;
  int Count = 200;
  int Others = 0;
  int ApartMs = 0;
  bool Keep = false;
};

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  if (DIR* d = ::opendir(folder.c_str())) {
    while (dirent* e = ::readdir(d)) names.emplace_back(e->d_name);
    ::closedir(d);
  }
  return names;
}

bool EndsWith(const std::string& s, const std::string& end) {
  return s.size() >= end.size() && s.compare(s.size() - end.size(), end.size(), end) == 0;
}

struct TFolderCount {
  int Rep = 0, Bon = 0, Claims = 0, Unk = 0, Err = 0, CheckFiles = 0;
};

TFolderCount CountFolder(const std::string& folder) {
  TFolderCount c;
  for (const std::string& n : Names(folder)) {
    if (EndsWith(n, ".rep")) ++c.Rep;
    if (EndsWith(n, ".bon")) ++c.Bon;
    if (EndsWith(n, ".$$$")) ++c.Claims;
    if (EndsWith(n, ".unk")) ++c.Unk;
    if (EndsWith(n, ".err")) ++c.Err;
    if (n.rfind(".chktmp", 0) == 0) ++c.CheckFiles;
  }
  return c;
}

// Asks the program every 100 ms whether it runs, through its raise socket; keeps the
// longest answer (a connection not answered within 2 s counts as 2 s).
class TPinger {
 public:
  explicit TPinger(std::string progDir) : FProg(std::move(progDir)), FThread([this] { Run(); }) {}
  ~TPinger() {
    FStop = true;
    FThread.join();
  }
  double MaxMs() const { return FMax.load(); }
  int Slow() const { return FSlow.load(); }
  int Asked() const { return FAsked.load(); }
  void Reset() {
    FMax = 0;
    FSlow = 0;
    FAsked = 0;
  }

 private:
  std::string Socket() const {
    for (const std::string& n : Names(FProg))
      if (n.rfind("MiravokFP-DriverFiscalPrinterX4-", 0) == 0) return FProg + n;
    return std::string();
  }
  double PingMs(const std::string& path) const {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    std::snprintf(addr.sun_path, sizeof addr.sun_path, "%s", path.c_str());
    timeval tv{2, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    const auto start = Clock::now();
    double ms = -1;
    if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 && ::write(fd, "ping\n", 5) == 5) {
      char buf[16] = {};
      size_t got = 0;
      while (got < 5) {
        const ssize_t n = ::read(fd, buf + got, sizeof buf - 1 - got);
        if (n <= 0) break;
        got += static_cast<size_t>(n);
      }
      ms = got >= 5 && std::strncmp(buf, "pong\n", 5) == 0 ? Ms(Clock::now() - start) : 2000;
    }
    ::close(fd);
    return ms;
  }
  void Run() {
    while (!FStop) {
      const std::string path = Socket();
      if (!path.empty()) {
        const double ms = PingMs(path);
        if (ms >= 0) {
          ++FAsked;
          if (ms > FMax) FMax = ms;
          if (ms > 250) ++FSlow;
        }
      }
      std::this_thread::sleep_for(100ms);
    }
  }
  std::string FProg;
  std::atomic<bool> FStop{false};
  std::atomic<double> FMax{0};
  std::atomic<int> FSlow{0}, FAsked{0};
  std::thread FThread;
};

struct TCalls {
  volatile uint64_t* Counts = nullptr;
  explicit TCalls(const std::string& file) {
    if (file.empty()) return;
    const int fd = ::open(file.c_str(), O_RDONLY);
    if (fd < 0) throw std::runtime_error("cannot open " + file);
    void* m = ::mmap(nullptr, 24, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (m == MAP_FAILED) throw std::runtime_error("cannot map " + file);
    Counts = static_cast<volatile uint64_t*>(m);
  }
  uint64_t All() const { return Counts ? Counts[0] : 0; }
  uint64_t MainThread() const { return Counts ? Counts[1] : 0; }
  uint64_t FolderReads() const { return Counts ? Counts[2] : 0; }
};

int CountLines(const std::string& text, const std::string& part) {
  int n = 0;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (text.substr(start, end - start).find(part) != std::string::npos) ++n;
    start = end + 1;
  }
  return n;
}

std::string Receipt(const std::string& name) { return "%1^R" + name + "^150^2000^1\r\n"; }

int Measure(const TOptions& o) {
  const std::string stage = (o.Stage.empty() ? o.Dir : o.Stage) + "/";
  const TCalls calls(o.Calls);
  // Other files, made once behind the share.
  int others = 0;
  for (const std::string& n : Names(stage))
    if (EndsWith(n, ".txt")) ++others;
  for (int i = others; i < o.Others; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "other%05d.txt", i);
    WriteFile(stage + name, "x\n");
  }
  WriteFile(stage + "0000.tmp", Receipt("0000"));

  ::unsetenv("XDG_RUNTIME_DIR");
  const auto started = Clock::now();
  std::vector<std::unique_ptr<TFileDriverRun>> runs;
  runs.push_back(std::make_unique<TFileDriverRun>(OwnBinDir(), o.Dir));
  if (!o.Dir2.empty()) runs.push_back(std::make_unique<TFileDriverRun>(OwnBinDir(), o.Dir2));
  std::vector<std::unique_ptr<TPinger>> pingers;
  for (auto& r : runs) {
    if (o.Keep) r->Keep();
    pingers.push_back(std::make_unique<TPinger>(r->Prog));
  }
  auto fail = [&](const std::string& why) {
    std::fprintf(stderr, "bench_share_folder: %s (kept %s)\n", why.c_str(), runs[0]->Root.c_str());
    for (auto& r : runs) r->Keep();
    return 2;
  };
  // A receipt waiting at the start is asked about: the first one comes once the printer
  // answered the start's check.
  for (auto& r : runs)
    while (ReadFile(r->Log).find("[FastInit]Durration") == std::string::npos) {
      if (Clock::now() - started > 120s) return fail("no printer check within 120 s");
      if (!r->Running()) return fail("a program ended");
      std::this_thread::sleep_for(10ms);
    }
  std::this_thread::sleep_for(200ms);
  const double droppedMs = Ms(Clock::now() - started);
  if (::rename((stage + "0000.tmp").c_str(), (stage + "0000.bon").c_str()) != 0)
    throw std::runtime_error("cannot rename in " + stage);
  while (!Exists(stage + "0000.rep") || Exists(stage + "0000.$$$")) {
    if (Clock::now() - started > 300s) return fail("0000.bon was not printed within 300 s");
    std::this_thread::sleep_for(10ms);
  }
  const double firstMs = Ms(Clock::now() - started);
  std::printf("first receipt (renamed in %.1f s after the start) printed %.1f s after the start\n", droppedMs / 1000,
              firstMs / 1000);
  for (size_t i = 0; i < runs.size(); ++i)
    std::printf("program %zu: window answered %d pings during the start, longest %.0f ms, %d over 250 ms\n", i + 1,
                pingers[i]->Asked(), pingers[i]->MaxMs(), pingers[i]->Slow());
  std::fflush(stdout);
  // Let the start's printer check end.
  std::this_thread::sleep_for(3s);
  for (auto& p : pingers) p->Reset();

  for (int i = 1; i <= o.Count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "%04d", i);
    WriteFile(stage + name + ".tmp", Receipt(name));
  }
  const uint64_t callsBefore = calls.All(), mainBefore = calls.MainThread(), readsBefore = calls.FolderReads();
  const auto renamed = Clock::now();
  int next = 1;  // the next receipt to rename
  auto renameDue = [&] {
    for (; next <= o.Count &&
           (o.ApartMs == 0 || Clock::now() >= renamed + (next - 1) * std::chrono::milliseconds(o.ApartMs));
         ++next) {
      char name[16];
      std::snprintf(name, sizeof name, "%04d", next);
      if (::rename((stage + name + ".tmp").c_str(), (stage + name + ".bon").c_str()) != 0)
        throw std::runtime_error(std::string("cannot rename ") + name);
    }
  };
  renameDue();
  double firstReportMs = -1;
  int maxCheckFiles = 0, maxUnk = 0, maxErr = 0;
  TFolderCount c;
  for (;;) {
    renameDue();
    c = CountFolder(stage);
    maxCheckFiles = std::max(maxCheckFiles, c.CheckFiles);
    maxUnk = std::max(maxUnk, c.Unk);
    maxErr = std::max(maxErr, c.Err);
    if (firstReportMs < 0 && c.Rep > 1) firstReportMs = Ms(Clock::now() - renamed);
    if (next > o.Count && c.Bon == 0 && c.Claims == 0 && c.Rep + c.Unk + c.Err >= o.Count + 1) break;
    if (Clock::now() - renamed > 3600s) return fail("the backlog was not printed within an hour");
    for (auto& r : runs)
      if (!r->Running()) return fail("a program ended");
    std::this_thread::sleep_for(50ms);
  }
  const double drainMs = Ms(Clock::now() - renamed);
  const uint64_t callsAll = calls.All() - callsBefore, callsMain = calls.MainThread() - mainBefore,
                 callsReads = calls.FolderReads() - readsBefore;
  std::vector<double> pingMax;
  std::vector<int> pingSlow, pingAsked;
  for (auto& p : pingers) {
    pingMax.push_back(p->MaxMs());
    pingSlow.push_back(p->Slow());
    pingAsked.push_back(p->Asked());
  }
  // A left file is removed at a later tick: look again after a few.
  std::this_thread::sleep_for(5s);
  const TFolderCount end = CountFolder(stage);

  // Each receipt file's closings over both printers.
  std::map<std::string, int> closings;
  std::vector<int> perPrinter;
  for (auto& r : runs) {
    const fp::model::ModelState s = r->Model.State();
    int n = 0;
    for (const auto& rc : s.closed)
      if (!rc.cancelled && !rc.items.empty()) {
        ++closings[rc.items.front().text1];
        ++n;
      }
    perPrinter.push_back(n);
  }
  int once = 0, twice = 0, never = 0;
  for (int i = 0; i <= o.Count; ++i) {
    char name[16];
    std::snprintf(name, sizeof name, "R%04d", i);
    const int n = closings.count(name) ? closings[name] : 0;
    if (n == 1) ++once;
    if (n == 0) ++never;
    if (n > 1) ++twice;
  }

  std::printf("%d receipts renamed in %s: first report after %.1f s, all after %.1f s (%.1f ms a receipt)\n", o.Count,
              o.ApartMs ? ("one every " + std::to_string(o.ApartMs) + " ms").c_str() : "at once", firstReportMs / 1000,
              drainMs / 1000, drainMs / o.Count);
  std::printf("of %d receipt files (0000 included): %d printed once, %d more than once, %d not printed", o.Count + 1,
              once, twice, never);
  for (size_t i = 0; i < perPrinter.size(); ++i) std::printf("; printer %zu closed %d", i + 1, perPrinter[i]);
  std::printf("\n");
  std::printf(".unk: %d at most, %d at the end; .err: %d at most, %d at the end; .chktmp: %d at most, %d at the end\n",
              maxUnk, end.Unk, maxErr, end.Err, maxCheckFiles, end.CheckFiles);
  for (size_t i = 0; i < runs.size(); ++i) {
    const std::string normal = ReadFile(runs[i]->Log);
    const std::string exception = ReadFile(runs[i]->Prog + "Log/DriverFiscalPrinterX4_Exception.txt");
    std::printf(
        "program %zu: log %d lines (%d of another program), exception log %d lines (%d of another program); "
        "window: %d pings, longest %.0f ms, %d over 250 ms\n",
        i + 1, CountLines(normal, ""), CountLines(normal, "nother program"), CountLines(exception, ""),
        CountLines(exception, "nother program"), pingAsked[i], pingMax[i], pingSlow[i]);
  }
  if (calls.Counts)
    std::printf(
        "share calls during the backlog: %llu (%.1f a receipt; %.1f a receipt besides reading the folder's names), "
        "%llu from a main thread\n",
        static_cast<unsigned long long>(callsAll), double(callsAll) / o.Count, double(callsAll - callsReads) / o.Count,
        static_cast<unsigned long long>(callsMain));
  if (o.Keep) std::printf("kept %s\n", runs[0]->Root.c_str());
  return once == o.Count + 1 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  TOptions o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool value = i + 1 < argc;
    if (a == "--dir" && value)
      o.Dir = argv[++i];
    else if (a == "--dir2" && value)
      o.Dir2 = argv[++i];
    else if (a == "--stage" && value)
      o.Stage = argv[++i];
    else if (a == "--calls" && value)
      o.Calls = argv[++i];
    else if (a == "--count" && value)
      o.Count = std::atoi(argv[++i]);
    else if (a == "--others" && value)
      o.Others = std::atoi(argv[++i]);
    else if (a == "--apart-ms" && value)
      o.ApartMs = std::atoi(argv[++i]);
    else if (a == "--keep")
      o.Keep = true;
    else
      o.Dir.clear(), i = argc;
  }
  if (o.Dir.empty() || o.Count < 1) {
    std::fprintf(stderr,
                 "usage: bench_share_folder --dir MOUNT [--dir2 MOUNT2] [--stage FOLDER] [--count N] "
                 "[--apart-ms MS] [--others N] [--calls FILE] [--keep]\n");
    return 2;
  }
  try {
    return Measure(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "bench_share_folder: %s\n", e.what());
    return 2;
  }
}
