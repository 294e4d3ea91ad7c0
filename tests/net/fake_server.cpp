/*
 * Builds the test certificate chain with OpenSSL and runs the in-process HTTP(S) fake server on
 * cpp-httplib. TestCertificates generates a P-256 CA and a server certificate signed by it, then
 * writes both as PEM into a mkdtemp folder; FakeServer loads the server pair when it speaks HTTPS.
 * Every request, whatever its method, passes through dispatch, which records it and picks a
 * handler under mutex_, then runs the handler outside the lock. The destructor sets stopped_ and
 * wakes stopping_ before it stops the listener, so handlers waiting in stall or in a misbehaving
 * provider return and the server thread can be joined. closedLocalPort finds a loopback port with
 * no listener.
 */
#include "net/fake_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>

namespace ov::test {
namespace {

// Deleters for the unique_ptr aliases below, so each OpenSSL object and FILE is freed on every
// path, including when check throws halfway through building a certificate.
struct PKeyFree {
    void operator()(EVP_PKEY* k) const noexcept { EVP_PKEY_free(k); }
};
struct X509Free {
    void operator()(X509* c) const noexcept { X509_free(c); }
};
struct ExtensionFree {
    void operator()(X509_EXTENSION* e) const noexcept { X509_EXTENSION_free(e); }
};
struct FileClose {
    void operator()(std::FILE* f) const noexcept { std::fclose(f); }
};
using PKey = std::unique_ptr<EVP_PKEY, PKeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;
using Extension = std::unique_ptr<X509_EXTENSION, ExtensionFree>;
using File = std::unique_ptr<std::FILE, FileClose>;

// Turns an OpenSSL failure into an exception that names the step; the certificate helpers rely on
// it instead of returning error codes.
void check(bool ok, const char* what) {
    if (!ok) {
        throw std::runtime_error(std::string("test certificates: ") + what + " failed");
    }
}

PKey newKey() {
    // EVP_EC_gen gives null on failure, which check turns into an exception.
    PKey key(EVP_EC_gen("P-256"));
    check(key != nullptr, "key generation");
    return key;
}

void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    // Passing issuer and subject lets the "hash" and "keyid:always" values compute key identifiers
    // from the right certificates; for a self-signed CA both are the same certificate.
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    const Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
    check(ext != nullptr, value);
    check(X509_add_ext(cert, ext.get(), -1) == 1, "adding an extension");
}

// A CA certificate when issuer is null (self-signed), else a server certificate for the
// loopback names signed by the issuer.
Cert newCertificate(EVP_PKEY* key, const char* commonName, X509* issuer, EVP_PKEY* issuerKey,
                    long serial) {
    Cert cert(X509_new());
    check(cert != nullptr, "X509_new");
    // The value 2 means X.509 v3, the version that carries extensions.
    check(X509_set_version(cert.get(), 2) == 1, "version");
    check(ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), serial) == 1, "serial");
    // notBefore lies an hour before now and notAfter 604800 seconds (7 × 24 × 3600) after now.
    check(X509_gmtime_adj(X509_getm_notBefore(cert.get()), -3600) != nullptr, "not before");
    check(X509_gmtime_adj(X509_getm_notAfter(cert.get()), 7L * 24 * 3600) != nullptr, "not after");
    check(X509_set_pubkey(cert.get(), key) == 1, "public key");
    X509_NAME* name = X509_get_subject_name(cert.get());
    check(X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>("OV Import tests"), -1,
                                     -1, 0) == 1,
          "organisation");
    check(X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                                     reinterpret_cast<const unsigned char*>(commonName), -1, -1,
                                     0) == 1,
          "common name");
    // With no issuer the certificate is its own signer: its own subject becomes the issuer name,
    // and its own key signs it below.
    X509* signer = issuer != nullptr ? issuer : cert.get();
    check(X509_set_issuer_name(cert.get(), X509_get_subject_name(signer)) == 1, "issuer");
    addExtension(cert.get(), signer, NID_subject_key_identifier, "hash");
    if (issuer == nullptr) {
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
    } else {
        addExtension(cert.get(), signer, NID_authority_key_identifier, "keyid:always");
        addExtension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        addExtension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        addExtension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        addExtension(cert.get(), signer, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
    }
    // A null issuerKey means self-signed, so the subject's own key signs.
    check(X509_sign(cert.get(), issuerKey != nullptr ? issuerKey : key, EVP_sha256()) > 0,
          "signing");
    return cert;
}

// Mode "w" truncates an existing file; a failed open or write throws, and the FILE closes when f
// goes out of scope.
void writeCertificate(const std::filesystem::path& file, X509* cert) {
    const File f(std::fopen(file.c_str(), "w"));
    check(f != nullptr && PEM_write_X509(f.get(), cert) == 1, "writing a certificate");
}

void writeKey(const std::filesystem::path& file, EVP_PKEY* key) {
    const File f(std::fopen(file.c_str(), "w"));
    // No cipher and no passphrase, so the key is written unencrypted and the server loads it
    // without a prompt.
    check(f != nullptr &&
              PEM_write_PrivateKey(f.get(), key, nullptr, nullptr, 0, nullptr, nullptr) == 1,
          "writing a key");
}

// Case-insensitive byte comparison; the cast to unsigned char keeps tolower defined for bytes
// above 127. Differing sizes fail at once, so "Host" against "Hosts" is false without a scan.
bool iequals(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Copies the request into a plain value: headers in the order httplib iterates them, duplicates as
// separate pairs; multipart parts lose their map key and keep only the MultipartFormData, whose
// name field part() searches.
RecordedRequest record(const httplib::Request& req) {
    RecordedRequest r;
    r.method = req.method;
    r.target = req.target;
    r.path = req.path;
    r.version = req.version;
    for (const auto& [name, value] : req.headers) {
        r.headers.emplace_back(name, value);
    }
    r.body = req.body;
    r.params = req.params;
    for (const auto& [name, part] : req.files) {
        r.parts.push_back(part);
    }
    return r;
}

}  // namespace

TestCertificates::TestCertificates() {
    // mkdtemp replaces the trailing XXXXXX in place, hence the mutable string; on success the
    // folder exists under that unique name, which becomes dir_.
    std::string pattern = (std::filesystem::temp_directory_path() / "ov_test_ca_XXXXXX").string();
    check(::mkdtemp(pattern.data()) != nullptr, "creating the folder");
    dir_ = pattern;
    caFile_ = dir_ / "ca.pem";
    certFile_ = dir_ / "server.pem";
    keyFile_ = dir_ / "server.key";

    // The CA gets serial 1 and the server certificate serial 2, distinct under the same issuer;
    // files are written only after both certificates exist.
    const PKey caKey = newKey();
    const Cert ca = newCertificate(caKey.get(), "OV Import test CA", nullptr, nullptr, 1);
    const PKey serverKey = newKey();
    const Cert server = newCertificate(serverKey.get(), "127.0.0.1", ca.get(), caKey.get(), 2);
    writeCertificate(caFile_, ca.get());
    writeCertificate(certFile_, server.get());
    writeKey(keyFile_, serverKey.get());
}

TestCertificates::~TestCertificates() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

const TestCertificates& TestCertificates::shared() {
    // Function-local static: built on the first call, with initialisation that C++ makes
    // thread-safe, and destroyed at process exit, so the folder outlives every server that uses
    // it.
    static const TestCertificates certificates;
    return certificates;
}

// Linear scan, first match wins; "" also comes back for a header present with an empty value,
// which hasHeader tells apart.
std::string RecordedRequest::header(std::string_view name) const {
    for (const auto& [n, v] : headers) {
        if (iequals(n, name)) {
            return v;
        }
    }
    return {};
}

bool RecordedRequest::hasHeader(std::string_view name) const {
    return std::any_of(headers.begin(), headers.end(),
                       [name](const auto& h) { return iequals(h.first, name); });
}

const httplib::MultipartFormData& RecordedRequest::part(std::string_view name) const {
    for (const auto& p : parts) {
        // Part names compare case-sensitively, unlike header names.
        if (p.name == name) {
            return p;
        }
    }
    throw std::out_of_range("no multipart part named " + std::string(name));
}

FakeServer::FakeServer(Scheme scheme, const TestCertificates& certificates)
    : certificates_(certificates), scheme_(scheme) {
    // A client that gives up (a time-out test) leaves the server writing into a closed
    // socket; OpenSSL's plain write would then kill the whole test process.
    std::signal(SIGPIPE, SIG_IGN);

    // The HTTPS server loads the PEM certificate and key by path; a failed load shows up through
    // is_valid below.
    if (scheme == Scheme::Https) {
        server_ = std::make_unique<httplib::SSLServer>(certificates.certFile().c_str(),
                                                       certificates.keyFile().c_str());
    } else {
        server_ = std::make_unique<httplib::Server>();
    }
    if (!server_->is_valid()) {
        throw std::runtime_error("fake server: invalid set-up");
    }
    // Short keep-alive: stopping waits for idle connections to time out.
    server_->set_keep_alive_timeout(1);
    // A single handler for every method under the pattern ".*" leaves all routing to dispatch and
    // routes_, which on() may change while the server runs.
    const auto handler = [this](const httplib::Request& req, httplib::Response& res) {
        dispatch(req, res);
    };
    server_->Get(".*", handler);
    server_->Post(".*", handler);
    server_->Put(".*", handler);
    server_->Patch(".*", handler);
    server_->Delete(".*", handler);
    server_->Options(".*", handler);
    // CONNECT never reaches the routes above: answer it here, so a fake proxy can see it.
    server_->set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
        if (req.method != "CONNECT") {
            // Unhandled hands every other method on to the normal routes registered above.
            return httplib::Server::HandlerResponse::Unhandled;
        }
        dispatch(req, res);
        return httplib::Server::HandlerResponse::Handled;
    });

    // Binding in the constructor makes port_ known before it returns; listening then runs on
    // thread_.
    port_ = server_->bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
        throw std::runtime_error("fake server: no port on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_->listen_after_bind(); });
    // stop() is a no-op until the accept loop runs; wait for it so the destructor can stop.
    for (int i = 0; i < 5000 && !server_->is_running(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

FakeServer::~FakeServer() {
    {
        // stopped_ is set and waiters woken before server_->stop(), so handlers in stall or in a
        // misbehaving provider return and join does not wait for them.
        const std::lock_guard lock(mutex_);
        stopped_ = true;
    }
    stopping_.notify_all();
    server_->stop();
    if (thread_.joinable()) {
        thread_.join();
    }
}

FakeServer& FakeServer::on(const std::string& method, const std::string& path, Handler handler) {
    const std::lock_guard lock(mutex_);
    // A second route with the same method and path replaces the first; returning *this allows
    // chained calls.
    routes_[{method, path}] = std::move(handler);
    return *this;
}

FakeServer& FakeServer::reply(const std::string& method, const std::string& path, int status,
                              std::string body, std::string contentType) {
    // body and contentType move into the lambda, so every matching request gets the same answer.
    return on(method, path,
              [status, body = std::move(body), contentType = std::move(contentType)](
                  const httplib::Request&, httplib::Response& res) {
                  res.status = status;
                  res.set_content(body, contentType.c_str());
              });
}

std::string FakeServer::url(std::string_view path) const {
    return std::string(scheme_ == Scheme::Https ? "https" : "http") + "://" + host() + ":" +
           std::to_string(port_) + std::string(path);
}

std::vector<RecordedRequest> FakeServer::requests() const {
    const std::lock_guard lock(mutex_);
    // Returns a copy taken under the lock, so the caller can inspect it while the server thread
    // keeps appending.
    return requests_;
}

std::size_t FakeServer::requestCount() const {
    const std::lock_guard lock(mutex_);
    return requests_.size();
}

RecordedRequest FakeServer::lastRequest() const {
    const std::lock_guard lock(mutex_);
    if (requests_.empty()) {
        throw std::logic_error("the fake server has received no request");
    }
    // A copy rather than a reference, since requests_ may reallocate when the next request
    // arrives.
    return requests_.back();
}

void FakeServer::clearRequests() {
    const std::lock_guard lock(mutex_);
    requests_.clear();
}

void FakeServer::stall(std::chrono::milliseconds longest) const {
    std::unique_lock lock(mutex_);
    // The predicate makes the wait end early when stopped_ is already true or becomes true during
    // it.
    stopping_.wait_for(lock, longest, [this] { return stopped_; });
}

FakeServer::Handler FakeServer::misbehaving(Misbehaviour what) {
    static constexpr std::size_t kChunk = 64 * 1024;
    // Reads stopped_ under the lock; providers check it on each call so they end once the
    // destructor has begun.
    const auto stopping = [this] {
        const std::lock_guard lock(mutex_);
        return stopped_;
    };
    switch (what) {
        case Misbehaviour::OneBytePerSecond:
            // Each call writes one byte and then waits a second, so the 1000 declared bytes take
            // about 1000 seconds unless the client goes away (write fails) or the server stops.
            return [this, stopping](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(
                    1000, "text/plain",
                    [this, stopping](std::size_t, std::size_t, httplib::DataSink& sink) {
                        if (!sink.write("x", 1)) {
                            return false;
                        }
                        stall(std::chrono::seconds(1));
                        return !stopping();
                    });
            };
        case Misbehaviour::HeadersThenNothing:
            return [this](const httplib::Request&, httplib::Response& res) {
                // The provider never writes; returning false after the stall ends the response
                // with only its head sent.
                res.set_content_provider(100, "text/plain",
                                         [this](std::size_t, std::size_t, httplib::DataSink&) {
                                             stall(std::chrono::minutes(5));
                                             return false;
                                         });
            };
        case Misbehaviour::HugeDeclared:
            // 600 << 20 is 629145600 bytes; each call writes min(length, 64 KiB) of '[', as fast
            // as the socket accepts them.
            return [stopping](const httplib::Request&, httplib::Response& res) {
                res.set_content_provider(
                    std::size_t{600} << 20, "application/json",
                    [stopping](std::size_t, std::size_t length, httplib::DataSink& sink) {
                        const std::string block(std::min(length, kChunk), '[');
                        return !stopping() && sink.write(block.data(), block.size());
                    });
            };
        case Misbehaviour::EndlessChunked:
            return [stopping](const httplib::Request&, httplib::Response& res) {
                // No length is declared; every call sends another 64 KiB chunk, ending only on a
                // failed write or a stop.
                res.set_chunked_content_provider(
                    "application/json", [stopping](std::size_t, httplib::DataSink& sink) {
                        const std::string block(kChunk, '[');
                        return !stopping() && sink.write(block.data(), block.size());
                    });
            };
    }
    // Reached only for a value outside the listed enumerators.
    throw std::invalid_argument("unknown misbehaviour");
}

void FakeServer::dispatch(const httplib::Request& req, httplib::Response& res) {
    Handler handler;
    {
        const std::lock_guard lock(mutex_);
        // Recording before the lookup means requests that get the 404 are recorded too. The
        // handler is copied under the lock and run after it is released, so a handler that stalls
        // or calls requests() or on() neither blocks other requests nor deadlocks.
        requests_.push_back(record(req));
        // Exact method and decoded path first, then that method's "*" route: "GET /a" with routes
        // {GET,/a} and {GET,*} uses the first.
        auto route = routes_.find({req.method, req.path});
        if (route == routes_.end()) {
            route = routes_.find({req.method, "*"});
        }
        if (route != routes_.end()) {
            handler = route->second;
        }
    }
    if (handler) {
        handler(req, res);
    } else {
        res.status = 404;
        res.set_content("no route for " + req.method + " " + req.path, "text/plain");
    }
}

// Binding port 0 makes the kernel choose a free port and getsockname reads which one; the socket
// never listens and is closed before returning.
int closedLocalPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) {
        throw std::runtime_error("closedLocalPort: no socket");
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    socklen_t len = sizeof addr;
    const bool ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
                    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0;
    ::close(fd);
    if (!ok) {
        throw std::runtime_error("closedLocalPort: no port");
    }
    // sin_port is in network byte order.
    return ntohs(addr.sin_port);
}

}  // namespace ov::test
