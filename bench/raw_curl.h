#pragma once

// The hand-written side's libcurl pieces: an owned easy handle and a body collected into a
// string.

#include <curl/curl.h>

#include <cstddef>
#include <memory>
#include <string>

namespace ov::bench {

struct CurlEasyFree {
    void operator()(CURL* c) const noexcept { curl_easy_cleanup(c); }
};
using RawCurl = std::unique_ptr<CURL, CurlEasyFree>;

// CURLOPT_WRITEFUNCTION with a std::string* as CURLOPT_WRITEDATA.
inline std::size_t appendBody(char* data, std::size_t size, std::size_t n, void* out) {
    static_cast<std::string*>(out)->append(data, size * n);
    return size * n;
}

}  // namespace ov::bench
