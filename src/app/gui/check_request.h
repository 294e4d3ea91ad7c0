#pragma once

#include <QLocalServer>
#include <QObject>
#include <QString>

namespace ov::app {

// The text a requester sends, one line; the name of the registered window message the
// school's other programs sent on the old platform.
inline constexpr const char* kCheckRequestText = "Check import ov";

// Per user, so that two users' agents on one machine never reach each other.
QString CheckRequestServerName();

// Listens for check requests of other processes of the same user. A request from this very
// process is answered but ignored, as the tray form ignored the message it sent itself.
class CheckRequestServer : public QObject {
    Q_OBJECT
public:
    // `ownPid`: the process whose requests are ignored (this one, unless a test says otherwise).
    explicit CheckRequestServer(QString name, qint64 ownPid, QObject* parent = nullptr);

    // False, with the reason, when another agent of this user listens already or the socket
    // cannot be made. A socket file that nobody answers on is removed first.
    bool listen(QString* error);
    const QString& name() const { return name_; }

signals:
    void checkRequested(qint64 senderPid);
    void requestIgnored(qint64 senderPid, const QString& why);

private:
    void onNewConnection();

    QString name_;
    qint64 ownPid_;
    QLocalServer server_;
};

enum class RequestResult { Delivered, NoListener, NoAnswer };

// Sends one check request and waits for the listener's answer. Blocking: for the command
// line and for threads without an event loop.
RequestResult SendCheckRequest(const QString& name, int timeoutMs = 5000);

}  // namespace ov::app
