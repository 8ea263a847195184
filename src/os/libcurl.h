// libcurl's functions as the http code calls them. On Linux the library is
// opened on the first request, not at start: with the two dozen libraries it
// pulls in (TLS, Kerberos, LDAP, SSH) it would make up a third of the time
// before the first frame, which needs none of them. Windows links it in.
#pragma once

#include <curl/curl.h>

#include <string>
#include <vector>

#include "error.h"

namespace kestrune {

struct curlApi {
  decltype(&curl_global_init) globalInit = nullptr;
  decltype(&curl_easy_init) easyInit = nullptr;
  decltype(&curl_easy_setopt) easySetopt = nullptr;
  decltype(&curl_easy_getinfo) easyGetinfo = nullptr;
  decltype(&curl_easy_cleanup) easyCleanup = nullptr;
  decltype(&curl_easy_strerror) easyStrerror = nullptr;
  decltype(&curl_getdate) getdate = nullptr;
  decltype(&curl_multi_init) multiInit = nullptr;
  decltype(&curl_multi_add_handle) multiAddHandle = nullptr;
  decltype(&curl_multi_remove_handle) multiRemoveHandle = nullptr;
  decltype(&curl_multi_perform) multiPerform = nullptr;
  decltype(&curl_multi_poll) multiPoll = nullptr;
  decltype(&curl_multi_wakeup) multiWakeup = nullptr;
  decltype(&curl_multi_info_read) multiInfoRead = nullptr;
  decltype(&curl_multi_cleanup) multiCleanup = nullptr;
  decltype(&curl_multi_strerror) multiStrerror = nullptr;
};

// The first of names that opens and has every function, kept loaded for the
// rest of the run; the error names what failed and tells a player what to
// install. Windows has its functions linked in and ignores names.
Result<curlApi> loadCurl(const std::vector<std::string>& names);

// The system's libcurl, loaded and initialised (curl_global_init) once, by
// whichever thread asks first.
Result<const curlApi*> curl();

}  // namespace kestrune
