#pragma once

#include <sys/types.h>
#include <unistd.h>

#include <QLocalServer>
#include <QObject>
#include <QString>
#include <QStringList>

#include <filesystem>
#include <functional>
#include <string>

#include <nlohmann/json.hpp>

namespace ov::app {

// The text a requester sends, one line; the name of the registered window message the
// school's other programs sent on the old platform.
inline constexpr const char* kCheckRequestText = "Check import ov";
// The other requests, one line each: "status", and "run " followed by a JSON object
// {"task": caption, "files": [absolute paths]}, answered with the task's report once it ran.
inline constexpr const char* kStatusRequestText = "status";
inline constexpr const char* kRunRequestPrefix = "run ";

// The folder of the runtime files, when it is fit for a socket: an absolute folder of this
// user, closed to everybody else. Empty otherwise (unset, foreign, open).
std::filesystem::path UsableRuntimeFolder(const char* runtimeDir);

// Where the agent of `dataFolder` listens: "ov_import-<hash of the canonical data folder>.sock"
// in the runtime folder, else "run/agent.sock" in the data folder. Per data folder, so that
// `run` and `status` find the agent that owns this folder's database; in a place no other user
// can write, so that no one can take the name first.
QString AgentSocketPath(const std::filesystem::path& dataFolder, const char* runtimeDir);
// Both places a client looks, the one of its own environment first: an agent started without
// the runtime folder (a service) is found from a shell that has one.
QStringList AgentSocketCandidates(const std::filesystem::path& dataFolder, const char* runtimeDir);
// Makes the folder of `socketPath` when it is the data folder's "run" (0700) and checks that
// it belongs to this user and is closed to others. False with the reason otherwise.
bool PrepareSocketFolder(const QString& socketPath, QString* error);

// Listens for requests of other processes of the same user. A check request from this very
// process is answered but ignored, as the tray form ignored the message it sent itself.
class CheckRequestServer : public QObject {
    Q_OBJECT
public:
    // Sends one answer line to the requester; callable once, from any thread, also after the
    // server is gone (then nothing is sent).
    using Reply = std::function<void(const std::string& line)>;
    using TaskHandler =
        std::function<void(const nlohmann::json& request, qint64 senderPid, Reply reply)>;

    // `ownPid`: the process whose check requests are ignored (this one, unless a test says
    // otherwise). `ownUid`: the user whose requests count.
    explicit CheckRequestServer(QString name, qint64 ownPid, QObject* parent = nullptr,
                                long ownUid = static_cast<long>(getuid()));

    // Other names an agent of the same data folder may listen on: checked before listening.
    void setOtherNames(QStringList names) { otherNames_ = std::move(names); }
    // What "status" answers besides the process id; without a handler "run" is refused.
    void setStatus(nlohmann::json status) { status_ = std::move(status); }
    void setTaskHandler(TaskHandler handler) { taskHandler_ = std::move(handler); }

    // False, with the reason, when another agent listens already (of this user, or the name is
    // taken by another user's process) or the socket cannot be made. A socket file that nobody
    // answers on is removed first.
    bool listen(QString* error);
    const QString& name() const { return name_; }

signals:
    void checkRequested(qint64 senderPid);
    void requestIgnored(qint64 senderPid, const QString& why);

private:
    void onNewConnection();
    bool probe(const QString& name, QString* error) const;

    QString name_;
    qint64 ownPid_;
    long ownUid_;
    QStringList otherNames_;
    nlohmann::json status_ = nlohmann::json::object();
    TaskHandler taskHandler_;
    QLocalServer server_;
};

enum class RequestResult {
    Delivered,        // the listener answered
    NoListener,       // nobody listens on the name
    NoAnswer,         // it took the request but gave no answer
    ForeignListener,  // a process of another user holds the name: nothing was sent
};

struct AgentAnswer {
    RequestResult result = RequestResult::NoListener;
    qint64 pid = -1;    // the listener, as the kernel says
    long uid = -1;      //
    QByteArray answer;  // its answer line, without the line end
};

// Sends one request line to the listener on `name` and reads its answer line. The listener
// must be a process of `expectedUid`; otherwise nothing is sent. An empty request only asks
// who listens (NoAnswer with the listener's pid and uid). `answerTimeoutMs` -1: wait
// until the answer comes or the listener goes. Blocking: for the command line and for threads
// without an event loop.
AgentAnswer AskAgent(const QString& name, const QByteArray& request, int connectTimeoutMs,
                     int answerTimeoutMs, long expectedUid = static_cast<long>(getuid()));

// Sends one check request and waits for the listener's answer.
RequestResult SendCheckRequest(const QString& name, int timeoutMs = 5000,
                               long expectedUid = static_cast<long>(getuid()));

// The agent of `dataFolder`, looked for in every candidate place: the first that answers
// "status" (Delivered) or that another user holds (ForeignListener); NoListener when none.
struct AgentContact {
    AgentAnswer answer;
    QString name;  // where it listens
};
AgentContact FindAgent(const std::filesystem::path& dataFolder, const char* runtimeDir);

}  // namespace ov::app
