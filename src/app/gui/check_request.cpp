/*
 * Lets processes of one user reach the agent that owns a data folder through a local socket. The
 * path functions pick a per-folder socket name, either in a private runtime folder or in the data
 * folder's "run" folder; CheckRequestServer listens there, and AskAgent, SendCheckRequest and
 * FindAgent are the blocking client side. Each connection carries one request line and gets one
 * answer line, and the kernel's peer credentials decide whether the sender's user counts. Before
 * listening, the server probes every candidate name, so a second agent of the same folder, or
 * another user's process holding the name, stops it. Run requests go to a task handler whose reply
 * may come later from any thread.
 */
#include "app/gui/check_request.h"

#include <sys/socket.h>
#include <sys/stat.h>

#include <QLocalSocket>
#include <QPointer>
#include <QTimer>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>

namespace ov::app {

namespace fs = std::filesystem;

namespace {

// A run request names files; anything longer is not a requester of ours.
constexpr qint64 kLongestLine = 64 * 1024;
// The fallback place, relative to the data folder, used when no usable runtime folder exists.
// PrepareSocketFolder recognises this case by the folder's name.
constexpr const char* kFallbackFolder = "run";
constexpr const char* kFallbackName = "agent.sock";

// The -1 defaults stay when the credentials cannot be read, so such a peer does not match the
// server's own uid.
struct Peer {
    qint64 pid = -1;
    long uid = -1;
};

// Who is at the other end, as the kernel says (neither side can pretend another pid or user).
Peer PeerOf(const QLocalSocket& socket) {
    Peer peer;
    // SO_PEERCRED is a Linux socket option. When getsockopt fails, the Peer keeps its -1 defaults.
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                   &len) == 0) {
        peer.pid = cred.pid;
        peer.uid = static_cast<long>(cred.uid);
    }
    return peer;
}

// FNV-1a: stable across builds and machines, unlike std::hash.
std::string FolderKey(const fs::path& folder) {
    std::uint64_t h = 1469598103934665603ULL;
    for (const unsigned char c : folder.string()) {
        h = (h ^ c) * 1099511628211ULL;
    }
    // The 64-bit hash prints as 16 lowercase hex digits, so buf needs 17 bytes to hold the
    // terminator.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(h));
    return buf;
}

// weakly_canonical resolves symlinks and ".." even when trailing parts do not exist yet, so two
// spellings of one folder share one socket name. On error the plain absolute path is used.
fs::path Canonical(const fs::path& folder) {
    std::error_code ec;
    fs::path p = fs::weakly_canonical(fs::absolute(folder), ec);
    return ec ? fs::absolute(folder) : p;
}

QString FallbackPath(const fs::path& dataFolder) {
    return QString::fromStdString(
        (Canonical(dataFolder) / kFallbackFolder / kFallbackName).string());
}

QString Text(const fs::path& p) {
    return QString::fromStdString(p.string());
}

// Hands a reply from any thread to the socket's thread; forgets the socket once it is gone.
struct ReplySlot {
    std::mutex mutex;
    QLocalSocket* socket = nullptr;
};

}  // namespace

// Refuses a null or relative value, a symlink (lstat does not follow it), a non-folder, a folder
// of another user, and any group or other permission bit. For example, mode 0700 passes and 0755
// is refused.
fs::path UsableRuntimeFolder(const char* runtimeDir) {
    if (runtimeDir == nullptr || runtimeDir[0] != '/') {
        return {};
    }
    struct stat st {};
    if (::lstat(runtimeDir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::getuid() ||
        (st.st_mode & 077) != 0) {
        return {};
    }
    return runtimeDir;
}

// Gives "<runtime>/ov_import-<16 hex digits>.sock" when the runtime folder is usable, otherwise
// "<canonical data folder>/run/agent.sock".
QString AgentSocketPath(const fs::path& dataFolder, const char* runtimeDir) {
    const fs::path runtime = UsableRuntimeFolder(runtimeDir);
    if (runtime.empty()) {
        return FallbackPath(dataFolder);
    }
    return Text(runtime / ("ov_import-" + FolderKey(Canonical(dataFolder)) + ".sock"));
}

// The fallback is added only when it differs from the first name, so the list holds one or two
// entries and never a duplicate.
QStringList AgentSocketCandidates(const fs::path& dataFolder, const char* runtimeDir) {
    QStringList names{AgentSocketPath(dataFolder, runtimeDir)};
    if (names.front() != FallbackPath(dataFolder)) {
        names.push_back(FallbackPath(dataFolder));
    }
    return names;
}

// Only a path whose parent folder is named "run" is made and checked here. Any other parent is
// taken as the runtime folder that UsableRuntimeFolder already accepted.
bool PrepareSocketFolder(const QString& socketPath, QString* error) {
    const fs::path folder = fs::path(socketPath.toStdString()).parent_path();
    auto fail = [&](const QString& why) {
        if (error != nullptr) {
            *error = why;
        }
        return false;
    };
    if (folder.filename() != kFallbackFolder) {
        return true;  // the runtime folder: checked when it was chosen
    }
    std::error_code ec;
    // create_directory returns false without an error when the folder exists already, and the
    // checks below still apply to it. Only a freshly made folder is narrowed to 0700 here.
    if (fs::create_directory(folder, ec)) {
        ::chmod(folder.c_str(), 0700);
    } else if (ec) {
        return fail("cannot make the folder " + Text(folder) + ": " +
                    QString::fromStdString(ec.message()));
    }
    struct stat st {};
    if (::lstat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
        return fail(Text(folder) + " is not a folder");
    }
    if (st.st_uid != ::getuid()) {
        return fail("the folder " + Text(folder) + " belongs to another user (uid " +
                    QString::number(st.st_uid) + ")");
    }
    // An existing folder that is open to others is tightened rather than refused; only a failing
    // chmod makes it an error.
    if ((st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0) {
        return fail("the folder " + Text(folder) + " is open to other users");
    }
    return true;
}

CheckRequestServer::CheckRequestServer(QString name, qint64 ownPid, QObject* parent, long ownUid)
    : QObject(parent), name_(std::move(name)), ownPid_(ownPid), ownUid_(ownUid) {
    // UserAccessOption limits the socket file to the owning user; the peer uid check in
    // onNewConnection applies in addition.
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &CheckRequestServer::onNewConnection);
}

// Connects with an empty request, which only reads the listener's credentials. NoListener means
// the name is free; ForeignListener, or NoAnswer from one of this user's agents, means it is
// taken.
bool CheckRequestServer::probe(const QString& name, QString* error) const {
    const AgentAnswer a = AskAgent(name, {}, 1000, 0, ownUid_);
    QString why;
    if (a.result == RequestResult::ForeignListener) {
        why = "the socket \"" + name + "\" is held by a process of another user (uid " +
              QString::number(a.uid) + ", process " + QString::number(a.pid) + ")";
    } else if (a.result != RequestResult::NoListener) {
        why = "another agent of this data folder listens on \"" + name + "\" already (process " +
              QString::number(a.pid) + ")";
    }
    if (why.isEmpty()) {
        return true;
    }
    if (error != nullptr) {
        *error = why;
    }
    return false;
}

// Order matters: all names are probed before anything is created, then the folder is prepared,
// then a stale socket file is removed. Removing first would unlink the socket of a live agent.
bool CheckRequestServer::listen(QString* error) {
    if (!probe(name_, error)) {
        return false;
    }
    for (const QString& other : otherNames_) {
        if (other != name_ && !probe(other, error)) {
            return false;
        }
    }
    if (!PrepareSocketFolder(name_, error)) {
        return false;
    }
    QLocalServer::removeServer(name_);  // left behind by an agent that did not end cleanly
    if (!server_.listen(name_)) {
        if (error != nullptr) {
            *error = server_.errorString();
        }
        return false;
    }
    return true;
}

void CheckRequestServer::onNewConnection() {
    // Drains every pending connection. Each socket deletes itself once disconnected, so the
    // handler must not use it past that point.
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const Peer peer = PeerOf(*socket);
        // The handler runs on each readyRead until a whole line is there. Partial data stays
        // buffered, and more than kLongestLine bytes without a line end aborts the connection.
        auto handle = [this, socket, peer] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestLine) {
                    socket->abort();  // not a requester of ours
                }
                return;
            }
            // Disconnecting readyRead first means each connection handles only its first line; any
            // later data is ignored.
            QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            const QByteArray line = socket->readLine(kLongestLine + 1).trimmed();
            auto answer = [socket](const QByteArray& text) {
                socket->write(text + "\n");
                socket->flush();
                socket->disconnectFromServer();
            };
            // The uid check comes before the request is looked at, so another user's process gets
            // only "ignored", even for "status".
            if (peer.uid != ownUid_) {
                answer("ignored");
                emit requestIgnored(peer.pid, "sent by another user");
                return;
            }
            // For example, status_ {"mode":"tray"} with ownPid_ 42 answers
            // {"mode":"tray","pid":42}. A "pid" key already in the status is overwritten.
            if (line == kStatusRequestText) {
                nlohmann::json status = status_;
                status["pid"] = ownPid_;
                answer(QByteArray::fromStdString(status.dump()));
                return;
            }
            // Without a task handler, a run line falls through and is answered as an unknown
            // request. mid(4) skips the four characters of "run ", and parsing with exceptions off
            // turns bad JSON into a discarded value, which is not an object.
            if (line.startsWith(kRunRequestPrefix) && taskHandler_) {
                nlohmann::json request =
                    nlohmann::json::parse(line.mid(4).toStdString(), nullptr, false);
                if (!request.is_object()) {
                    answer(R"({"error":"the request is not a JSON object"})");
                    return;
                }
                // The slot is shared between the destroyed handler and the reply. Its mutex makes
                // the null check and the queued write one step, so a reply after the socket is
                // gone sends nothing and a second reply is dropped.
                auto slot = std::make_shared<ReplySlot>();
                slot->socket = socket;
                connect(socket, &QObject::destroyed, this, [slot] {
                    std::lock_guard lock(slot->mutex);
                    slot->socket = nullptr;
                });
                taskHandler_(request, peer.pid, [slot](const std::string& text) {
                    std::lock_guard lock(slot->mutex);
                    if (slot->socket == nullptr) {
                        return;
                    }
                    // The write is queued to the socket's own thread because the reply may be
                    // called from a worker thread. The pointer is captured by value because the
                    // slot is cleared right after.
                    QMetaObject::invokeMethod(
                        slot->socket,
                        [socket = slot->socket, text] {
                            socket->write(QByteArray::fromStdString(text) + "\n");
                            socket->flush();
                            socket->disconnectFromServer();
                        },
                        Qt::QueuedConnection);
                    slot->socket = nullptr;  // one answer
                });
                return;
            }
            // Of the remaining lines, only the check text from a different process is answered
            // "ok" and emits checkRequested; every other line is answered "ignored" with its
            // reason.
            QString why;
            if (line != kCheckRequestText) {
                why = "unknown request";
            } else if (peer.pid == ownPid_) {
                why = "sent by this agent itself";
            }
            answer(why.isEmpty() ? "ok" : "ignored");
            if (why.isEmpty()) {
                emit checkRequested(peer.pid);
            } else {
                emit requestIgnored(peer.pid, why);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        // Data that arrived before readyRead was connected raises no new signal, so the handler is
        // queued once with a zero timer. Using the socket as context drops the call if the socket
        // is deleted first.
        if (socket->bytesAvailable() > 0) {
            QTimer::singleShot(0, socket, handle);  // arrived before the connection above
        }
    }
}

// Stops at the first failing step with the result reached so far: NoListener when connecting
// fails, ForeignListener on a uid mismatch, NoAnswer when writing or reading times out, and
// Delivered once a whole line is read.
AgentAnswer AskAgent(const QString& name, const QByteArray& request, int connectTimeoutMs,
                     int answerTimeoutMs, long expectedUid) {
    AgentAnswer a;
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(connectTimeoutMs)) {
        return a;
    }
    const Peer peer = PeerOf(socket);
    a.pid = peer.pid;
    a.uid = peer.uid;
    if (peer.uid != expectedUid) {
        socket.abort();
        a.result = RequestResult::ForeignListener;
        return a;
    }
    a.result = RequestResult::NoAnswer;
    if (request.isEmpty()) {
        return a;  // only who listens was asked
    }
    socket.write(request + "\n");
    if (!socket.waitForBytesWritten(connectTimeoutMs)) {
        return a;
    }
    // waitForReadyRead may return with only part of the line, so it loops until a whole line is
    // buffered. Each wait gets the full answerTimeoutMs.
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(answerTimeoutMs)) {
            return a;
        }
    }
    a.answer = socket.readLine().trimmed();
    a.result = RequestResult::Delivered;
    return a;
}

RequestResult SendCheckRequest(const QString& name, int timeoutMs, long expectedUid) {
    return AskAgent(name, kCheckRequestText, timeoutMs, timeoutMs, expectedUid).result;
}

AgentContact FindAgent(const fs::path& dataFolder, const char* runtimeDir) {
    for (const QString& name : AgentSocketCandidates(dataFolder, runtimeDir)) {
        // Only NoListener moves on to the next candidate. A candidate that is held but answers
        // nothing (NoAnswer) also ends the search and is returned.
        AgentContact c{AskAgent(name, kStatusRequestText, 2000, 5000), name};
        if (c.answer.result != RequestResult::NoListener) {
            return c;
        }
    }
    return {};
}

}  // namespace ov::app
