#pragma once

// One file onto an FTP server (libcurl): IPv4, passive mode, ASCII transfer, into a folder
// that is created when the server says it is missing; a file of the same name is replaced.
// TLS as the settings say, with the certificate and host name always verified.

#include <stdexcept>
#include <string>
#include <string_view>

#include "statistics/key_figure_settings.h"

namespace ov {

// The message names the server and quotes its last reply where there is one; it never holds
// the password.
class FtpError : public std::runtime_error {
public:
    enum class Kind {
        Config,   // no host, or one that cannot be part of a URL
        Connect,  // name unknown, refused, unreachable, or no answer within the connect time
        Tls,      // handshake, certificate, or TLS refused by the server
        Login,    // user name or password refused
        Folder,   // the folder could neither be entered nor created
        Upload,   // the server refused or broke off the upload
        Timeout,  // no answer or no progress within the response time
        Other,
    };
    FtpError(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}
    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

// Uploads `content` as `folder`/`remoteName` ("/keyfigures", "4711_202611.sql"). `folder` is
// absolute and `remoteName` a plain file name: both are checked, so no path of the server's
// other than the folder can be written.
void FtpUpload(const KeyFigureSettings& settings, std::string_view folder,
               std::string_view remoteName, std::string_view content);

}  // namespace ov
