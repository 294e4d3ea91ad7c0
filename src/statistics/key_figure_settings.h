#pragma once

// Where the monthly key figures go: the collection server's FTP account, kept in the INI file
// (section "KEYFIGURES") because it belongs to the installation, not to the school's data.
// Read afresh at each export, so an edit counts from the next cycle on.

#include <chrono>
#include <filesystem>
#include <string>

#include "core/stop.h"

namespace ov {

class Tdm_data;

enum class FtpTls {
    None,      // 0: plain FTP, password included
    Explicit,  // 1: AUTH TLS required before the login, data connections protected
    Implicit,  // 2: TLS from the first byte
};

struct KeyFigureSettings {
    std::string ftpHost;      // "ftpHost"; empty: no collection server configured
    int ftpPort = 21;         // "ftpPort"
    std::string ftpUser;      // "ftpUser"
    std::string ftpPassword;  // "ftpPassword", deciphered
    FtpTls ftpTLS = FtpTls::None;
    std::filesystem::path caFile;  // PEM of private CAs (INI TLS "caFile"); empty: the system's
    // A server that accepts no connection, or leaves a command unanswered or a transfer
    // stalled this long, ends the upload; the date of the export is then not advanced.
    std::chrono::milliseconds connectTimeout{30'000};
    std::chrono::milliseconds responseTimeout{60'000};
    StopToken stopToken;
};

// A setting that cannot be used; the message names the INI key, never the password.
class KeyFigureSettingsError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Reads [KEYFIGURES] of the data module's INI file, with the TLS CA file and the stop token of
// the data module. The password is remembered by the data module, so logs and messages mask
// it. Throws KeyFigureSettingsError for a port or TLS mode out of range or a damaged
// enciphered password; an empty host is not an error here.
KeyFigureSettings ReadKeyFigureSettings(Tdm_data& dm);

}  // namespace ov
