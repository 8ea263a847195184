@echo off
rem The wine end-to-end tests' port: step lines, a pause the test ends by
rem writing go.flag, and a launcher script at the end.
echo Wine Trial port, test setup
echo Game folder: %~1
if not exist "%~1\data\trial.pak" if not exist "%~1\DATA\TRIAL.PAK" (
  echo Setup stopped: the game's data\trial.pak is missing.
  exit /b 2
)
rem A child that would outlive this script, started only when the test asks.
if defined E2E_LINGER start "" /b "%E2E_TOOLS%\linger.exe" linger %E2E_LINGER%
echo [1/4] Checking the game files
echo [2/4] Waiting for the test
set /a n=0
:wait
if exist go.flag goto go
set /a n+=1
if %n% gtr 300 (
  echo Setup stopped: the test never wrote go.flag.
  exit /b 4
)
ping -n 2 127.0.0.1 >nul
goto wait
:go
echo [3/4] Compiling
if exist "%~1\FAIL" (
  echo Setup stopped: the test asked it to fail.
  exit /b 3
)
echo [4/4] Writing the launcher
copy /y play.tmpl "Wine Trial (kestrune).cmd" >nul
echo Build finished.
