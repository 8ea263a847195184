// libcurl opened on first use: what the loader makes of missing or wrong
// libraries, what a request says when there is none, and that the launcher
// itself no longer links it.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <sstream>

#include "child.h"
#include "http.h"
#include "libcurl.h"
#include "testutil.h"

using namespace kestrune;
using namespace std::chrono_literals;

namespace {

std::vector<std::string> neededBy(const std::string& elf) {
  std::vector<std::string> out;
  if (FILE* f = ::popen(("objdump -p '" + elf + "'").c_str(), "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, f)) {
      std::istringstream in(line);
      std::string key, value;
      if (in >> key >> value && key == "NEEDED") out.push_back(value);
    }
    ::pclose(f);
  }
  return out;
}

}  // namespace

TEST(LoadCurl, FirstNameThatHasEveryFunction) {
  struct Case {
    std::vector<std::string> names;
    bool ok;
    std::string message;  // a part of the error's message
  };
  const std::vector<Case> cases = {
      {{"libcurl.so.4"}, true, ""},
      {{"libkestrune-absent.so.9", "libcurl.so.4"}, true, ""},
      {{"libkestrune-absent.so.9"}, false, "libkestrune-absent.so.9"},
      // A library that opens but is no libcurl.
      {{"libz.so.1"}, false, "libz.so.1 has no curl_global_init"},
      {{}, false, "no library named"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names.empty() ? "(none)" : c.names[0]);
    auto api = loadCurl(c.names);
    ASSERT_EQ(api.ok(), c.ok) << (api ? "" : api.error().message());
    if (!c.ok) {
      EXPECT_NE(api.error().message().find(c.message), std::string::npos) << api.error().message();
      EXPECT_NE(api.error().hint().find("Install its libcurl package"), std::string::npos) << api.error().hint();
      continue;
    }
    EXPECT_TRUE(api->globalInit && api->easyInit && api->easySetopt && api->easyGetinfo && api->easyCleanup &&
                api->easyStrerror && api->getdate && api->multiInit && api->multiAddHandle && api->multiRemoveHandle &&
                api->multiPerform && api->multiPoll && api->multiWakeup && api->multiInfoRead && api->multiCleanup &&
                api->multiStrerror);
    EXPECT_STREQ(api->easyStrerror(CURLE_OK), "No error");
  }
}

TEST(LoadCurl, LoadedOnceForEveryCaller) {
  auto a = curl();
  auto b = curl();
  ASSERT_TRUE(a.ok()) << a.error().message();
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(*a, *b);
}

// Run by RequestWithoutLibcurlSaysWhatToInstall in a process whose loader
// finds only broken copies of libcurl.
TEST(LoadCurlHelper, RequestFails) {
  if (!std::getenv("KESTRUNE_NO_CURL_HELPER")) GTEST_SKIP() << "only runs as a helper";
  auto r = httpGet("http://127.0.0.1:9/", 5, 1024);
  ASSERT_FALSE(r.ok());
  std::printf("message: %s\nhint: %s\n", r.error().message().c_str(), r.error().hint().c_str());
}

TEST(LoadCurl, RequestWithoutLibcurlSaysWhatToInstall) {
  TempDir dir;
  // Found first by name, neither is a library at all.
  writeFile(dir / "libcurl.so.4", "not a library");
  writeFile(dir / "libcurl-gnutls.so.4", "not a library");
  const std::string exe = std::filesystem::read_symlink("/proc/self/exe");
  pid_t child = kestrune::testing::spawn(
      {exe, "--gtest_filter=LoadCurlHelper.RequestFails"},
      kestrune::testing::environment({{"KESTRUNE_NO_CURL_HELPER", "1"}, {"LD_LIBRARY_PATH", dir.path()}}), dir / "out");
  ASSERT_GT(child, 0);
  EXPECT_EQ(kestrune::testing::waitFor(child, 60s), 0) << readFile(dir / "out");
  std::string out = readFile(dir / "out");
  EXPECT_NE(out.find("message: GET http://127.0.0.1:9/: libcurl: " + dir.path() + "/libcurl.so.4"), std::string::npos)
      << out;
  EXPECT_NE(out.find("hint: Downloading needs the system's libcurl"), std::string::npos) << out;
}

// The first frame waits for no network library: libcurl comes at the first request.
TEST(LoadCurl, LauncherLinksNoLibcurl) {
  auto links = neededBy(KESTRUNE_LAUNCHER_BIN);
  ASSERT_GT(links.size(), 3u);
  for (const std::string& so : links) EXPECT_EQ(so.find("libcurl"), std::string::npos) << so;
}
