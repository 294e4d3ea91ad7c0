#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <future>

#include "app/gui/check_request.h"

using namespace ov::app;

namespace {

// A name of its own per test, so that a running agent of the same user is never reached.
QString TestName(const char* what) {
    return QString("ov-gui-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(what);
}

TEST(CheckRequest, ServerNameIsPerUser) {
    EXPECT_TRUE(CheckRequestServerName().startsWith("Check import ov-"));
    EXPECT_NE(CheckRequestServerName(), QString("Check import ov-"));
}

TEST(CheckRequest, WithoutAListenerNothingIsDelivered) {
    EXPECT_EQ(SendCheckRequest(TestName("none"), 2000), RequestResult::NoListener);
}

TEST(CheckRequest, ARequestOfAnotherProcessReachesTheListener) {
    CheckRequestServer server(TestName("other"), QCoreApplication::applicationPid());
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    QSignalSpy requested(&server, &CheckRequestServer::checkRequested);

    QProcess other;
    other.start(QCoreApplication::applicationFilePath(), {"--send-check", server.name()});
    ASSERT_TRUE(other.waitForStarted(20000));
    const qint64 otherPid = other.processId();
    ASSERT_TRUE(requested.wait(20000));
    ASSERT_TRUE(other.waitForFinished(20000));
    EXPECT_EQ(other.exitCode(), 0);
    EXPECT_EQ(requested.takeFirst().at(0).toLongLong(), otherPid);
}

TEST(CheckRequest, ARequestOfItsOwnProcessIsIgnored) {
    CheckRequestServer server(TestName("own"), QCoreApplication::applicationPid());
    ASSERT_TRUE(server.listen(nullptr));
    QSignalSpy requested(&server, &CheckRequestServer::checkRequested);
    QSignalSpy ignored(&server, &CheckRequestServer::requestIgnored);

    // Another thread of this process: the blocking client must not stop this event loop.
    auto sent = std::async(std::launch::async,
                           [name = server.name()] { return SendCheckRequest(name, 20000); });
    ASSERT_TRUE(ignored.wait(20000));
    EXPECT_EQ(sent.get(), RequestResult::Delivered);  // answered, though not acted upon
    EXPECT_EQ(requested.count(), 0);
    EXPECT_EQ(ignored.takeFirst().at(1).toString(), "sent by this agent itself");
}

TEST(CheckRequest, TheSameRequestFromAnotherPidIsActedUpon) {
    // As if this process were another one: the pid decides, nothing else.
    CheckRequestServer server(TestName("pid"), QCoreApplication::applicationPid() + 1);
    ASSERT_TRUE(server.listen(nullptr));
    QSignalSpy requested(&server, &CheckRequestServer::checkRequested);
    auto sent = std::async(std::launch::async,
                           [name = server.name()] { return SendCheckRequest(name, 20000); });
    ASSERT_TRUE(requested.wait(20000));
    EXPECT_EQ(sent.get(), RequestResult::Delivered);
    EXPECT_EQ(requested.takeFirst().at(0).toLongLong(), QCoreApplication::applicationPid());
}

TEST(CheckRequest, ASecondListenerIsRefused) {
    const QString name = TestName("twice");
    CheckRequestServer first(name, 0);
    ASSERT_TRUE(first.listen(nullptr));
    CheckRequestServer second(name, 0);
    QString error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_TRUE(error.contains("listens")) << error.toStdString();
}

TEST(CheckRequest, ASocketFileNobodyAnswersOnIsReplaced) {
    const QString name = TestName("stale");
    {
        QFile stale(QDir::tempPath() + "/" + name);  // where an agent that was killed left it
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    CheckRequestServer server(name, 0);
    QString error;
    EXPECT_TRUE(server.listen(&error)) << error.toStdString();
}

}  // namespace
