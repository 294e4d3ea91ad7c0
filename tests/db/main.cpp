// Entry of the database test binary: "--server" runs every test through the Firebird
// server named by OV_TEST_FB_SERVER; exit code 77 (skipped) when none is configured.
#include <gtest/gtest.h>

#include <cstring>
#include <iostream>

#include "support/school_db.h"

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--server") == 0) {
            if (!ov::test::DbTarget::useServer()) {
                std::cout << "server mode: OV_TEST_FB_SERVER is not set, skipped\n";
                return 77;
            }
        }
    }
    return RUN_ALL_TESTS();
}
