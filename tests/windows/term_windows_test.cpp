#include <gtest/gtest.h>
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "readconsole.h"
#include "term/cleaner.h"
#include "term/hidden.h"
#include "term/pty.h"
#include "utf16_windows.h"

using kestrune::narrow;
using kestrune::Status;
using kestrune::wide;

namespace {

// The folder of this test program, where the helper is built too.
std::string here() {
  wchar_t path[MAX_PATH];
  std::wstring p(path, GetModuleFileNameW(nullptr, path, MAX_PATH));
  return narrow(p.substr(0, p.find_last_of(L'\\')));
}

std::string helper() { return here() + "\\helper.exe"; }

std::shared_ptr<term::Proc> start(const std::vector<std::string>& args) {
  auto p = term::Start("", helper(), args);
  EXPECT_TRUE(p.ok()) << p.error().message();
  return p.ok() ? *p : nullptr;
}

// The two numbers of the line "pids CHILD GRANDCHILD" in text.
std::vector<DWORD> pids(const std::string& text) {
  size_t at = text.find("pids ");
  unsigned long a = 0, b = 0;
  if (at == std::string::npos || std::sscanf(text.c_str() + at, "pids %lu %lu", &a, &b) != 2) return {};
  return {static_cast<DWORD>(a), static_cast<DWORD>(b)};
}

// Reads the console until the whole "pids" line has arrived.
std::vector<DWORD> readPids(term::Proc& p, term::Cleaner& c) {
  std::string out;
  char buf[4096];
  for (;;) {
    size_t at = out.find("pids ");
    if (at != std::string::npos && out.find('\n', at) != std::string::npos) return pids(out);
    auto r = p.Read(buf, sizeof buf);
    if (!r.ok() || *r == 0) {
      ADD_FAILURE() << "no pids in: " << out;
      return {};
    }
    out += c.Clean(std::string_view(buf, *r));
  }
}

// Whether the process has ended, waiting at most ms for it; a pid that is
// gone has.
bool endsWithin(DWORD pid, DWORD ms) {
  HANDLE h = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!h) return true;
  DWORD r = WaitForSingleObject(h, ms);
  CloseHandle(h);
  return r == WAIT_OBJECT_0;
}

// A bound, not a timing: a survivor fails the test instead of hanging it.
bool ends(DWORD pid) { return endsWithin(pid, 30000); }
bool running(DWORD pid) { return !endsWithin(pid, 0); }

// The first line that comes through pipe, or what came before the pipe
// ended or ms passed: a helper that hangs fails the test instead of hanging
// it.
std::string readLine(HANDLE pipe, DWORD ms) {
  std::string text;
  char buf[256];
  for (DWORD waited = 0; text.find('\n') == std::string::npos && waited < ms;) {
    DWORD avail = 0, got = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &avail, nullptr)) break;
    if (avail == 0) {
      Sleep(20);
      waited += 20;
      continue;
    }
    if (!ReadFile(pipe, buf, avail < sizeof buf ? avail : sizeof buf, &got, nullptr) || got == 0) break;
    text.append(buf, got);
  }
  return text;
}

// Ends what a test left running on purpose, or by failing, so that the run
// can finish.
struct Leftovers {
  std::vector<DWORD> pids;
  void stop() {
    for (DWORD pid : pids) {
      if (HANDLE h = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid)) {
        TerminateProcess(h, 9);
        WaitForSingleObject(h, 30000);
        CloseHandle(h);
      }
    }
  }
  ~Leftovers() { stop(); }
};

TEST(Start, OutputArrivesCleaned) {
  auto p = start({"print", "hello from the child", "second line"});
  ASSERT_TRUE(p);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("hello from the child\nsecond line\n"), std::string::npos) << out;
  EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
  EXPECT_EQ(p->Wait(), 0);
}

TEST(Start, BareNameAlongPath) {
  auto p = term::Start("", "cmd", {"/c", "echo", "through cmd"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_NE(readAll(**p).find("through cmd"), std::string::npos);
  EXPECT_EQ((*p)->Wait(), 0);
}

TEST(Start, RelativeNameFromDirWithPathext) {
  auto p = term::Start(here(), ".\\helper", {"print", "found by its folder"});
  ASSERT_TRUE(p.ok()) << p.error().message();
  EXPECT_NE(readAll(**p).find("found by its folder"), std::string::npos);
  EXPECT_EQ((*p)->Wait(), 0);
}

TEST(Start, BareNameIsNotLookedForInDir) {
  auto p = term::Start(here(), "helper", {"print", "x"});
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message().find("not found along PATH"), std::string::npos) << p.error().message();
}

TEST(Start, MissingProgram) {
  auto p = term::Start(here(), ".\\no-such-program", {});
  ASSERT_FALSE(p.ok());
  EXPECT_NE(p.error().message().find("no such program"), std::string::npos) << p.error().message();
}

TEST(Start, ArgumentsArriveIntact) {
  std::vector<std::string> args = {"print", "two words", "", "quote \" inside", "back\\slash\\", "Grüße"};
  auto p = start(args);
  ASSERT_TRUE(p);
  std::string out = readAll(*p);
  EXPECT_NE(out.find("two words\n\nquote \" inside\nback\\slash\\\nGrüße\n"), std::string::npos) << out;
  EXPECT_EQ(p->Wait(), 0);
}

class ExitCode : public ::testing::TestWithParam<int64_t> {};

TEST_P(ExitCode, WaitReturnsItTwice) {
  auto p = start({"exit", std::to_string(GetParam())});
  ASSERT_TRUE(p);
  readAll(*p);
  EXPECT_EQ(p->Wait(), GetParam());
  EXPECT_EQ(p->Wait(), GetParam());
}

// 0xC0000005, a crash status, must not come back negative.
INSTANTIATE_TEST_SUITE_P(Codes, ExitCode, ::testing::Values(0, 3, 255, 3221225477LL));

// A child of the helper that started a grandchild, with both pids read from
// its console.
struct Tree {
  explicit Tree(const std::string& mode) : p(start({mode})) {
    if (p) left.pids = readPids(*p, c);
  }
  bool ok() const { return p && left.pids.size() == 2; }
  DWORD child() const { return left.pids[0]; }
  DWORD grandchild() const { return left.pids[1]; }
  // The rest of the output, then the exit code.
  int64_t end() {
    readUntil(*p, c);
    return p->Wait();
  }

  Leftovers left;
  term::Cleaner c;
  std::shared_ptr<term::Proc> p;
};

TEST(Kill, StopsTheWholeTree) {
  Tree t("tree");
  ASSERT_TRUE(t.ok());
  EXPECT_TRUE(running(t.grandchild()));
  t.p->Kill();
  EXPECT_TRUE(ends(t.child()));
  EXPECT_TRUE(ends(t.grandchild()));
  t.left.stop();  // a survivor would hold the stream open
  EXPECT_EQ(t.end(), 1);
}

TEST(Kill, BreakawayChildSurvives) {
  Tree t("breakaway");
  ASSERT_TRUE(t.ok());
  t.p->Kill();
  bool childEnded = ends(t.child());
  EXPECT_TRUE(childEnded);
  if (!childEnded) t.left.stop();
  EXPECT_EQ(t.end(), 1);
  EXPECT_TRUE(running(t.grandchild()));
}

TEST(Kill, AfterTheEndDoesNothing) {
  auto p = start({"exit", "4"});
  ASSERT_TRUE(p);
  readAll(*p);
  EXPECT_EQ(p->Wait(), 4);
  p->Kill();
  p->Kill();
  EXPECT_EQ(p->Wait(), 4);
}

// What the child leaves behind off the console is not the child: its end
// lifts kill-on-close, and the output still reaches its end.
TEST(Start, LeftBehindKeepsRunning) {
  Tree t("leave");
  ASSERT_TRUE(t.ok());
  EXPECT_EQ(t.end(), 0);
  EXPECT_TRUE(running(t.grandchild()));
}

// A process started with every inheritable handle while a console is being
// made can take a handle to the console's output pipe along; the output of
// a child that has ended must end all the same, not when that process ends.
TEST(Start, OutputEndsThoughAnotherProcessHoldsThePipe) {
  Leftovers holders;
  std::mutex mu;
  std::atomic<bool> stop = false;
  std::thread starter([&] {
    std::wstring line = L"\"" + wide(helper()) + L"\" sleep";
    // Bounded, like any loop that starts processes.
    for (int i = 0; i < 30 && !stop; ++i) {
      STARTUPINFOW si;
      std::memset(&si, 0, sizeof si);
      si.cb = sizeof si;
      PROCESS_INFORMATION pi;
      if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi))
        continue;
      CloseHandle(pi.hThread);
      CloseHandle(pi.hProcess);
      std::lock_guard lock(mu);
      holders.pids.push_back(pi.dwProcessId);
    }
  });
  std::atomic<bool> timedOut = false;
  std::atomic<bool> done = false;
  // A read that waits for a holder is ended by ending the holders.
  std::thread watchdog([&] {
    for (int ms = 0; ms < 120000 && !done; ms += 100) Sleep(100);
    if (done) return;
    timedOut = true;
    stop = true;
    std::lock_guard lock(mu);
    holders.stop();
  });
  for (int i = 0; i < 10 && !timedOut; ++i) {
    auto p = start({"print", "round " + std::to_string(i)});
    if (!p) break;
    EXPECT_NE(readAll(*p).find("round " + std::to_string(i)), std::string::npos);
    EXPECT_EQ(p->Wait(), 0);
  }
  done = true;
  stop = true;
  starter.join();
  watchdog.join();
  EXPECT_FALSE(timedOut) << "an output read waited for a process that held its pipe";
}

TEST(Start, WriteTypesIntoTheConsole) {
  auto p = start({"read"});
  ASSERT_TRUE(p);
  term::Cleaner c;
  readUntil(*p, c, "ready");
  const std::string typed = "hello\r";
  auto w = p->Write(typed.data(), typed.size());
  ASSERT_TRUE(w.ok()) << w.error().message();
  EXPECT_EQ(*w, typed.size());
  EXPECT_NE(readUntil(*p, c).find("got hello\n"), std::string::npos);
  EXPECT_EQ(p->Wait(), 0);
}

// A launcher that dies takes the tree with it: its job handle closes.
TEST(Job, KillOnClose) {
  Leftovers left;
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE r, w;
  ASSERT_TRUE(CreatePipe(&r, &w, &sa, 0));
  SetHandleInformation(r, HANDLE_FLAG_INHERIT, 0);
  std::wstring line = L"\"" + wide(helper()) + L"\" launch " + std::to_wstring(reinterpret_cast<uintptr_t>(w));
  STARTUPINFOW si;
  std::memset(&si, 0, sizeof si);
  si.cb = sizeof si;
  PROCESS_INFORMATION pi;
  BOOL started = CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
  CloseHandle(w);
  ASSERT_TRUE(started) << GetLastError();
  CloseHandle(pi.hThread);
  left.pids.push_back(pi.dwProcessId);

  std::string report = readLine(r, 60000);
  CloseHandle(r);
  std::vector<DWORD> tree = pids(report);
  ASSERT_EQ(tree.size(), 2u) << report;
  left.pids.insert(left.pids.end(), tree.begin(), tree.end());
  EXPECT_TRUE(running(tree[0]));
  EXPECT_TRUE(running(tree[1]));

  TerminateProcess(pi.hProcess, 9);
  WaitForSingleObject(pi.hProcess, INFINITE);
  CloseHandle(pi.hProcess);
  EXPECT_TRUE(ends(tree[0]));
  EXPECT_TRUE(ends(tree[1]));
}

TEST(Command, OutputWithAnAddedEntry) {
  SetEnvironmentVariableW(L"KESTRUNE_INHERITED", L"from the launcher");
  SetEnvironmentVariableW(L"KESTRUNE_REPLACED", L"old");
  auto out = term::Command(helper(), {"env", "KESTRUNE_ADDED", "KESTRUNE_INHERITED", "KESTRUNE_REPLACED"})
                 .Env("KESTRUNE_ADDED", "añadido = yes")
                 .Env("kestrune_replaced", "new")
                 .Output();
  SetEnvironmentVariableW(L"KESTRUNE_INHERITED", nullptr);
  SetEnvironmentVariableW(L"KESTRUNE_REPLACED", nullptr);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(*out,
            "KESTRUNE_ADDED=añadido = yes\n"
            "KESTRUNE_INHERITED=from the launcher\n"
            "KESTRUNE_REPLACED=new\n");
}

TEST(Command, DirAndNullInput) {
  // Not the test's own folder, which the child would inherit anyway.
  wchar_t system[MAX_PATH];
  std::string dir = narrow(std::wstring(system, GetSystemDirectoryW(system, MAX_PATH)));
  auto cwd = term::Command(helper(), {"cwd"}).Dir(dir).Output();
  ASSERT_TRUE(cwd.ok()) << cwd.error().message();
  EXPECT_EQ(*cwd, dir + "\n");
  auto in = term::Command(helper(), {"stdin"}).Output();
  ASSERT_TRUE(in.ok()) << in.error().message();
  EXPECT_EQ(*in, "read 0\n");
}

TEST(Command, ExitStatusIsAnError) {
  Status s = term::Command(helper(), {"exit", "7"}).Run();
  ASSERT_TRUE(s);
  EXPECT_EQ(s->message(), "exit status 7");
  EXPECT_FALSE(term::Command(helper(), {"exit", "0"}).Run());
}

TEST(Command, MissingProgram) {
  auto out = term::Command("kestrune-no-such-program", {}).Output();
  ASSERT_FALSE(out.ok());
  EXPECT_NE(out.error().message().find("not found along PATH"), std::string::npos) << out.error().message();
}

}  // namespace
