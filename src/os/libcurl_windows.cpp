/*
 * Fills curlApi with the linked-in libcurl's functions, the same table the Linux build binds, with
 * no way to fail.
 */
#include "libcurl.h"

namespace kestrune {

Result<curlApi> loadCurl(const std::vector<std::string>&) {
  curlApi api;
  api.globalInit = &curl_global_init;
  api.easyInit = &curl_easy_init;
  api.easySetopt = &curl_easy_setopt;
  api.easyGetinfo = &curl_easy_getinfo;
  api.easyCleanup = &curl_easy_cleanup;
  api.easyStrerror = &curl_easy_strerror;
  api.getdate = &curl_getdate;
  api.multiInit = &curl_multi_init;
  api.multiAddHandle = &curl_multi_add_handle;
  api.multiRemoveHandle = &curl_multi_remove_handle;
  api.multiPerform = &curl_multi_perform;
  api.multiPoll = &curl_multi_poll;
  api.multiWakeup = &curl_multi_wakeup;
  api.multiInfoRead = &curl_multi_info_read;
  api.multiCleanup = &curl_multi_cleanup;
  api.multiStrerror = &curl_multi_strerror;
  return api;
}

Result<const curlApi*> curl() {
  static const curlApi api = [] {
    curlApi a = *loadCurl({});
    (void)a.globalInit(CURL_GLOBAL_DEFAULT);
    return a;
  }();
  return &api;
}

}  // namespace kestrune
