// The driver with the test-only algorithms (_TestCaller, ...) registered, for scripts
// that time or inspect them outside a test binary.
#include "driver/driver.h"

int main(int argc, char** argv) { return galvorin::driverMain(argc, argv); }
