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
    static const Global global;
}

MultiAttachment::MultiAttachment(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    const CURLMcode rc = curl_multi_add_handle(multi, easy);
    if (rc != CURLM_OK) {
        throw std::runtime_error(std::string("libcurl: ") + curl_multi_strerror(rc));
    }
}

}  // namespace ov::net::detail
