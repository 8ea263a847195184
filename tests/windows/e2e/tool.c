// Stand-ins for the wine end-to-end tests, built with MinGW-w64.
//
// As powershell.exe (any name but "linger"): appends its exact command line,
// its arguments as the C runtime parses them, and the variables PICK_TITLE,
// TARGETS and KESTRUNE_LAUNCHER, in UTF-8, to the file that
// E2E_RECORD names, prints the bytes of the file that E2E_ANSWER names and
// exits with the code in E2E_EXIT (0 when unset).
//
// As "linger.exe linger MARKER": a process of the setup's tree that waits
// long past its parent's end; MARKER only makes it easy to find with ps.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <windows.h>

static void putUtf8(FILE* f, const wchar_t* w) {
  int n = WideCharToMultiByte(CP_UTF8, 0, w, -1, NULL, 0, NULL, NULL);
  char* s = malloc(n > 0 ? n : 1);
  if (n <= 0 || !WideCharToMultiByte(CP_UTF8, 0, w, -1, s, n, NULL, NULL)) s[0] = 0;
  fputs(s, f);
  free(s);
}

static void putVar(FILE* f, const wchar_t* name) {
  static wchar_t value[32768];
  putUtf8(f, name);
  if (GetEnvironmentVariableW(name, value, 32768) == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) {
    fputs(" unset\n", f);
    return;
  }
  fputs("=", f);
  putUtf8(f, value);
  fputs("\n", f);
}

int main(void) {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  if (argc >= 2 && wcscmp(argv[1], L"linger") == 0) {
    // Long enough to outlive any test, short enough not to outlive a run.
    Sleep(240 * 1000);
    return 0;
  }
  static wchar_t path[32768];
  if (GetEnvironmentVariableW(L"E2E_RECORD", path, 32768)) {
    FILE* f = _wfopen(path, L"ab");
    if (f) {
      fputs("command line=", f);
      putUtf8(f, GetCommandLineW());
      fputs("\n", f);
      for (int i = 1; i < argc; i++) {
        fprintf(f, "arg %d=", i);
        putUtf8(f, argv[i]);
        fputs("\n", f);
      }
      putVar(f, L"PICK_TITLE");
      putVar(f, L"TARGETS");
      putVar(f, L"KESTRUNE_LAUNCHER");
      fputs("--\n", f);
      fclose(f);
    }
  }
  if (GetEnvironmentVariableW(L"E2E_ANSWER", path, 32768)) {
    FILE* f = _wfopen(path, L"rb");
    if (f) {
      char buf[4096];
      size_t n;
      while ((n = fread(buf, 1, sizeof buf, f)) > 0) fwrite(buf, 1, n, stdout);
      fclose(f);
    }
  }
  fflush(stdout);
  wchar_t code[32];
  if (GetEnvironmentVariableW(L"E2E_EXIT", code, 32)) return _wtoi(code);
  return 0;
}
