#include "alert.h"

#include <windows.h>

#include <string>

#include "utf16_windows.h"

namespace kestrune {

void alert(const std::string& text) {
  // No owner window, an OK button and the error icon: type 16 (MB_ICONERROR).
  MessageBoxW(nullptr, wide(text).c_str(), L"kestrune installer", MB_OK | MB_ICONERROR);
}

bool hasDisplay() { return true; }

}  // namespace kestrune
