/*
 * Hands the command line to driverMain and exits with its result.
 */
#include "driver/driver.h"

int main(int argc, char** argv) { return galvorin::driverMain(argc, argv); }
