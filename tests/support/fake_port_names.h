// The names the unit tests' fake ports go by: port n's path as a session
// opens it. On Linux the ports are entries of a port directory that exists
// nowhere (TOLVARIN_PORT_DIR=/fake, so port n is /fake/comN); on Windows they
// are the system's own names, \\.\COMn. The fake backend plays any path.
#pragma once

#include <string>

namespace tolvarin::testing {

// From now on, port n is FakePortPath(n). Undone by ForgetFakePortNames.
void UseFakePortNames();
void ForgetFakePortNames();
std::string FakePortPath(int number);

}  // namespace tolvarin::testing
