#pragma once

// Owning wrappers of libcurl handles, for the clients in this folder. Internal: include only
// from .cpp files.

#include <curl/curl.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace ov::net::detail {

// libcurl's process-wide state, set up on first use and released at exit.
void ensureCurlGlobalInit();

// A failure of the TLS handshake or session other than an untrusted certificate or an
// unusable CA file (which callers report with their own words).
bool isTlsFailure(CURLcode code);

struct CurlEasyDeleter {
    void operator()(CURL* h) const noexcept { curl_easy_cleanup(h); }
};
struct CurlMultiDeleter {
    void operator()(CURLM* h) const noexcept { curl_multi_cleanup(h); }
};
struct CurlShareDeleter {
    void operator()(CURLSH* h) const noexcept { curl_share_cleanup(h); }
};
struct CurlMimeDeleter {
    void operator()(curl_mime* h) const noexcept { curl_mime_free(h); }
};
struct CurlUrlDeleter {
    void operator()(CURLU* h) const noexcept { curl_url_cleanup(h); }
};
struct CurlStringDeleter {
    void operator()(char* s) const noexcept { curl_free(s); }
};

using CurlEasy = std::unique_ptr<CURL, CurlEasyDeleter>;
using CurlMulti = std::unique_ptr<CURLM, CurlMultiDeleter>;
using CurlShare = std::unique_ptr<CURLSH, CurlShareDeleter>;
using CurlMime = std::unique_ptr<curl_mime, CurlMimeDeleter>;
using CurlUrl = std::unique_ptr<CURLU, CurlUrlDeleter>;
using CurlString = std::unique_ptr<char, CurlStringDeleter>;

// A header list; libcurl copies nothing, so it must outlive the transfer that uses it.
class CurlSlist {
public:
    CurlSlist() = default;
    CurlSlist(const CurlSlist&) = delete;
    CurlSlist& operator=(const CurlSlist&) = delete;
    ~CurlSlist() { curl_slist_free_all(head_); }

    void append(const std::string& line) {
        curl_slist* grown = curl_slist_append(head_, line.c_str());
        if (grown == nullptr) {
            throw std::bad_alloc();
        }
        head_ = grown;
    }
    curl_slist* get() const noexcept { return head_; }

private:
    curl_slist* head_ = nullptr;
};

// An easy handle inside a multi handle for the duration of one transfer.
class MultiAttachment {
public:
    MultiAttachment(CURLM* multi, CURL* easy);
    MultiAttachment(const MultiAttachment&) = delete;
    MultiAttachment& operator=(const MultiAttachment&) = delete;
    ~MultiAttachment() { curl_multi_remove_handle(multi_, easy_); }

private:
    CURLM* multi_;
    CURL* easy_;
};

// curl_easy_setopt that fails loudly: an option libcurl refuses is a programming error or a
// libcurl built without a feature we rely on.
template <class T>
void setOption(CURL* easy, CURLoption option, T value) {
    const CURLcode rc = curl_easy_setopt(easy, option, value);
    if (rc != CURLE_OK) {
        throw std::logic_error(std::string("libcurl refused an option: ") + curl_easy_strerror(rc));
    }
}

}  // namespace ov::net::detail
