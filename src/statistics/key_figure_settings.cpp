#include "statistics/key_figure_settings.h"

#include <stdexcept>

#include "core/datamod.h"
#include "core/ini_secrets.h"

namespace ov {

namespace {

constexpr const char* kSection = "KEYFIGURES";

}  // namespace

KeyFigureSettings ReadKeyFigureSettings(Tdm_data& dm) {
    const IniFile& ini = *dm.defaultIni;
    KeyFigureSettings s;
    s.ftpHost = ini.readString(kSection, "ftpHost", "");
    s.ftpUser = ini.readString(kSection, "ftpUser", "");
    s.caFile = dm.caFile;
    s.stopToken = dm.stopToken();

    s.ftpPort = ini.readInteger(kSection, "ftpPort", 21);
    if (s.ftpPort < 1 || s.ftpPort > 65535) {
        throw KeyFigureSettingsError("[KEYFIGURES] ftpPort in ov_import.ini is " +
                                     ini.readString(kSection, "ftpPort", "") +
                                     ", not a port from 1 to 65535");
    }
    // An unknown mode is refused rather than read as "none": it would send the password in
    // clear to a server the school meant to reach over TLS.
    switch (ini.readInteger(kSection, "ftpTLS", 0)) {
        case 0:
            s.ftpTLS = FtpTls::None;
            break;
        case 1:
            s.ftpTLS = FtpTls::Explicit;
            break;
        case 2:
            s.ftpTLS = FtpTls::Implicit;
            break;
        default:
            throw KeyFigureSettingsError("[KEYFIGURES] ftpTLS in ov_import.ini is " +
                                         ini.readString(kSection, "ftpTLS", "") +
                                         ", not 0 (none), 1 (explicit TLS) or 2 (implicit TLS)");
    }

    try {
        // Written by "ov_import set-secret", marked like every newer secret of the INI.
        s.ftpPassword = ReadIniSecret(ini, *FindIniSecret(kSection, "ftpPassword"));
    } catch (const std::invalid_argument&) {
        throw KeyFigureSettingsError(
            "the enciphered value of [KEYFIGURES] ftpPassword in ov_import.ini is damaged; "
            "write it again with \"ov_import set-secret\"");
    }
    dm.RememberSecret("KEYFIGURES ftpPassword", s.ftpPassword);
    return s;
}

}  // namespace ov
