/*
 * Tests the check request channel of the tray agent: where its Unix socket lives, how
 * CheckRequestServer listens and answers, and how SendCheckRequest and AskAgent reach it. Each
 * server is given a pid and, in one test, a uid to act as; a request whose sender pid equals that
 * pid is answered but ignored, and a listener of an unexpected uid is refused by both client and
 * server. Clients block, so the tests run them on other threads or, once, in a child process of
 * this binary while this thread's event loop serves the server. ForeignListener provides a real
 * listener of another user when run as root.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QSignalSpy>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <future>

#include "app/gui/check_request.h"
#include "support/school_db.h"
#include "support/task_thread.h"

using namespace ov::app;

namespace {

// A name of its own per test, so that a running agent of the same user is never reached.
QString TestName(const char* what) {
    return QString("ov-gui-test-%1-%2").arg(QCoreApplication::applicationPid()).arg(what);
}

TEST(CheckRequest, TheSocketIsPerDataFolderInAPlaceOnlyThisUserCanWrite) {
    ov::test::TempDir dir;
    const std::filesystem::path runtime = dir.path() / "runtime";
    std::filesystem::create_directory(runtime);
    // Owner-only (0700), the runtime folder is usable, so the socket is placed there.
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    const std::string rt = runtime.string();
    const QString a = AgentSocketPath(dir.path() / "a", rt.c_str());
    // The same folder however it is written; another folder elsewhere.
    EXPECT_EQ(AgentSocketPath(dir.path() / "x" / ".." / "a", rt.c_str()), a);
    EXPECT_NE(AgentSocketPath(dir.path() / "b", rt.c_str()), a);
    EXPECT_TRUE(a.startsWith(QString::fromStdString(rt) + "/ov_import-")) << a.toStdString();
    EXPECT_TRUE(a.endsWith(".sock"));

    // A runtime folder others may enter, a relative one or none: the data folder's "run".
    const QString fallback =
        QString::fromStdString((dir.path() / "a" / "run" / "agent.sock").string());
    // Adding others' execute right makes the runtime folder unusable, like the three cases after
    // it.
    std::filesystem::permissions(runtime, std::filesystem::perms::others_exec,
                                 std::filesystem::perm_options::add);
    for (const char* unusable :
         {rt.c_str(), "relative/run", "", static_cast<const char*>(nullptr)}) {
        EXPECT_EQ(AgentSocketPath(dir.path() / "a", unusable), fallback);
    }
    // A client looks in both places, its own first.
    EXPECT_EQ(AgentSocketCandidates(dir.path() / "a", nullptr), QStringList{fallback});
    std::filesystem::permissions(runtime, std::filesystem::perms::owner_all,
                                 std::filesystem::perm_options::replace);
    EXPECT_EQ(AgentSocketCandidates(dir.path() / "a", rt.c_str()), (QStringList{a, fallback}));

    // The agent makes the "run" folder owner-only, and closes one that is open.
    std::filesystem::create_directories(dir.path() / "a");
    QString error;
    // PrepareSocketFolder creates "run" inside the existing data folder with owner-only rights.
    ASSERT_TRUE(PrepareSocketFolder(fallback, &error)) << error.toStdString();
    EXPECT_EQ(std::filesystem::status(dir.path() / "a" / "run").permissions(),
              std::filesystem::perms::owner_all);
    // Opening "run" to everyone checks that a second call narrows it back to owner_all instead of
    // failing.
    std::filesystem::permissions(dir.path() / "a" / "run", std::filesystem::perms::all);
    ASSERT_TRUE(PrepareSocketFolder(fallback, &error)) << error.toStdString();
    EXPECT_EQ(std::filesystem::status(dir.path() / "a" / "run").permissions(),
              std::filesystem::perms::owner_all);
}

TEST(CheckRequest, WithoutAListenerNothingIsDelivered) {
    // Nothing listens on this per-pid name, so with the 2000 ms limit the result is NoListener.
    EXPECT_EQ(SendCheckRequest(TestName("none"), 2000), RequestResult::NoListener);
}

TEST(CheckRequest, ARequestOfAnotherProcessReachesTheListener) {
    // The server's pid is this process's own, so a request from the child process is acted upon.
    CheckRequestServer server(TestName("other"), QCoreApplication::applicationPid());
    QString error;
    ASSERT_TRUE(server.listen(&error)) << error.toStdString();
    QSignalSpy requested(&server, &CheckRequestServer::checkRequested);

    QProcess other;
    // Starts this same test binary in the send mode of tests/gui/main.cpp, which exits with 0 once
    // delivered.
    other.start(QCoreApplication::applicationFilePath(), {"--send-check", server.name()});
    ASSERT_TRUE(other.waitForStarted(20000));
    const qint64 otherPid = other.processId();
    ASSERT_TRUE(requested.wait(20000));
    ASSERT_TRUE(other.waitForFinished(20000));
    EXPECT_EQ(other.exitCode(), 0);
    // The signal's first argument is the sender's pid, here the child's.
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
    // QSignalSpy::wait runs this thread's event loop, which the server needs to read the request.
    ASSERT_TRUE(ignored.wait(20000));
    EXPECT_EQ(sent.get(), RequestResult::Delivered);  // answered, though not acted upon
    EXPECT_EQ(requested.count(), 0);
    // The second signal argument is the reason text.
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
    // The second server on the same name must fail while the first one listens, with an error
    // saying so.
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
        // An ordinary file with the socket's name in the temporary folder; listen must still
        // succeed, since nothing answers there.
        QFile stale(QDir::tempPath() + "/" + name);  // where an agent that was killed left it
        ASSERT_TRUE(stale.open(QIODevice::WriteOnly));
    }
    CheckRequestServer server(name, 0);
    QString error;
    EXPECT_TRUE(server.listen(&error)) << error.toStdString();
}

// A process of another user listens on the name first (the nobody user; as root a child can
// become it). Neither the requester nor the agent may take it for an agent of this user.
class ForeignListener {
public:
    // Forks a child that becomes uid and gid 65534, binds and listens on path, reports over a
    // pipe, then sleeps until the destructor kills it.
    explicit ForeignListener(const std::string& path) {
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        // At most size minus 1 bytes are copied, so the zero-initialised addr keeps a terminating
        // zero even for a long path.
        std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
        int ready[2];
        if (::pipe(ready) != 0) {
            return;
        }
        pid_ = ::fork();
        if (pid_ == 0) {
            // Only async-signal-safe calls until the end: the test process has threads.
            ::close(ready[0]);
            const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
            // setgid comes before setuid because once the uid is dropped the group can no longer
            // be changed; any failure ends the child with 1, before the ready byte.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0 || fd < 0 ||
                ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof(addr)) != 0 ||
                ::listen(fd, 8) != 0) {
                ::_exit(1);
            }
            const char ok = 1;
            if (::write(ready[1], &ok, 1) != 1) {
                ::_exit(1);
            }
            for (;;) {
                ::pause();  // the kernel accepts into the backlog; ended by SIGKILL
            }
        }
        ::close(ready[1]);
        char ok = 0;
        // The parent closed its write end, so a child that exits without writing makes read return
        // 0 and listening_ stays false; a failed fork (-1) also leaves it false.
        listening_ = pid_ > 0 && ::read(ready[0], &ok, 1) == 1 && ok == 1;
        ::close(ready[0]);
    }
    // SIGKILL ends the pause loop; waitpid reaps the child so no zombie remains.
    ~ForeignListener() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ForeignListener(const ForeignListener&) = delete;
    ForeignListener& operator=(const ForeignListener&) = delete;
    bool listening() const { return listening_; }
    pid_t pid() const { return pid_; }

private:
    // Stays -1 if the pipe fails, so the destructor then kills nothing.
    pid_t pid_ = -1;
    bool listening_ = false;
};

TEST(CheckRequest, ANameTakenByAnotherUserIsNeitherAskedNorClaimed) {
    if (::getuid() != 0) {
        GTEST_SKIP() << "only root can start a listener of another user";
    }
    // A fixed path under /tmp, cleared first so a leftover file does not make the child's bind
    // fail.
    const std::string path = "/tmp/" + TestName("squat").toStdString();
    ::unlink(path.c_str());
    ForeignListener squatter(path);
    ASSERT_TRUE(squatter.listening());
    const QString name = QString::fromStdString(path);

    // The requester reports the peer's uid and pid as ForeignListener.
    const AgentAnswer answer = AskAgent(name, kCheckRequestText, 5000, 5000);
    EXPECT_EQ(answer.result, RequestResult::ForeignListener);
    EXPECT_EQ(answer.uid, 65534);
    EXPECT_EQ(answer.pid, squatter.pid());
    EXPECT_EQ(SendCheckRequest(name, 5000), RequestResult::ForeignListener);

    // With pid 0; listen must refuse, name the uid, and leave the other user's socket file in
    // place.
    CheckRequestServer agent(name, 0);
    QString error;
    EXPECT_FALSE(agent.listen(&error));
    EXPECT_TRUE(error.contains("another user (uid 65534")) << error.toStdString();
    EXPECT_TRUE(std::filesystem::exists(path));  // the squatter's socket is left alone
    ::unlink(path.c_str());
}

TEST(CheckRequest, AListenerOfAnotherUidIsRefusedByRequesterAndAgent) {
    // Without root: this process's own listener seen as if this process were another user.
    const QString name = TestName("uid");
    CheckRequestServer listener(name, 0);
    ASSERT_TRUE(listener.listen(nullptr));
    QSignalSpy requested(&listener, &CheckRequestServer::checkRequested);
    // One more than the real uid, passed as the uid AskAgent and the second server expect, so this
    // process's own listener counts as another user's.
    const long other = static_cast<long>(::getuid()) + 1;
    auto sent = std::async(std::launch::async, [name, other] {
        return AskAgent(name, kCheckRequestText, 20000, 20000, other);
    });
    const AgentAnswer answer = sent.get();
    EXPECT_EQ(answer.result, RequestResult::ForeignListener);
    EXPECT_EQ(answer.uid, static_cast<long>(::getuid()));
    // Delivers any queued signal before counting, so a request that got through would show.
    QCoreApplication::processEvents();
    EXPECT_EQ(requested.count(), 0);

    CheckRequestServer second(name, 0, nullptr, other);
    QString error;
    EXPECT_FALSE(second.listen(&error));
    EXPECT_TRUE(error.contains("another user")) << error.toStdString();
    // The error must name a foreign user, not mistake the listener for another agent of this user.
    EXPECT_FALSE(error.contains("another agent")) << error.toStdString();
}

TEST(CheckRequest, StatusAndRunRequestsAreAnswered) {
    CheckRequestServer server(TestName("run"), QCoreApplication::applicationPid());
    // The status answer carries these fields beside the pid.
    server.setStatus({{"dataFolder", "/srv/ov/data"}});
    std::vector<nlohmann::json> requests;
    // The handler gets the run request's JSON and a Reply it may call later from another thread;
    // the text passed to the Reply becomes the client's answer.
    server.setTaskHandler(
        [&](const nlohmann::json& request, qint64, CheckRequestServer::Reply reply) {
            requests.push_back(request);
            // Answered later from another thread, as the task thread does.
            std::thread([reply] { reply(R"({"done":true})"); }).detach();
        });
    ASSERT_TRUE(server.listen(nullptr));

    auto status = std::async(std::launch::async, [name = server.name()] {
        return AskAgent(name, kStatusRequestText, 20000, 20000);
    });
    // Polled through Eventually rather than blocking in get(): this thread must stay free while
    // the server on it answers.
    ASSERT_TRUE(ov::test::Eventually(
        [&] { return status.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const AgentAnswer s = status.get();
    ASSERT_EQ(s.result, RequestResult::Delivered);
    EXPECT_EQ(s.pid, QCoreApplication::applicationPid());
    const auto j = nlohmann::json::parse(s.answer.toStdString());
    EXPECT_EQ(j["pid"], QCoreApplication::applicationPid());
    EXPECT_EQ(j["dataFolder"], "/srv/ov/data");

    auto run = std::async(std::launch::async, [name = server.name()] {
        return AskAgent(name, R"(run {"task":"Storno","files":[]})", 20000, -1);
    });
    ASSERT_TRUE(ov::test::Eventually(
        [&] { return run.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }));
    const AgentAnswer r = run.get();
    EXPECT_EQ(r.result, RequestResult::Delivered);
    EXPECT_EQ(r.answer, R"({"done":true})");
    // Exactly one call, with the JSON that followed "run ".
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["task"], "Storno");
}

}  // namespace
