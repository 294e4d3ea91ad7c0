/*
 * Sets up libcurl's global state once per process, attaches easy handles to multi handles, and
 * sorts libcurl error codes into TLS failures.
 */
#include "core/net/curl_handles.h"

namespace ov::net::detail {

void ensureCurlGlobalInit() {
    struct Global {
        Global() {
            if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
                throw std::runtime_error("libcurl could not be initialised");
            }
        }
        Global(const Global&) = delete;
        Global& operator=(const Global&) = delete;
        ~Global() { curl_global_cleanup(); }
    };
    // A function-local static is initialised once even with concurrent callers; if its constructor
    // throws, the next call tries again. Its destructor releases libcurl at exit.
    static const Global global;
}

MultiAttachment::MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    const CURLMcode rc = curl_multi_add_handle(multi, easy);
    // Throwing here means no object exists, so the destructor never removes a handle that was
    // never added.
    if (rc != CURLM_OK) {
        throw std::runtime_error(std::string("libcurl: ") + curl_multi_strerror(rc));
    }
}

// CURLE_PEER_FAILED_VERIFICATION and CURLE_SSL_CACERT_BADFILE are left out on purpose;
// HttpClient::Impl::error words those two itself.
bool isTlsFailure(CURLcode code) {
    switch (code) {
        case CURLE_SSL_CONNECT_ERROR:
        case CURLE_SSL_CERTPROBLEM:
        case CURLE_SSL_CIPHER:
        case CURLE_SSL_ENGINE_NOTFOUND:
        case CURLE_SSL_ENGINE_SETFAILED:
        case CURLE_SSL_ENGINE_INITFAILED:
        case CURLE_SSL_SHUTDOWN_FAILED:
        case CURLE_SSL_CRL_BADFILE:
        case CURLE_SSL_ISSUER_ERROR:
        case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        case CURLE_SSL_INVALIDCERTSTATUS:
        case CURLE_SSL_CLIENTCERT:
            return true;
        default:
            return false;
    }
}

}  // namespace ov::net::detail
