/*
 * Reads and writes enciphered setting values. A key is derived from the pass phrase and the salt
 * with KDFxWhirlpool0. Aes256 holds one encrypting and one decrypting context for that key, and
 * Chain carries a 16-byte register through whole blocks in CBC and a CFB-8 tail; after the last
 * byte, the register enciphered once more is the check value. DecryptSetting runs this backwards
 * from lenient Base64 and compares check values before turning UTF-16LE into UTF-8, while
 * EncryptSetting joins salt, cipher text and check and Base64-encodes them. Key and plain bytes
 * are wiped with OPENSSL_cleanse once they are no longer needed.
 */
#include "core/setting_cipher.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "core/net/masking.h"
#include "core/text_functions.h"
#include "core/whirlpool0.h"

namespace ov {

namespace {

// This is the AES block size. Salt and check take one block each, which is why DecryptSetting can
// use 2 * kBlock for the two of them.
constexpr std::size_t kBlock = 16;
constexpr std::size_t kKeySize = 32;
// Chain enciphers 16 of these bytes to get the starting register.
constexpr std::uint8_t kFiller = 0xFF;

using Bytes = std::vector<std::uint8_t>;
using Block = std::array<std::uint8_t, kBlock>;

void appendBE32(Bytes& out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8) {
        out.push_back(static_cast<std::uint8_t>(value >> shift));
    }
}

// Lengths and the counter are written as four bytes, so anything beyond 32 bits is refused rather
// than cut down to its low bits.
std::uint32_t checkedBE32(std::size_t value) {
    if (value > 0xFFFFFFFFu) {
        throw SettingCipherError("a key derivation input is too long");
    }
    return static_cast<std::uint32_t>(value);
}

// UTF-8 to UTF-16LE bytes; std::invalid_argument for invalid UTF-8 (without quoting it).
Bytes toUtf16Le(std::string_view utf8, const char* what) {
    Bytes out;
    out.reserve(utf8.size() * 2);
    const auto unit = [&out](char32_t u) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFFu));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    };
    for (std::size_t pos = 0; pos < utf8.size();) {
        const Utf8Char c = DecodeUtf8(utf8, pos);
        if (!c.valid) {
            throw std::invalid_argument(std::string(what) + " is not valid UTF-8");
        }
        if (c.codePoint >= 0x10000) {
            const char32_t offset = c.codePoint - 0x10000;
            unit(0xD800 + (offset >> 10));
            unit(0xDC00 + (offset & 0x3FF));
        } else {
            unit(c.codePoint);
        }
        pos += c.length;
    }
    return out;
}

std::string fromUtf16Le(const Bytes& bytes) {
    std::string out;
    out.reserve(bytes.size());
    // An odd last byte makes no unit and is ignored.
    const std::size_t units = bytes.size() / 2;
    const auto at = [&bytes](std::size_t i) -> char32_t {
        return static_cast<char32_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
    };
    for (std::size_t i = 0; i < units; ++i) {
        const char32_t u = at(i);
        // A high surrogate followed by a low one forms one code point; any other surrogate,
        // whether lone or out of order, is refused.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && at(i + 1) >= 0xDC00 &&
            at(i + 1) <= 0xDFFF) {
            AppendUtf8(out, 0x10000 + ((u - 0xD800) << 10) + (at(i + 1) - 0xDC00));
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            throw SettingCipherError("the value does not decipher to valid text");
        } else {
            AppendUtf8(out, u);
        }
    }
    return out;
}

struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// Single AES-256 blocks in both directions under one key.
class Aes256 {
public:
    // Both contexts are made once per key. If the second one fails, its unique_ptr has nothing to
    // free, and the first one is freed by its own unique_ptr.
    explicit Aes256(const std::string& key) : enc_(make(key, 1)), dec_(make(key, 0)) {}

    Block encrypt(const Block& in) const { return run(enc_, in); }
    Block decrypt(const Block& in) const { return run(dec_, in); }

private:
    static CtxPtr make(const std::string& key, int encrypt) {
        CtxPtr ctx(EVP_CIPHER_CTX_new());
        // Padding is turned off so that each 16-byte update returns its block at once; with
        // padding on, OpenSSL decryption holds back the last block until the final call.
        if (!ctx ||
            EVP_CipherInit_ex(ctx.get(), EVP_aes_256_ecb(), nullptr,
                              reinterpret_cast<const unsigned char*>(key.data()), nullptr,
                              encrypt) != 1 ||
            EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1) {
            throw SettingCipherError("the AES cipher cannot be set up");
        }
        return ctx;
    }
    static Block run(const CtxPtr& ctx, const Block& in) {
        Block out{};
        int written = 0;
        // Anything other than exactly one block of output counts as failure.
        if (EVP_CipherUpdate(ctx.get(), out.data(), &written, in.data(),
                             static_cast<int>(in.size())) != 1 ||
            written != static_cast<int>(kBlock)) {
            throw SettingCipherError("the AES cipher failed");
        }
        return out;
    }

    CtxPtr enc_, dec_;
};

std::string deriveKey(std::string_view passPhrase, std::span<const std::uint8_t> salt) {
    // An empty pass phrase is refused before any derivation is done.
    if (passPhrase.empty()) {
        throw SettingCipherError(
            "no pass phrase for the enciphered settings is set (INI [SECURITY] passPhrase or "
            "OV_IMPORT_PASSPHRASE)");
    }
    // The pass phrase is hashed as UTF-16LE bytes, and invalid UTF-8 throws std::invalid_argument
    // here.
    const Bytes data = toUtf16Le(passPhrase, "the pass phrase");
    return KDFxWhirlpool0(data, salt, kKeySize, 1);
}

// The register after the last byte, with the running plain or cipher text. Whole blocks are
// CBC, a partial last block CFB-8; `decipher` says which way.
struct Chain {
    const Aes256& aes;
    Block reg;

    explicit Chain(const Aes256& cipher) : aes(cipher) {
        Block filler{};
        filler.fill(kFiller);
        // Every value starts from the same register, the encipherment of 16 filler bytes.
        reg = aes.encrypt(filler);
    }

    Bytes run(std::span<const std::uint8_t> in, bool decipher) {
        Bytes out(in.size());
        // For example, 35 bytes give two whole blocks (32 bytes) in CBC and then three bytes in
        // CFB-8.
        const std::size_t whole = in.size() / kBlock * kBlock;
        for (std::size_t off = 0; off < whole; off += kBlock) {
            Block block{};
            std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(off), kBlock, block.begin());
            if (decipher) {
                // CBC backwards: the deciphered block is XORed with the register, and the cipher
                // block becomes the new register.
                const Block plain = aes.decrypt(block);
                for (std::size_t k = 0; k < kBlock; ++k) {
                    out[off + k] = plain[k] ^ reg[k];
                }
                reg = block;
            } else {
                // CBC forwards: the block is XORed with the register and enciphered, and the
                // result is both the output and the next register.
                for (std::size_t k = 0; k < kBlock; ++k) {
                    block[k] ^= reg[k];
                }
                reg = aes.encrypt(block);
                std::copy(reg.begin(), reg.end(), out.begin() + static_cast<std::ptrdiff_t>(off));
            }
        }
        for (std::size_t i = whole; i < in.size(); ++i) {
            // CFB-8: the keystream byte is the first byte of E(register). The register then shifts
            // left by one byte and takes the cipher byte, which is the input when deciphering and
            // the output when enciphering, so both directions end with the same register.
            const std::uint8_t pad = aes.encrypt(reg)[0];
            out[i] = in[i] ^ pad;
            const std::uint8_t cipherByte = decipher ? in[i] : out[i];
            std::copy(reg.begin() + 1, reg.end(), reg.begin());
            reg[kBlock - 1] = cipherByte;
        }
        return out;
    }

    // Enciphers the register once more without changing it. Called after run, it yields the check
    // value that both directions compare.
    Block check() const { return aes.encrypt(reg); }
};

}  // namespace

std::string KDFxWhirlpool0(std::span<const std::uint8_t> data, std::span<const std::uint8_t> seed,
                           std::size_t length, std::uint32_t index) {
    std::string result;
    result.reserve(length);
    Bytes input;
    // Each byte hashes all the bytes before it, so the bytes must be made in order, and a 32-byte
    // key takes 32 Whirlpool-0 digests.
    for (std::size_t i = 0; i < length; ++i) {
        input.clear();
        appendBE32(input, checkedBE32(i));
        input.insert(input.end(), result.begin(), result.end());
        appendBE32(input, index);
        appendBE32(input, checkedBE32(seed.size()));
        input.insert(input.end(), seed.begin(), seed.end());
        appendBE32(input, checkedBE32(data.size()));
        input.insert(input.end(), data.begin(), data.end());
        const Whirlpool0Digest digest = Whirlpool0(input);
        // The whole digest is folded by XOR into one byte of the result.
        std::uint8_t folded = 0;
        for (const std::uint8_t b : digest) {
            folded ^= b;
        }
        result.push_back(static_cast<char>(folded));
    }
    // input last held the data and all but the last result byte, so it is wiped here; the key
    // derived through deriveKey is wiped by the callers below.
    OPENSSL_cleanse(input.data(), input.size());
    return result;
}

std::string DecodeBase64Lenient(std::string_view text) {
    std::string out;
    std::uint32_t bits = 0;
    int count = 0;
    // For example, in "TQ" the T gives 19 and the Q gives 16. After Q, twelve bits are pending:
    // the top eight make byte 77, and the last four are dropped.
    for (const char ch : text) {
        int v = -1;
        if (ch >= 'A' && ch <= 'Z') {
            v = ch - 'A';
        } else if (ch >= 'a' && ch <= 'z') {
            v = ch - 'a' + 26;
        } else if (ch >= '0' && ch <= '9') {
            v = ch - '0' + 52;
        } else if (ch == '+') {
            v = 62;
        } else if (ch == '/') {
            v = 63;
        } else if (ch == '=') {
            break;
        }
        if (v < 0) {
            continue;
        }
        // Only the lowest `count` bits are still needed, so bits shifted past 32 were already
        // emitted.
        bits = (bits << 6) | static_cast<std::uint32_t>(v);
        count += 6;
        if (count >= 8) {
            count -= 8;
            out.push_back(static_cast<char>((bits >> count) & 0xFFu));
        }
    }
    return out;
}

std::string DecryptSetting(std::string_view stored, std::string_view passPhrase) {
    // An unset setting reads as "" without needing or checking the pass phrase.
    if (stored.empty()) {
        return {};
    }
    const std::string decoded = DecodeBase64Lenient(stored);
    // Salt and check take one block each, and the cipher text between them may be empty.
    if (decoded.size() < 2 * kBlock) {
        throw SettingCipherError("the enciphered value is too short (" +
                                 std::to_string(decoded.size()) +
                                 " bytes after Base64, at least 32 needed)");
    }
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(decoded.data());
    const std::span<const std::uint8_t> salt(bytes, kSettingSaltSize);
    const std::span<const std::uint8_t> cipherText(bytes + kSettingSaltSize,
                                                   decoded.size() - 2 * kBlock);
    const std::uint8_t* storedCheck = bytes + decoded.size() - kBlock;

    // The key is wiped as soon as the AES contexts have been made from it.
    std::string key = deriveKey(passPhrase, salt);
    const Aes256 aes(key);
    OPENSSL_cleanse(key.data(), key.size());
    Chain chain(aes);
    Bytes plain = chain.run(cipherText, true);
    const Block check = chain.check();
    // CRYPTO_memcmp compares all 16 bytes regardless of where the first difference lies. On a
    // mismatch, the plain bytes are wiped before the error leaves.
    if (CRYPTO_memcmp(check.data(), storedCheck, kBlock) != 0) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw SettingCipherError(
            "the enciphered value does not match the pass phrase (another pass phrase or a "
            "damaged value)");
    }
    // With an odd length, the last byte was deciphered but cannot form part of a UTF-16 unit.
    plain.resize(plain.size() / 2 * 2);
    std::string text;
    try {
        text = fromUtf16Le(plain);
    } catch (...) {
        OPENSSL_cleanse(plain.data(), plain.size());
        throw;
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    return text;
}

std::string EncryptSetting(std::string_view plain, std::string_view passPhrase,
                           const SettingSalt& salt) {
    // The text is converted before the key is derived, so invalid UTF-8 throws
    // std::invalid_argument even when the pass phrase is empty.
    Bytes data = toUtf16Le(plain, "the text to encipher");
    std::string key = deriveKey(passPhrase, salt);
    const Aes256 aes(key);
    OPENSSL_cleanse(key.data(), key.size());
    Chain chain(aes);
    const Bytes cipherText = chain.run(data, false);
    OPENSSL_cleanse(data.data(), data.size());
    const Block check = chain.check();
    // This is the same layout that DecryptSetting splits: salt, cipher text, check. An empty text
    // still gives 32 bytes, which decipher to "".
    std::string raw(salt.begin(), salt.end());
    raw.append(cipherText.begin(), cipherText.end());
    raw.append(check.begin(), check.end());
    return net::base64Encode(raw);
}

std::string EncryptSetting(std::string_view plain, std::string_view passPhrase) {
    SettingSalt salt{};
    // RAND_bytes returns 1 only when it has filled the whole salt.
    if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) {
        throw SettingCipherError("no random bytes for the salt");
    }
    return EncryptSetting(plain, passPhrase, salt);
}

}  // namespace ov
