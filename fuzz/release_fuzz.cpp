// The release list's selection on any answer: no crash, never an offer of
// the running version or of a page that is not a web page, and a release
// that decides on part of an answer decides the same on all of it (the
// releases read before a broken end are used).
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "github.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first line is the running version, the rest the answer.
  std::string_view in(reinterpret_cast<const char*>(data), size);
  size_t nl = in.find('\n');
  std::string version(nl == std::string_view::npos ? std::string_view() : in.substr(0, nl));
  std::string_view answer = nl == std::string_view::npos ? in : in.substr(nl + 1);

  kestrune::offer o = kestrune::newer(answer, version);
  if (o.tag.empty() && !o.url.empty()) std::abort();
  if (!o.tag.empty() && o.tag == version) std::abort();
  if (!o.url.empty() && o.url.rfind("https://", 0) != 0) std::abort();

  for (size_t cut : {answer.size() / 2, answer.size() / 3, answer.size() * 3 / 4}) {
    kestrune::offer part = kestrune::newer(answer.substr(0, cut), version);
    if (!part.tag.empty() && part != o) std::abort();
  }
  return 0;
}
