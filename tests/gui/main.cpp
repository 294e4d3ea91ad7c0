// The GUI tests run inside one QApplication (offscreen platform). Called as
// `ov_gui_tests --send-check NAME`, the binary is instead the other process of the check
// request test: it sends one request and exits with 0 when it was delivered.
#include <gtest/gtest.h>

#include <QApplication>

#include <cstring>

#include "app/gui/check_request.h"

int main(int argc, char** argv) {
    if (argc == 3 && std::strcmp(argv[1], "--send-check") == 0) {
        QCoreApplication app(argc, argv);
        return ov::app::SendCheckRequest(QString::fromLocal8Bit(argv[2])) ==
                       ov::app::RequestResult::Delivered
                   ? 0
                   : 1;
    }
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
