#pragma once

#include <array>
#include <chrono>
#include <functional>
#include <string>

#include "core/datamod.h"

namespace ov {

// Whether the internet answers: three probe URLs in turn (INI INTERNET "probeUrl1" to
// "probeUrl3"), two seconds apart. There is no dial-up or system connection state here, so
// the probe alone decides.
class InternetCheck {
public:
    using Sleep = std::function<void(std::chrono::milliseconds)>;
    explicit InternetCheck(Tdm_data& dm, Sleep sleep = {});

    std::array<std::string, 3> probeUrls() const;
    // GET of `url`; any completed answer below 400 counts. Writes the status-log lines.
    bool ConnectHTTP(const std::string& url, net::HttpClient& http);
    bool ProbeInternet();
    bool IsInternetAvailable() noexcept;

private:
    Tdm_data& dm_;
    Sleep sleep_;
};

}  // namespace ov
