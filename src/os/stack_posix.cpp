// Records the call stack of every throw, so that guard can log where an
// unexpected exception came from and not only where it was caught.
#include "stack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdlib>
#include <string>

namespace {
thread_local void* frames[64];
thread_local int depth = 0;

// Noreturn on the pointer as well: under AddressSanitizer the stack is then
// unpoisoned before the unwinding, as the sanitizer's own hook for this
// function (which ours replaces) would do.
typedef void (*throwFn)(void*, std::type_info*, void (*)(void*)) __attribute__((noreturn));
}  // namespace

// The GNU spelling: clang accepts [[noreturn]] only on a first declaration,
// and <cxxabi.h> has declared this one already.
extern "C" __attribute__((noreturn)) void __cxa_throw(void* obj, std::type_info* type, void (*dest)(void*)) {
  depth = backtrace(frames, 64);
  static throwFn real = reinterpret_cast<throwFn>(dlsym(RTLD_NEXT, "__cxa_throw"));
  real(obj, type, dest);
  std::abort();
}

namespace kestrune {

std::string thrownStack() {
  if (depth <= 1) return {};
  std::string out;
  char** names = backtrace_symbols(frames + 1, depth - 1);
  for (int i = 0; i < depth - 1; i++) {
    std::string line = names ? names[i] : "?";
    // "binary(mangled+0x12) [0x...]": demangle the function's name.
    size_t open = line.find('('), plus = line.find('+', open);
    if (open != std::string::npos && plus != std::string::npos && plus > open + 1) {
      int status = 0;
      std::string mangled = line.substr(open + 1, plus - open - 1);
      char* d = abi::__cxa_demangle(mangled.c_str(), nullptr, nullptr, &status);
      if (status == 0 && d) line.replace(open + 1, plus - open - 1, d);
      std::free(d);
    }
    out += "\t" + line;
    if (i + 1 < depth - 1) out += "\n";
  }
  std::free(names);
  return out;
}

}  // namespace kestrune
