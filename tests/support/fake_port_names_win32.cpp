// Windows names its ports itself: there is no port directory to set.
#include "support/fake_port_names.h"

namespace tolvarin::testing {

void UseFakePortNames() {}
void ForgetFakePortNames() {}
std::string FakePortPath(int number) { return "\\\\.\\COM" + std::to_string(number); }

}  // namespace tolvarin::testing
