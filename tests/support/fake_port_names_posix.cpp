/*
 * Points the port directory at /fake through the environment, so port n opens as /fake/comN.
 */
#include <stdlib.h>

#include "support/fake_port_names.h"

namespace tolvarin::testing {

void UseFakePortNames() { ::setenv("TOLVARIN_PORT_DIR", "/fake", 1); }
void ForgetFakePortNames() { ::unsetenv("TOLVARIN_PORT_DIR"); }
std::string FakePortPath(int number) { return "/fake/com" + std::to_string(number); }

}  // namespace tolvarin::testing
