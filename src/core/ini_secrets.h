#pragma once

// The secrets of the INI file: which keys hold one, how each is written enciphered, and the
// pass phrase of the school's enciphered settings.

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/ini_file.h"

namespace ov {

struct IniSecret {
    std::string_view section;
    std::string_view key;
    // Written as "enc:" + the enciphered value; a value without the mark is read as it stands
    // (typed by hand). The older keys have no mark: their values are always enciphered.
    bool marked = false;
};

// POP pwd, SMTP pwd, PROXY proxypw, SECURITY passPhrase, KEYFIGURES ftpPassword, BENCHMARK
// password.
std::span<const IniSecret> KnownIniSecrets();
// The entry of (section, key), names compared without regard to ASCII case as the INI file
// does; nullptr for a key that holds no secret.
const IniSecret* FindIniSecret(std::string_view section, std::string_view key);
// "SECTION key, SECTION key, ..." for messages.
std::string KnownIniSecretNames();

// Writes `plain` enciphered (the password cipher of cipher.h) under its one key, with the
// locked one-key write of IniFile; an empty text clears the key. std::invalid_argument for
// text that is not UTF-8 (without quoting it).
void WriteIniSecret(IniFile& ini, const IniSecret& secret, std::string_view plain);
// The deciphered value; "" when the key is missing. std::invalid_argument naming the key (not
// the value) when the stored value does not decipher.
std::string ReadIniSecret(const IniFile& ini, const IniSecret& secret);

inline constexpr std::string_view kPassPhraseSection = "SECURITY";
inline constexpr std::string_view kPassPhraseKey = "passPhrase";
inline constexpr const char* kPassPhraseVariable = "OV_IMPORT_PASSPHRASE";

// The pass phrase of the school's enciphered settings: `environment` (the variable
// OV_IMPORT_PASSPHRASE, for services that keep secrets in a credential store) when it is set
// and not empty, else INI SECURITY passPhrase; "" when neither is set.
std::string SettingsPassPhrase(const IniFile& ini, std::optional<std::string_view> environment);
// The same with the process's environment.
std::string SettingsPassPhrase(const IniFile& ini);

}  // namespace ov
