// The program that makes the test programs' precompiled gtest.h (ZBX_TEST_PCH); it runs no test.
int main() { return 0; }
