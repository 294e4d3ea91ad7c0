#pragma once

// In-process HTTP(S) peers for tests: a server on 127.0.0.1 with an ephemeral port that answers
// with handlers the test registers and records every request it receives. HTTPS uses a test CA
// made at run time, so a client trusts it only when given caFile().
//
//     ov::test::FakeServer shop;
//     shop.on("POST", "/orders", [](const httplib::Request& req, httplib::Response& res) {
//         res.set_content(R"({"orders":[]})", "application/json");
//     });
//     client = ov::net::HttpClient({.caFile = shop.caFile()});
//     ... send to shop.url("/orders") ...
//     EXPECT_EQ(shop.lastRequest().header("Authorization"), "Basic ...");

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace ov::test {

// A CA and a server certificate for 127.0.0.1 and localhost signed by it (EC P-256, valid for
// a week), written as PEM files into a temporary folder that goes with the object.
class TestCertificates {
public:
    TestCertificates();
    TestCertificates(const TestCertificates&) = delete;
    TestCertificates& operator=(const TestCertificates&) = delete;
    ~TestCertificates();

    const std::filesystem::path& caFile() const { return caFile_; }
    const std::filesystem::path& certFile() const { return certFile_; }
    const std::filesystem::path& keyFile() const { return keyFile_; }

    // The set every FakeServer uses unless given another; made once per process.
    static const TestCertificates& shared();

private:
    std::filesystem::path dir_;
    std::filesystem::path caFile_;
    std::filesystem::path certFile_;
    std::filesystem::path keyFile_;
};

// What the server received, copied before the handler ran.
struct RecordedRequest {
    std::string method;
    std::string target;   // as sent: path and query, or the absolute URI of a proxy request
    std::string path;     // decoded, without the query
    std::string version;  // "HTTP/1.1"
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::multimap<std::string, std::string> params;  // query (and form) parameters
    std::vector<httplib::MultipartFormData> parts;   // of a multipart/form-data body

    // The first header of that name (case-insensitive), "" when there is none.
    std::string header(std::string_view name) const;
    bool hasHeader(std::string_view name) const;
    // The first multipart part of that name; throws when there is none.
    const httplib::MultipartFormData& part(std::string_view name) const;
};

class FakeServer {
public:
    enum class Scheme { Https, Http };
    using Handler = std::function<void(const httplib::Request&, httplib::Response&)>;

    explicit FakeServer(Scheme scheme = Scheme::Https,
                        const TestCertificates& certificates = TestCertificates::shared());
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;
    ~FakeServer();

    // Answers `method` on exactly `path` (no query); "*" as path takes every path of that
    // method that has no route of its own, such as the absolute URIs a proxy receives.
    // Requests without a route get 404. Routes may be added while the server runs.
    FakeServer& on(const std::string& method, const std::string& path, Handler handler);
    // A fixed answer.
    FakeServer& reply(const std::string& method, const std::string& path, int status,
                      std::string body, std::string contentType = "text/plain");

    std::string host() const { return "127.0.0.1"; }
    int port() const { return port_; }
    // "https://127.0.0.1:PORT" + path (http for a plain server).
    std::string url(std::string_view path = "/") const;
    const std::filesystem::path& caFile() const { return certificates_.caFile(); }

    std::vector<RecordedRequest> requests() const;
    std::size_t requestCount() const;
    // Throws when nothing was received yet.
    RecordedRequest lastRequest() const;
    void clearRequests();

    // For a handler that plays a silent peer: returns after `longest`, or at once when the
    // server is being stopped, so a test never waits for a stalled handler.
    void stall(std::chrono::milliseconds longest) const;

    // Peers that misbehave while answering, for the limits of a client. Each gives up when
    // the client goes away or the server is being stopped.
    enum class Misbehaviour {
        OneBytePerSecond,    // a 200 of 1000 declared bytes, trickling
        HeadersThenNothing,  // a 200 head declaring 100 bytes, then silence
        HugeDeclared,        // a 200 declaring 600 MB, sent as fast as the client takes it
        EndlessChunked,      // a chunked 200 that never ends
    };
    Handler misbehaving(Misbehaviour what);

private:
    void dispatch(const httplib::Request& req, httplib::Response& res);

    const TestCertificates& certificates_;
    Scheme scheme_;
    std::unique_ptr<httplib::Server> server_;
    int port_ = 0;
    std::thread thread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable stopping_;
    bool stopped_ = false;
    std::map<std::pair<std::string, std::string>, Handler> routes_;
    std::vector<RecordedRequest> requests_;
};

// A port on 127.0.0.1 that nothing listens on (bound once, then released).
int closedLocalPort();

}  // namespace ov::test
