#include <windows.h>
#include <fcntl.h>
#include <io.h>
#include <shellapi.h>

#include <csignal>
#include <cstdlib>

#include "cli/console.h"

namespace tolvarin::cli {

const char* const kPortNameExample = "COM5";
const char* const kPortOptionHelp =
    "             use port N, or the port named PATH (COM5, \\\\.\\COM12), directly\n"
    "             instead of scanning for the device\n";
const char* const kPortsHelp =
    "Ports: port N is the COM port of that number (port 5 is COM5), as Windows numbers\n"
    "them in Device Manager under Ports (COM & LPT).\n";
const char* const kTerminatedDescription =
    "stopped by closing the console window, logging off or shutting down (the device may hold a partial "
    "image)";

bool StatusPossibleHere(int status) {
  // 5: a port that refuses access is one another program has (6). 129: no SIGHUP.
  return status != 5 && status != 129;
}

namespace {

constexpr int kStopSignals[] = {SIGINT, SIGTERM};
// Set once, before the handler is installed.
void (*stop_handler)(int) = nullptr;
// How long a stop asked for by closing the console window may take before
// the program ends at once: Windows ends it itself five seconds after the
// window was closed.
constexpr DWORD kCloseGraceMs = 3500;

BOOL WINAPI OnConsoleEvent(DWORD event) {
  switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
      stop_handler(SIGINT);
      return TRUE;
    case CTRL_CLOSE_EVENT:
    case CTRL_LOGOFF_EVENT:
    case CTRL_SHUTDOWN_EVENT:
      // Windows ends the program as soon as this returns: the stop is given
      // its moment (the upload ends before its next page, the port is put
      // back and closed, the user is told), and if the program is still
      // there after it, a second request ends it at once, the port put back.
      stop_handler(SIGTERM);
      ::Sleep(kCloseGraceMs);
      stop_handler(SIGTERM);
      return TRUE;
    default:
      return FALSE;
  }
}

std::string Utf8(const wchar_t* text) {
  const int size = ::WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (size <= 1) return {};
  std::string utf8(static_cast<std::size_t>(size), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text, -1, utf8.data(), size, nullptr, nullptr);
  utf8.pop_back();  // the terminating zero
  return utf8;
}

HANDLE HandleOf(std::FILE* stream) { return reinterpret_cast<HANDLE>(::_get_osfhandle(::_fileno(stream))); }

bool IsConsole(std::FILE* stream) {
  // _isatty() is also true for NUL; a console has a console mode.
  DWORD mode = 0;
  return ::GetConsoleMode(HandleOf(stream), &mode) != 0;
}

}  // namespace

std::vector<std::string> CommandLineArguments(int, char**) {
  // The narrow argv is in the ANSI code page, which cannot hold every file
  // name; the wide command line can.
  int count = 0;
  wchar_t** wide = ::CommandLineToArgvW(::GetCommandLineW(), &count);
  std::vector<std::string> arguments;
  if (wide == nullptr) return arguments;
  for (int i = 1; i < count; ++i) arguments.push_back(Utf8(wide[i]));
  ::LocalFree(wide);
  return arguments;
}

void PrepareStandardStreams() {
  // Binary: "\n" stays "\n" (a --json line read by a script, and the
  // console starts a new line on it all the same).
  ::_setmode(::_fileno(stdout), _O_BINARY);
  ::_setmode(::_fileno(stderr), _O_BINARY);
  // The texts are UTF-8; a console shows them as such only when told.
  ::SetConsoleOutputCP(CP_UTF8);
}

bool TakesRedrawnLines(std::FILE* stream) {
  if (!IsConsole(stream)) return false;
  const HANDLE console = HandleOf(stream);
  DWORD mode = 0;
  ::GetConsoleMode(console, &mode);
  if ((mode & ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0) return true;
  // Consoles before Windows 10 refuse the mode, and get plain lines.
  return ::SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

std::size_t TerminalWidth(std::FILE* stream) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  if (!::GetConsoleScreenBufferInfo(HandleOf(stream), &info)) return 0;
  return static_cast<std::size_t>(info.srWindow.Right - info.srWindow.Left + 1);
}

std::span<const int> StopSignals() { return kStopSignals; }

void InstallStopRequests(void (*on_stop)(int signal)) {
  stop_handler = on_stop;
  ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

void WriteUnbuffered(int stream, std::string_view text) {
  while (!text.empty()) {
    const int written = ::_write(stream, text.data(), static_cast<unsigned>(text.size()));
    if (written <= 0) return;
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

void ExitAtOnce(int status) {
  // Called from a console control handler, on a thread of its own, while the
  // program's own thread may be writing: _exit() would run the runtime's
  // teardown (which flushes and closes the output streams) beside it, and a
  // line could come out twice or after the last one. TerminateProcess ends
  // every thread at once, as _exit() from a signal handler does on Linux.
  // Everything written so far is out already (the reporter flushes each line,
  // the handler writes unbuffered).
  ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
  ::_exit(status);
}

}  // namespace tolvarin::cli
