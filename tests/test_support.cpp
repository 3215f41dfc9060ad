/*
 * Hands two path macros, set by the build, to the tests.
 */
#include "test_support.h"

const char* orlixTestData() { return ORLIX_TEST_DATA; }
const char* orlixBinaryDir() { return ORLIX_BINARY_DIR; }
