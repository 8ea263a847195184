// Registry values written the way a user or an installer would, with reg.exe.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "term/hidden.h"

inline void reg(std::vector<std::string> args) {
  args.push_back("/f");
  kestrune::Status s = term::Command("reg", args).Run();
  ASSERT_FALSE(s) << s->message();
}
