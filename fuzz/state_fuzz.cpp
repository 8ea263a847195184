// The state file's decoder on any bytes: no crash, no text over the bound,
// and whatever it takes in is written back so that it reads the same again.
#include "state.h"

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const kestrune::state defaults{"/home/p/kestrune", "", "", {}};
  kestrune::state st = defaults;
  kestrune::decodeState(bytes, st);
  // No text longer than the bound comes in from a file.
  for (const std::string* t : {&st.Root, &st.Game, &st.Built})
    if (t->size() > kestrune::textMost) std::abort();
  for (const std::string& id : st.Picked)
    if (id.size() > kestrune::textMost) std::abort();

  std::string file = kestrune::encodeState(st);
  // Over other texts (each key is written), but an empty list: an empty
  // Picked is written as null, which keeps what was there.
  kestrune::state back{"other", "other", "other", {}};
  kestrune::decodeState(file, back);
  if (back != st) std::abort();
  if (kestrune::encodeState(back) != file) std::abort();
  return 0;
}
