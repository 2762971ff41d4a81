// The program each core layer is linked into whole (see core_libraries.cmake).
// It runs nothing: linking it is the check.
int main() { return 0; }
