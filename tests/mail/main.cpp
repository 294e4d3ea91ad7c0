// Entry of the mail test binary. The leak check runs before the process leaves, while nothing
// winds down: at exit the database engine's and the mail libraries' threads are still ending,
// and the sanitizer build's leak check has crashed on them there.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    int code = RUN_ALL_TESTS();
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
    if (__lsan_do_recoverable_leak_check() != 0 && code == 0) {
        code = 1;
    }
#endif
    std::_Exit(code);
}
