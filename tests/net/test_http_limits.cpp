// What a misbehaving peer can cost: every exchange ends, with a clear error, within its
// deadline, above its lowest speed, below its largest answer, or when a stop is requested.

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/net/http_client.h"
#include "core/stop.h"
#include "net/fake_server.h"

namespace ov::net {
namespace {

using std::chrono::milliseconds;
using test::FakeServer;
using Misbehaviour = FakeServer::Misbehaviour;

// Limits each case turns on one at a time; the others stay out of the way.
HttpLimits noLimits() {
    // Zero turns a limit off, as the stop test relies on when only the stop may end a hung
    // exchange.
    HttpLimits l;
    l.deadline = milliseconds(0);
    l.lowSpeedBytes = 0;
    l.maxBodySize = 0;
    return l;
}

struct LimitCase {
    const char* name;
    Misbehaviour peer;
    HttpLimits limits;
    // Zero leaves the client-wide cap in charge; the last case sets a smaller one here.
    std::size_t requestMaxBody;  // HttpRequest::maxBodySize
    HttpError::Kind kind;
    std::string message;
};

// Each case enables one limit: a 2500 ms deadline, a floor of 1000 bytes/s over 1500 ms, or a body
// cap of 1 << 20 = 1048576 bytes. The numbers reappear in the expected messages. The last case's
// request cap of 256 << 10 = 262144 lies below the client's, and the message reports 262144, so
// the tighter cap applies.
std::vector<LimitCase> limitCases() {
    HttpLimits deadline = noLimits();
    deadline.deadline = milliseconds(2500);
    HttpLimits slow = noLimits();
    slow.lowSpeedBytes = 1000;
    slow.lowSpeedTime = milliseconds(1500);
    HttpLimits small = noLimits();
    small.maxBodySize = std::size_t{1} << 20;
    return {
        {"one byte per second, deadline", Misbehaviour::OneBytePerSecond, deadline, 0,
         HttpError::Kind::Timeout, "no complete answer from 127.0.0.1 within 2500 ms"},
        {"one byte per second, low speed", Misbehaviour::OneBytePerSecond, slow, 0,
         HttpError::Kind::Timeout, "transfer with 127.0.0.1 slower than 1000 bytes/s for 1500 ms"},
        {"headers then nothing, deadline", Misbehaviour::HeadersThenNothing, deadline, 0,
         HttpError::Kind::Timeout, "no complete answer from 127.0.0.1 within 2500 ms"},
        {"headers then nothing, low speed", Misbehaviour::HeadersThenNothing, slow, 0,
         HttpError::Kind::Timeout, "transfer with 127.0.0.1 slower than 1000 bytes/s for 1500 ms"},
        {"600 MB declared", Misbehaviour::HugeDeclared, small, 0, HttpError::Kind::TooLarge,
         "the answer of 127.0.0.1 is larger than 1048576 bytes; it was dropped"},
        {"endless chunks", Misbehaviour::EndlessChunked, small, 0, HttpError::Kind::TooLarge,
         "the answer of 127.0.0.1 is larger than 1048576 bytes; it was dropped"},
        {"endless chunks, smaller limit of the request", Misbehaviour::EndlessChunked, small,
         std::size_t{256} << 10, HttpError::Kind::TooLarge,
         "the answer of 127.0.0.1 is larger than 262144 bytes; it was dropped"},
    };
}

TEST(HttpLimits, AMisbehavingPeerEndsTheExchangeWithAClearError) {
    // Every case runs over plain HTTP and over HTTPS, each with a fresh peer and client.
    for (const auto scheme : {FakeServer::Scheme::Http, FakeServer::Scheme::Https}) {
        for (const auto& c : limitCases()) {
            SCOPED_TRACE(std::string(c.name) +
                         (scheme == FakeServer::Scheme::Https ? " (https)" : " (http)"));
            FakeServer peer(scheme);
            peer.on("GET", "/orders", peer.misbehaving(c.peer));
            HttpClient client(TlsOptions{peer.caFile()});
            client.setLimits(c.limits);
            HttpRequest r;
            r.url = peer.url("/orders");
            r.maxBodySize = c.requestMaxBody;
            // An accepted answer is a failure, and its size shows how much got through.
            try {
                const HttpResponse response = client.send(r);
                ADD_FAILURE() << "an answer of " << response.body.size() << " bytes was accepted";
            } catch (const HttpError& e) {
                EXPECT_EQ(e.kind(), c.kind);
                EXPECT_EQ(e.what(), c.message);
            }
        }
    }
}

TEST(HttpStop, AStopRequestEndsAHungExchangeAsACancellation) {
    for (const auto peerKind : {Misbehaviour::HeadersThenNothing, Misbehaviour::OneBytePerSecond}) {
        FakeServer peer(FakeServer::Scheme::Http);
        peer.on("GET", "/orders", peer.misbehaving(peerKind));
        HttpClient client;
        client.setLimits(noLimits());  // only the stop can end it
        StopSource stop;
        client.setStopToken(stop.get_token());
        // The stopper waits until the peer has seen the request, so the stop lands on an exchange
        // already under way.
        std::thread stopper([&] {
            while (peer.requestCount() == 0) {
                std::this_thread::sleep_for(milliseconds(10));
            }
            stop.request_stop();
        });
        HttpRequest r;
        r.url = peer.url("/orders");
        EXPECT_THROW(
            {
                try {
                    client.send(r);
                } catch (const Cancelled& e) {
                    EXPECT_STREQ(e.what(), "cancelled: HTTP request to 127.0.0.1");
                    throw;
                }
            },
            Cancelled);
        // Joined before the client is reused, so the thread no longer touches stop or peer.
        stopper.join();

        // Stopped for good: the next request is not even sent.
        peer.clearRequests();
        EXPECT_THROW(client.send(r), Cancelled);
        EXPECT_EQ(peer.requestCount(), 0u);
    }
}

TEST(HttpRedirect, NamesTheStatusAndTheNewAddress) {
    FakeServer peer(FakeServer::Scheme::Http);
    struct Case {
        const char* path;
        int status;
        std::string location;
        std::string message;
    };
    const std::vector<Case> cases = {
        {"/absolute", 301, "https://shop.example.org/interface/orders",
         "HTTP/1.1 301 Moved Permanently to https://shop.example.org/interface/orders"},
        {"/relative", 302, "/new/orders", "HTTP/1.1 302 Found to " + peer.url("/new/orders")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // c is an element of cases, which lives until the test ends, so the captured reference
        // stays valid while the peer answers.
        peer.on("POST", c.path, [&c](const httplib::Request&, httplib::Response& res) {
            res.set_redirect(c.location, c.status);
        });
        HttpClient client;
        HttpRequest r;
        r.method = HttpMethod::Post;
        r.url = peer.url(c.path);
        // send() hands back the 301/302 response itself; checkNoRedirect turns it into
        // HttpRedirectError, resolving a relative Location against the request URL.
        const HttpResponse response = client.send(r);
        try {
            checkNoRedirect(response);
            ADD_FAILURE() << "a redirect passed";
        } catch (const HttpRedirectError& e) {
            EXPECT_EQ(e.statusCode(), c.status);
            EXPECT_EQ(e.what(), c.message);
        }
    }
    HttpResponse ok;
    ok.statusCode = 200;
    // A status that is not a redirect passes.
    EXPECT_NO_THROW(checkNoRedirect(ok));
}

}  // namespace
}  // namespace ov::net
