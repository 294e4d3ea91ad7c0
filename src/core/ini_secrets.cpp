/*
 * Maps the INI keys that hold passwords to their stored, enciphered form and back, through IniFile
 * and the password cipher. FindIniSecret and the listing helpers all walk one fixed table.
 * WriteIniSecret enciphers a value and, for marked entries, puts "enc:" in front; ReadIniSecret
 * strips the mark and deciphers. SettingsPassPhrase uses a non-empty environment value before the
 * stored SECURITY passPhrase.
 */
#include "core/ini_secrets.h"

#include <array>
#include <cstdlib>
#include <stdexcept>

#include "core/cipher.h"
#include "core/db/sql_parse.h"

namespace ov {

namespace {

// A marked value that lacks this prefix is returned by ReadIniSecret exactly as stored, without
// deciphering.
constexpr std::string_view kMark = "enc:";

constexpr std::array<IniSecret, 6> kSecrets{{
    {"POP", "pwd", false},
    {"SMTP", "pwd", false},
    {"PROXY", "proxypw", true},
    {kPassPhraseSection, kPassPhraseKey, true},
    {"KEYFIGURES", "ftpPassword", true},
    {"BENCHMARK", "password", true},
}};

}  // namespace

std::span<const IniSecret> KnownIniSecrets() {
    return kSecrets;
}

const IniSecret* FindIniSecret(std::string_view section, std::string_view key) {
    for (const IniSecret& s : kSecrets) {
        if (db::upperAscii(s.section) == db::upperAscii(section) &&
            db::upperAscii(s.key) == db::upperAscii(key)) {
            return &s;
        }
    }
    return nullptr;
}

std::string KnownIniSecretNames() {
    std::string names;
    for (const IniSecret& s : kSecrets) {
        if (!names.empty()) {
            names += ", ";
        }
        names.append(s.section).append(" ").append(s.key);
    }
    return names;
}

void WriteIniSecret(IniFile& ini, const IniSecret& secret, std::string_view plain) {
    std::string value;
    // An empty text is stored as an empty value without enciphering, so the key stays present.
    // ReadIniSecret then returns "" for a marked entry, because "" lacks the mark and never
    // reaches Decipher.
    if (!plain.empty()) {
        value = Encipher(plain, kPasswordKey);
        if (secret.marked) {
            value.insert(0, kMark);
        }
    }
    ini.writeString(secret.section, secret.key, value);
}

std::string ReadIniSecret(const IniFile& ini, const IniSecret& secret) {
    std::string value = ini.readString(secret.section, secret.key, "");
    if (secret.marked && !std::string_view(value).starts_with(kMark)) {
        return value;
    }
    try {
        return Decipher(secret.marked ? std::string_view(value).substr(kMark.size()) : value,
                        kPasswordKey);
    } catch (const std::invalid_argument&) {
        throw std::invalid_argument("the enciphered value of " + std::string(secret.section) + " " +
                                    std::string(secret.key) + " in " + ini.path().string() +
                                    " is damaged; write it again with \"ov_import set-secret\"");
    }
}

std::string SettingsPassPhrase(const IniFile& ini, std::optional<std::string_view> environment) {
    if (environment && !environment->empty()) {
        return std::string(*environment);
    }
    // The table contains the SECURITY passPhrase entry, so FindIniSecret cannot return nullptr
    // here.
    return ReadIniSecret(ini, *FindIniSecret(kPassPhraseSection, kPassPhraseKey));
}

std::string SettingsPassPhrase(const IniFile& ini) {
    // The agent never changes its environment, so reading it from any thread is safe.
    const char* value = std::getenv(kPassPhraseVariable);  // NOLINT(concurrency-mt-unsafe)
    return SettingsPassPhrase(
        ini, value != nullptr ? std::optional<std::string_view>(value) : std::nullopt);
}

}  // namespace ov
