// The functions of a library opened at run time with dlopen.
#pragma once

#include <dlfcn.h>

#include <string>

namespace kestrune {

// Looks name up in lib into fn; absent takes the first name that was missing.
template <class F>
bool bind(void* lib, const char* name, F& fn, std::string& absent) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  if (!fn && absent.empty()) absent = name;
  return fn != nullptr;
}

}  // namespace kestrune
