/*
 * Runs a Python SMTP server as a child process in its own temporary directory and reads back the
 * mail it received. The constructor passes the script that directory, the certificate, the key and
 * the credentials. It then polls every 20 ms for ports.json, giving up after 30 s or when the
 * process ends, and reads the plain, STARTTLS and implicit-TLS ports from it. received lists the
 * .json files in the messages folder in name order and pairs each with the .eml of the same stem.
 */
#include "mail/smtp_server.h"

#include "core/datamod.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <stdexcept>
#include <thread>

namespace ov::test {

namespace fs = std::filesystem;

SmtpTestServer::SmtpTestServer(const TestCertificates& certificates) : certificates_(certificates) {
    process_ = std::make_unique<ChildProcess>(
        "/usr/bin/python3",
        std::vector<std::string>{OV_SMTP_SERVER_SCRIPT, dir_.path().string(),
                                 certificates_.certFile().string(),
                                 certificates_.keyFile().string(), user(), password()},
        dir_.path(), dir_.path() / "stdout.txt", dir_.path() / "stderr.txt");
    const fs::path portsFile = dir_.path() / "ports.json";
    // Start-up only: the server says when it listens; a server that never does ends the test.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!fs::exists(portsFile)) {
        if (!process_->running() || std::chrono::steady_clock::now() > giveUp) {
            // The error carries the server's stderr to show why it never listened.
            throw std::runtime_error("the SMTP test server did not start: " + log());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    const auto ports = nlohmann::json::parse(readFile(portsFile));
    plainPort_ = ports.at("plain").get<int>();
    startTlsPort_ = ports.at("starttls").get<int>();
    implicitTlsPort_ = ports.at("implicit").get<int>();
}

SmtpTestServer::~SmtpTestServer() {
    stop();
}

// After the first call process_ is null, so the destructor's call does nothing more.
void SmtpTestServer::stop() {
    if (process_) {
        process_->kill();
        process_.reset();
    }
}

std::string SmtpTestServer::log() const {
    return readFile(dir_.path() / "stderr.txt");
}

std::vector<ReceivedMail> SmtpTestServer::received() const {
    std::vector<fs::path> metas;
    const fs::path folder = dir_.path() / "messages";
    if (fs::exists(folder)) {
        for (const auto& e : fs::directory_iterator(folder)) {
            if (e.path().extension() == ".json") {
                metas.push_back(e.path());
            }
        }
    }
    std::sort(metas.begin(), metas.end());
    std::vector<ReceivedMail> out;
    for (const auto& meta : metas) {
        const auto j = nlohmann::json::parse(readFile(meta));
        ReceivedMail m;
        m.listener = j.at("listener").get<std::string>();
        m.login = j.at("login").get<std::string>();
        m.mailFrom = j.at("mail_from").get<std::string>();
        m.rcptTos = j.at("rcpt_tos").get<std::vector<std::string>>();
        fs::path eml = meta;
        m.data = readFile(eml.replace_extension(".eml"));
        out.push_back(std::move(m));
    }
    return out;
}

// Sets importResForm and points the data module's SMTP settings at the implicit-TLS port with
// smtpSSL 2, the server's credentials and its CA file.
void UseForAgentMail(const SmtpTestServer& server, Tdm_data& dm) {
    dm.importResForm = true;
    dm.smtpServer = server.host();
    dm.smtpPort = std::to_string(server.implicitTlsPort());
    dm.smtpSSL = 2;
    dm.smtpAccount = server.user();
    dm.smtpPwd = server.password();
    dm.caFile = server.caFile().string();
}

}  // namespace ov::test
