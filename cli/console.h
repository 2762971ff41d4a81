// The terminal the program writes to, its arguments, and the requests to stop
// that reach it, as each system has them: console_posix.cpp (terminals and
// signals) and console_win32.cpp (the Windows console and its control events).
#pragma once

#include <cstddef>
#include <cstdio>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tolvarin::cli {

// The program's arguments, without its name, as UTF-8 whatever the system's
// code page.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// Sets the standard streams up before anything is written: output that
// cannot be written never ends the program; a line ends in "\n" alone on
// every system; a Windows console shows UTF-8.
void PrepareStandardStreams();

// Whether `stream` is a terminal that takes the cursor moves of a redrawn
// progress line (a pipe, a file or NUL is not; on Windows, only a console
// that takes virtual-terminal sequences).
bool TakesRedrawnLines(std::FILE* stream);
// The terminal's width in columns, or 0 when it cannot be told.
std::size_t TerminalWidth(std::FILE* stream);

// The requests to stop, as the signal numbers that stand for them: SIGINT
// (Ctrl-C; on Windows also Ctrl-Break), SIGTERM (on Windows: the console
// window closed, the user logging off, the system shutting down) and, on
// Linux, SIGHUP (the terminal went away).
std::span<const int> StopSignals();
// Calls `on_stop` with the request's signal number each time one comes. On
// Linux it runs as a signal handler (async-signal-safe calls only); on Windows
// on a thread of its own, while the program goes on. A program that is
// still running a moment after the console window was closed is ended by
// Windows: `on_stop` is then called a second time first.
void InstallStopRequests(void (*on_stop)(int signal));

// Writes `text` straight to standard error (2) or output (1), past the stdio
// buffers; safe in a signal handler.
void WriteUnbuffered(int stream, std::string_view text);
// Ends the program now with `status`, running nothing more of it; safe in a
// signal handler.
[[noreturn]] void ExitAtOnce(int status);

// What the help and the messages say of this system.
// A port named by its device, for messages ("/dev/ttyUSB0", "COM5").
extern const char* const kPortNameExample;
// The help's lines on --port PATH, and its paragraph on how ports are numbered.
extern const char* const kPortOptionHelp;
extern const char* const kPortsHelp;
// What exit status 143 means here (on Windows there is no SIGTERM: the
// console window closed, the user logged off, the system shut down).
extern const char* const kTerminatedDescription;
// Whether a run can end with `status` on this system: on Windows an
// access-denied port is a busy one, and there is no SIGHUP.
bool StatusPossibleHere(int status);

}  // namespace tolvarin::cli
