/*
 * Loads libcurl at run time with dlopen, trying each soname in turn and binding every curlApi
 * function by name. curl() runs the load and curl_global_init once through a function-local
 * static, so every later call returns the same table or the same error.
 */
#include "libcurl.h"

#include <dlfcn.h>

#include "bind_posix.h"

namespace kestrune {

namespace {

// The sonames of the two builds distributions ship; their functions are the same.
const std::vector<std::string> curlNames = {"libcurl.so.4", "libcurl-gnutls.so.4"};

Error missing(const std::string& why) {
  Error e("libcurl: " + why);
  e.withHint(
      "Downloading needs the system's libcurl, which could not be loaded. Install its libcurl package (libcurl4 on "
      "Debian and Ubuntu, libcurl on Fedora and Arch) and start the launcher again.");
  return e;
}

}  // namespace

Result<curlApi> loadCurl(const std::vector<std::string>& names) {
  std::string why;
  for (const std::string& name : names) {
    // Bound at once: a function missing from an old libcurl shows here, not mid-download.
    void* lib = dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!lib) {
      const char* err = dlerror();
      // Only the first failure is kept: with libcurl.so.4 absent and the other build too old, the
      // message names the missing file.
      if (why.empty()) why = err ? err : name + ": cannot be opened";
      continue;
    }
    curlApi api;
    std::string absent;
    bind(lib, "curl_global_init", api.globalInit, absent);
    bind(lib, "curl_easy_init", api.easyInit, absent);
    bind(lib, "curl_easy_setopt", api.easySetopt, absent);
    bind(lib, "curl_easy_getinfo", api.easyGetinfo, absent);
    bind(lib, "curl_easy_cleanup", api.easyCleanup, absent);
    bind(lib, "curl_easy_strerror", api.easyStrerror, absent);
    bind(lib, "curl_getdate", api.getdate, absent);
    bind(lib, "curl_multi_init", api.multiInit, absent);
    bind(lib, "curl_multi_add_handle", api.multiAddHandle, absent);
    bind(lib, "curl_multi_remove_handle", api.multiRemoveHandle, absent);
    bind(lib, "curl_multi_perform", api.multiPerform, absent);
    bind(lib, "curl_multi_poll", api.multiPoll, absent);
    bind(lib, "curl_multi_wakeup", api.multiWakeup, absent);
    bind(lib, "curl_multi_info_read", api.multiInfoRead, absent);
    bind(lib, "curl_multi_cleanup", api.multiCleanup, absent);
    bind(lib, "curl_multi_strerror", api.multiStrerror, absent);
    // Only a library that has all sixteen functions is kept, and it is never closed.
    if (absent.empty()) return api;
    if (why.empty()) why = name + " has no " + absent + " (too old a libcurl)";
    // A library lacking a function is closed before the next name is tried.
    dlclose(lib);
  }
  return missing(why.empty() ? "no library named" : why);
}

Result<const curlApi*> curl() {
  // C++ initialises a function-local static once, even under concurrent first calls, which block
  // until it is done.
  static const Result<curlApi> api = [] {
    auto a = loadCurl(curlNames);
    // A failed curl_global_init turns a successful load into an error, so callers never get an
    // uninitialised table.
    if (a && a->globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) return Result<curlApi>(missing("curl_global_init failed"));
    return a;
  }();
  if (!api) return api.error();
  // The pointer is into the static, so it stays valid for the rest of the run.
  return &*api;
}

}  // namespace kestrune
