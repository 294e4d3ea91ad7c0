#include "app/gui/check_request.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QLocalSocket>
#include <QTimer>

namespace ov::app {

namespace {

constexpr qint64 kLongestLine = 256;

struct Peer {
    qint64 pid = -1;
    long uid = -1;
};

// Who is at the other end, as the kernel says (the requester cannot pretend another pid).
Peer PeerOf(const QLocalSocket& socket) {
    Peer peer;
    ucred cred{};
    socklen_t len = sizeof(cred);
    if (getsockopt(static_cast<int>(socket.socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &cred,
                   &len) == 0) {
        peer.pid = cred.pid;
        peer.uid = static_cast<long>(cred.uid);
    }
    return peer;
}

}  // namespace

QString CheckRequestServerName() {
    return QString::fromLatin1(kCheckRequestText) + "-" + QString::number(getuid());
}

CheckRequestServer::CheckRequestServer(QString name, qint64 ownPid, QObject* parent)
    : QObject(parent), name_(std::move(name)), ownPid_(ownPid) {
    server_.setSocketOptions(QLocalServer::UserAccessOption);
    connect(&server_, &QLocalServer::newConnection, this, &CheckRequestServer::onNewConnection);
}

bool CheckRequestServer::listen(QString* error) {
    {
        QLocalSocket probe;
        probe.connectToServer(name_);
        if (probe.waitForConnected(1000)) {
            probe.disconnectFromServer();
            if (error != nullptr) {
                *error = "another agent of this user listens on \"" + name_ + "\" already";
            }
            return false;
        }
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
    while (QLocalSocket* socket = server_.nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        const Peer peer = PeerOf(*socket);
        auto handle = [this, socket, peer] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > kLongestLine) {
                    socket->abort();  // not a requester of ours
                }
                return;
            }
            const QByteArray line = socket->readLine(kLongestLine).trimmed();
            QString why;
            if (line != kCheckRequestText) {
                why = "unknown request";
            } else if (peer.uid != static_cast<long>(getuid())) {
                why = "sent by another user";
            } else if (peer.pid == ownPid_) {
                why = "sent by this agent itself";
            }
            QObject::disconnect(socket, &QLocalSocket::readyRead, this, nullptr);
            socket->write(why.isEmpty() ? "ok\n" : "ignored\n");
            socket->flush();
            socket->disconnectFromServer();
            if (why.isEmpty()) {
                emit checkRequested(peer.pid);
            } else {
                emit requestIgnored(peer.pid, why);
            }
        };
        connect(socket, &QLocalSocket::readyRead, this, handle);
        if (socket->bytesAvailable() > 0) {
            QTimer::singleShot(0, socket, handle);  // arrived before the connection above
        }
    }
}

RequestResult SendCheckRequest(const QString& name, int timeoutMs) {
    QLocalSocket socket;
    socket.connectToServer(name);
    if (!socket.waitForConnected(timeoutMs)) {
        return RequestResult::NoListener;
    }
    socket.write(QByteArray(kCheckRequestText) + "\n");
    if (!socket.waitForBytesWritten(timeoutMs)) {
        return RequestResult::NoAnswer;
    }
    while (!socket.canReadLine()) {
        if (!socket.waitForReadyRead(timeoutMs)) {
            return RequestResult::NoAnswer;
        }
    }
    return RequestResult::Delivered;
}

}  // namespace ov::app
