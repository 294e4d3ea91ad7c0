// A mailbox server that accepts the connection and never greets: the command ends at its
// deadline, or at once when a stop is requested, and the session is gone (nothing deleted).

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "core/net/pop3_client.h"
#include "core/stop.h"

namespace ov::net {
namespace {

using std::chrono::milliseconds;

// Listens on 127.0.0.1, accepts one connection and keeps it open without a word.
class SilentPeer {
public:
    // The port is left zero, so the kernel picks a free one, which getsockname reads back. A
    // single background accept records the connection, and the socket is never written to.
    SilentPeer() {
        fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof(a);
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), len) != 0 ||
            ::listen(fd_, 4) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
            throw std::runtime_error("silent peer: no port on 127.0.0.1");
        }
        port_ = ntohs(a.sin_port);
        thread_ = std::thread([this] {
            const int c = ::accept(fd_, nullptr, nullptr);
            accepted_ = c;
        });
    }
    // Shutting down the listening socket makes a blocked accept return, so join does not wait
    // forever when no client ever connected.
    ~SilentPeer() {
        ::shutdown(fd_, SHUT_RDWR);
        thread_.join();
        if (accepted_ >= 0) {
            ::close(accepted_);
        }
        ::close(fd_);
    }
    SilentPeer(const SilentPeer&) = delete;
    SilentPeer& operator=(const SilentPeer&) = delete;

    int port() const { return port_; }
    bool connected() const { return accepted_ >= 0; }

private:
    int fd_ = -1;
    int port_ = 0;
    // The value is atomic because the accept thread writes it while the test thread polls
    // connected().
    std::atomic<int> accepted_{-1};
    std::thread thread_;
};

// In the deadline round the 1500 ms deadline must end the silent login as a Timeout error naming
// that limit. In the stop round a stop request must end it as Cancelled. The client is
// disconnected after either round.
TEST(Pop3Limits, ASilentServerEndsAtTheDeadlineOrOnAStop) {
    for (const bool byStop : {false, true}) {
        SCOPED_TRACE(byStop ? "stop" : "deadline");
        SilentPeer peer;
        StopSource stop;
        Pop3Settings s;
        s.host = "127.0.0.1";
        s.port = std::to_string(peer.port());
        s.tlsMode = Pop3TlsMode::None;
        s.user = "schule";
        s.password = "pop-secret";
        s.readTimeout = milliseconds(0);
        s.deadline = byStop ? milliseconds(0) : milliseconds(1500);
        s.stopToken = stop.get_token();
        Pop3Client client(s);
        std::optional<std::thread> stopper;
        if (byStop) {
            // The stop is requested only after the peer has accepted, so it lands while the client
            // is waiting for the greeting and not before it connects.
            stopper.emplace([&] {
                while (!peer.connected()) {
                    std::this_thread::sleep_for(milliseconds(10));
                }
                stop.request_stop();
            });
        }
        try {
            client.connect();
            ADD_FAILURE() << "a silent server let the login pass";
        } catch (const Cancelled& e) {
            EXPECT_TRUE(byStop) << e.what();
            EXPECT_NE(std::string(e.what()).find("cancelled: POP3 command"), std::string::npos)
                << e.what();
        } catch (const Pop3Error& e) {
            EXPECT_FALSE(byStop) << e.what();
            EXPECT_EQ(e.kind(), Pop3Error::Kind::Timeout) << e.what();
            EXPECT_NE(std::string(e.what()).find("within 1500 ms"), std::string::npos) << e.what();
        }
        // The stopper is joined inside the iteration because its lambda refers to peer and stop,
        // which are destroyed when the iteration ends.
        if (stopper) {
            stopper->join();
        }
        EXPECT_FALSE(client.connected());
    }
}

}  // namespace
}  // namespace ov::net
