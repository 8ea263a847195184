// Console children on a pseudo console inside a job object. The child is
// assigned to its job while still suspended, so its first instruction and
// everything it starts already run inside it; the job kills its members when
// its last handle closes, so they do not outlive a launcher that dies.
//
// The console's output is read from a pipe that only the console should
// write to; but a handle to its other end can outlive the console (one that
// a process started at the wrong moment inherited), and a read waiting for
// the end of the pipe would then wait as long as that process. So our end
// reads overlapped, and once the console has closed the stream ends when the
// pipe has nothing more to give.
#include "term/pty.h"

#include <windows.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "term/hidden.h"
#include "term/spawn_windows.h"

namespace term {

namespace {

constexpr SHORT columns = 250, rows = 50;
constexpr DWORD attributePseudoConsole = 0x00020016;  // PROC_THREAD_ATTRIBUTE_PSEUDOCONSOLE
constexpr DWORD startFlags = 0x00080404;              // extended start-up record, UTF-16 environment, suspended
constexpr DWORD killOnClose = 0x2000, breakawayOk = 0x0800;
// Once the console has closed, how long the pipe may stay quiet before the
// stream ends, and how much may still come: whoever else holds its other end
// must not keep the stream going.
constexpr DWORD quietMs = 500;
constexpr size_t afterEndLimit = 1 << 20;
#ifdef _WIN64
static_assert(sizeof(STARTUPINFOEXW) == 112 && sizeof(JOBOBJECT_EXTENDED_LIMIT_INFORMATION) == 144);
#endif

// Looked up by name at first use, so the launcher starts on systems without
// pseudo consoles and fails only when it needs one.
using HPCON_ = void*;
using CreatePC = HRESULT(WINAPI*)(COORD, HANDLE, HANDLE, DWORD, HPCON_*);
using ClosePC = void(WINAPI*)(HPCON_);

struct ConsoleApi {
  CreatePC create = nullptr;
  ClosePC close = nullptr;
  DWORD err = 0;
};

const ConsoleApi& consoleApi() {
  static const ConsoleApi api = [] {
    ConsoleApi a;
    HMODULE k = GetModuleHandleW(L"kernel32.dll");
    FARPROC c = k ? GetProcAddress(k, "CreatePseudoConsole") : nullptr;
    if (!c) a.err = GetLastError();
    FARPROC d = k ? GetProcAddress(k, "ClosePseudoConsole") : nullptr;
    if (c && d) {
      a.create = reinterpret_cast<CreatePC>(reinterpret_cast<void (*)()>(c));
      a.close = reinterpret_cast<ClosePC>(reinterpret_cast<void (*)()>(d));
    } else if (!a.err) {
      a.err = GetLastError();
    }
    return a;
  }();
  return api;
}

// Empty standard handles keep the child off a console the launcher may have
// (a GUI launcher has none). Wine, though, attaches the child to the pseudo
// console only when the launcher has a console of its own to pass on.
bool ownConsole() {
  DWORD mode;
  return GetConsoleMode(GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0;
}

Status setJobLimits(HANDLE job, bool kill) {
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION info;
  std::memset(&info, 0, sizeof info);
  info.BasicLimitInformation.LimitFlags = kill ? (killOnClose | breakawayOk) : breakawayOk;
  if (!SetInformationJobObject(job, JobObjectExtendedLimitInformation, &info, sizeof info))
    return sysError("job limits", GetLastError());
  return std::nullopt;
}

// A job holding process, or none; without one the child runs on its own and
// Kill falls back to taskkill.
HANDLE newJob(HANDLE process) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  if (!job) return nullptr;
  if (setJobLimits(job, true) || !AssignProcessToJobObject(job, process)) {
    CloseHandle(job);
    return nullptr;
  }
  return job;
}

// The console's output pipe: ours reads overlapped, the console's end is a
// plain one. A name of its own, first and only instance, for this machine.
Status outputPipe(HANDLE* ours, HANDLE* theirs) {
  static std::atomic<unsigned> serial{0};
  std::wstring name = L"\\\\.\\pipe\\kestrune-console-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(serial++) + L"-" + std::to_wstring(GetTickCount64());
  HANDLE r = CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                              PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS, 1, 0,
                              1 << 16, 0, nullptr);
  if (r == INVALID_HANDLE_VALUE) return sysError("pipe", GetLastError());
  HANDLE w = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (w == INVALID_HANDLE_VALUE) {
    DWORD e = GetLastError();
    CloseHandle(r);
    return sysError("pipe", e);
  }
  *ours = r;
  *theirs = w;
  return std::nullopt;
}

// Shared by Kill, Wait and the end-of-process task of one child.
struct Child {
  Child() : done(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~Child() {
    if (done) CloseHandle(done);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::mutex mu;
  bool ended = false;
  HANDLE job = nullptr;
  HANDLE process = nullptr;
  DWORD pid = 0;
  DWORD code = 0;
  HPCON_ console = nullptr;
  HANDLE done;  // set once the child has ended and its console has closed
};

class ConsoleProc final : public Proc {
public:
  ConsoleProc(HANDLE conin, HANDLE conout, HANDLE io, std::shared_ptr<Child> child)
      : conin_(conin), conout_(conout), io_(io), child_(std::move(child)) {}
  // Stops the tree and joins the waiter: nothing of the child outlives its
  // object. After Wait both are done already. The streams close first: with
  // no one to take its output the console could not close.
  ~ConsoleProc() override {
    Kill();
    closeStreams();
    if (waiter_.joinable()) waiter_.join();
    CloseHandle(io_);
  }
  ConsoleProc(const ConsoleProc&) = delete;
  ConsoleProc& operator=(const ConsoleProc&) = delete;

  // Starts the thread that waits for the child's end; it touches only the
  // shared child and what it is given, never this object.
  template <class F>
  void watch(F&& fn) {
    waiter_ = std::thread(std::forward<F>(fn));
  }

  Result<size_t> Read(char* buf, size_t n) override {
    if (!conout_) return Error("console output read after the console was closed");
    if (eof_ || n == 0) return size_t{0};
    DWORD want = n > (1 << 16) ? (1 << 16) : static_cast<DWORD>(n);
    for (;;) {
      OVERLAPPED ov;
      std::memset(&ov, 0, sizeof ov);
      ov.hEvent = io_;
      DWORD got = 0;
      if (!ReadFile(conout_, buf, want, &got, &ov)) {
        DWORD e = GetLastError();
        if (e != ERROR_IO_PENDING) return ended(e);
        HANDLE wake[2] = {io_, child_->done};
        DWORD w = draining_ ? WaitForSingleObject(io_, quietMs) : WaitForMultipleObjects(2, wake, FALSE, INFINITE);
        if (w != WAIT_OBJECT_0) CancelIoEx(conout_, &ov);
        if (!GetOverlappedResult(conout_, &ov, &got, TRUE)) {
          e = GetLastError();
          if (e != ERROR_OPERATION_ABORTED) return ended(e);
          // Quiet after the console closed: the end. The console closing
          // while we waited: what is left comes now, or not at all.
          if (draining_) return ended(ERROR_HANDLE_EOF);
          draining_ = true;
          continue;
        }
      }
      if (got == 0) continue;
      if (draining_ && (afterEnd_ += got) > afterEndLimit) eof_ = true;
      return static_cast<size_t>(got);
    }
  }

  Result<size_t> Write(const char* buf, size_t n) override {
    if (!conin_) return Error("console input written after the console was closed");
    size_t done = 0;
    while (done < n) {
      DWORD put = 0;
      DWORD want = n - done > MAXDWORD ? MAXDWORD : static_cast<DWORD>(n - done);
      if (!WriteFile(conin_, buf + done, want, &put, nullptr)) return sysError("writing console input", GetLastError());
      done += put;
    }
    return done;
  }

  void Kill() override {
    std::lock_guard<std::mutex> lock(child_->mu);
    if (child_->ended) return;
    if (child_->job) {
      TerminateJobObject(child_->job, 1);
    } else {
      (void)Command("taskkill", {"/T", "/F", "/PID", std::to_string(child_->pid)}).Run();
    }
  }

  // The exit code is unsigned: a crash status such as 0xC0000005 comes back
  // as a large positive number.
  int64_t Wait() override {
    // A console may wait for its last output to be taken before it closes,
    // so output no one read is taken and dropped until then.
    char sink[4096];
    while (conout_ && WaitForSingleObject(child_->done, 0) == WAIT_TIMEOUT) {
      auto r = Read(sink, sizeof sink);
      if (!r.ok() || *r == 0) break;
    }
    WaitForSingleObject(child_->done, INFINITE);
    closeStreams();
    return static_cast<int64_t>(child_->code);
  }

  int64_t Pid() const override { return child_->pid; }

private:
  void closeStreams() {
    std::lock_guard<std::mutex> lock(closeMu_);
    if (conin_) CloseHandle(conin_);
    if (conout_) CloseHandle(conout_);
    conin_ = conout_ = nullptr;
  }

  Result<size_t> ended(DWORD e) {
    eof_ = true;
    if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF || e == ERROR_PIPE_NOT_CONNECTED) return size_t{0};
    return sysError("reading console output", e);
  }

  HANDLE conin_, conout_;
  HANDLE io_;  // the event of our overlapped reads
  std::shared_ptr<Child> child_;
  std::mutex closeMu_;
  bool draining_ = false, eof_ = false;  // the console has closed; the stream has ended
  size_t afterEnd_ = 0;
  std::thread waiter_;
};

// A pseudo console and our ends of its streams: in takes what is typed, out
// gives what it shows.
struct Console {
  HANDLE in = nullptr, out = nullptr;
  HPCON_ pc = nullptr;

  // Our ends first, then the console.
  void close() const {
    CloseHandle(in);
    CloseHandle(out);
    consoleApi().close(pc);
  }
};

Result<Console> openConsole() {
  HANDLE inRead, inWrite, outRead = nullptr, outWrite = nullptr;
  if (!CreatePipe(&inRead, &inWrite, nullptr, 0)) return sysError("pipe", GetLastError());
  if (Status err = outputPipe(&outRead, &outWrite)) {
    CloseHandle(inRead);
    CloseHandle(inWrite);
    return *err;
  }
  const ConsoleApi& api = consoleApi();
  Console c{inWrite, outRead, nullptr};
  DWORD consoleErr = api.err;
  bool made = false;
  if (api.create) {
    HRESULT hr = api.create(COORD{columns, rows}, inRead, outWrite, 0, &c.pc);
    made = SUCCEEDED(hr);
    if (!made) consoleErr = static_cast<DWORD>(hr);
  }
  // The console holds its own ends now.
  CloseHandle(inRead);
  CloseHandle(outWrite);
  if (!made) {
    CloseHandle(c.in);
    CloseHandle(c.out);
    return Error::wrap("no pseudo console (Windows 10 1809 or later is needed): ",
                       Error(systemText(consoleErr ? consoleErr : ERROR_CALL_NOT_IMPLEMENTED)));
  }
  return c;
}

// The program on the console, suspended, so that it can join its job before
// its first instruction.
Result<PROCESS_INFORMATION> startSuspended(const std::string& path, const std::string& dir,
                                           const std::vector<std::string>& args, HPCON_ console) {
  StartupInfo start(attributePseudoConsole, console, sizeof console);
  if (Status err = start.error()) return *err;
  STARTUPINFOEXW& si = start.info();
  si.StartupInfo.dwFlags = ownConsole() ? 0 : STARTF_USESTDHANDLES;
  std::wstring line = commandLine(path, args);
  std::wstring wdir = wide(dir);
  PROCESS_INFORMATION pi;
  std::memset(&pi, 0, sizeof pi);
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, startFlags, nullptr,
                      dir.empty() ? nullptr : wdir.c_str(), &si.StartupInfo, &pi)) {
    DWORD e = GetLastError();
    return sysError("starting " + path, e);
  }
  return pi;
}

// Puts the suspended child into a job of its own, when one can be made, and
// lets it run; returns the job, or none. A child that cannot run is ended.
Result<HANDLE> runInJob(const PROCESS_INFORMATION& pi, const std::string& path) {
  HANDLE job = newJob(pi.hProcess);
  if (ResumeThread(pi.hThread) == static_cast<DWORD>(-1)) {
    DWORD e = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    if (job) CloseHandle(job);
    return sysError("resuming " + path, e);
  }
  CloseHandle(pi.hThread);
  return job;
}

// The end-of-process task: waits for the child's end, lets what it left
// behind run on outside the job, and closes the console.
void awaitEnd(Child& child, ClosePC close) {
  WaitForSingleObject(child.process, INFINITE);
  DWORD code = 0;
  if (!GetExitCodeProcess(child.process, &code)) code = 0;
  {
    // Processes the child left behind are not the child: they keep running.
    std::lock_guard<std::mutex> lock(child.mu);
    child.ended = true;
    if (child.job) {
      (void)setJobLimits(child.job, false);
      CloseHandle(child.job);
      child.job = nullptr;
    }
  }
  CloseHandle(child.process);
  // Ends the output stream; what is still attached to the console ends too.
  close(child.console);
  child.code = code;
  SetEvent(child.done);
}

// Hands the running child to the object that reads, writes and stops it, and
// starts the task that waits for its end. Should that fail, the child is
// ended: no one could wait for its end, and it must not run on alone.
Result<std::shared_ptr<Proc>> watchChild(const Console& console, const PROCESS_INFORMATION& pi, HANDLE job) {
  auto child = std::make_shared<Child>();
  child->job = job;
  child->process = pi.hProcess;
  child->pid = pi.dwProcessId;
  child->console = console.pc;
  HANDLE io = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!child->done || !io) {
    DWORD e = GetLastError();
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    if (job) CloseHandle(job);
    if (io) CloseHandle(io);
    console.close();
    return sysError("event", e);
  }
  // From here the object owns the streams and the event of its reads.
  auto proc = std::make_shared<ConsoleProc>(console.in, console.out, io, child);
  try {
    proc->watch([child, close = consoleApi().close]() { awaitEnd(*child, close); });
  } catch (const std::system_error& e) {
    // The whole tree is ended, and the player gets a reason instead of a
    // launcher that stops.
    if (job) TerminateJobObject(job, 1);
    TerminateProcess(pi.hProcess, 1);
    WaitForSingleObject(pi.hProcess, INFINITE);
    CloseHandle(pi.hProcess);
    {
      std::lock_guard<std::mutex> lock(child->mu);
      child->ended = true;
      if (job) CloseHandle(job);
      child->job = nullptr;
    }
    // The streams before the console, which could wait for its output to be taken.
    proc.reset();
    consoleApi().close(console.pc);
    return Error(std::string("starting the end-of-process task: ") + e.what());
  }
  return std::shared_ptr<Proc>(std::move(proc));
}

}  // namespace

Result<std::shared_ptr<Proc>> Start(const std::string& dir, const std::string& name,
                                    const std::vector<std::string>& args) {
  auto path = lookPath(dir, name);
  if (!path) return path.error();
  auto console = openConsole();
  if (!console) return console.error();
  auto pi = startSuspended(*path, dir, args, console->pc);
  if (!pi) {
    console->close();
    return pi.error();
  }
  auto job = runInJob(*pi, *path);
  if (!job) {
    console->close();
    return job.error();
  }
  return watchChild(*console, *pi, *job);
}

}  // namespace term
