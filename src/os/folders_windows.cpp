#include <string>
#include <vector>

#include "shell.h"
#include "term/hidden.h"
#include "text.h"

namespace kestrune {

namespace {

// The path comes back as Base64 of its UTF-8 bytes, so names outside the
// console's code page survive the pipe.
const char* const dialogScript =
    "Add-Type -AssemblyName System.Windows.Forms; $d = New-Object System.Windows.Forms.FolderBrowserDialog; "
    "$d.Description = $env:PICK_TITLE; $top = New-Object System.Windows.Forms.Form -Property @{TopMost = $true}; "
    "if ($d.ShowDialog($top) -eq 'OK') { [Convert]::ToBase64String([Text.Encoding]::UTF8.GetBytes($d.SelectedPath)) "
    "}";

}  // namespace

Result<std::string> askFolder(const std::string& title, std::stop_token stop) {
  auto out = term::Command("powershell", std::vector<std::string>{"-NoProfile", "-STA", "-Command", dialogScript})
                 .Env("PICK_TITLE", title)
                 .Stop(std::move(stop))
                 .Output();
  // A dialog that could not run counts as cancelled: nothing is shown.
  if (!out) return std::string();
  auto path = base64Decode(trimSpace(*out));
  return path ? *path : std::string();
}

}  // namespace kestrune
