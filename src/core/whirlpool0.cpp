/*
 * Computes a 512-bit digest. The input is cut into 64-byte blocks, and compress folds each block
 * into an eight-row state of 64-bit words. It does this by running a ten-round block cipher keyed
 * by the running hash, then XORing the cipher output and the message back into the hash. The key
 * schedule advances with the same roundFunction as the data path, with a round constant XORed into
 * row 0. roundFunction reads compile-time tables built from the S-box and the circulant matrix
 * row, so one output row costs eight lookups. The final part of the input is padded and closed
 * with its bit length before the last compressions.
 */
#include "core/whirlpool0.h"

#include <cstring>
#include <vector>

namespace ov {

namespace {

constexpr std::array<std::uint8_t, 256> kSBox = {
    0x68, 0xd0, 0xeb, 0x2b, 0x48, 0x9d, 0x6a, 0xe4, 0xe3, 0xa3, 0x56, 0x81, 0x7d, 0xf1, 0x85, 0x9e,
    0x2c, 0x8e, 0x78, 0xca, 0x17, 0xa9, 0x61, 0xd5, 0x5d, 0x0b, 0x8c, 0x3c, 0x77, 0x51, 0x22, 0x42,
    0x3f, 0x54, 0x41, 0x80, 0xcc, 0x86, 0xb3, 0x18, 0x2e, 0x57, 0x06, 0x62, 0xf4, 0x36, 0xd1, 0x6b,
    0x1b, 0x65, 0x75, 0x10, 0xda, 0x49, 0x26, 0xf9, 0xcb, 0x66, 0xe7, 0xba, 0xae, 0x50, 0x52, 0xab,
    0x05, 0xf0, 0x0d, 0x73, 0x3b, 0x04, 0x20, 0xfe, 0xdd, 0xf5, 0xb4, 0x5f, 0x0a, 0xb5, 0xc0, 0xa0,
    0x71, 0xa5, 0x2d, 0x60, 0x72, 0x93, 0x39, 0x08, 0x83, 0x21, 0x5c, 0x87, 0xb1, 0xe0, 0x00, 0xc3,
    0x12, 0x91, 0x8a, 0x02, 0x1c, 0xe6, 0x45, 0xc2, 0xc4, 0xfd, 0xbf, 0x44, 0xa1, 0x4c, 0x33, 0xc5,
    0x84, 0x23, 0x7c, 0xb0, 0x25, 0x15, 0x35, 0x69, 0xff, 0x94, 0x4d, 0x70, 0xa2, 0xaf, 0xcd, 0xd6,
    0x6c, 0xb7, 0xf8, 0x09, 0xf3, 0x67, 0xa4, 0xea, 0xec, 0xb6, 0xd4, 0xd2, 0x14, 0x1e, 0xe1, 0x24,
    0x38, 0xc6, 0xdb, 0x4b, 0x7a, 0x3a, 0xde, 0x5e, 0xdf, 0x95, 0xfc, 0xaa, 0xd7, 0xce, 0x07, 0x0f,
    0x3d, 0x58, 0x9a, 0x98, 0x9c, 0xf2, 0xa7, 0x11, 0x7e, 0x8b, 0x43, 0x03, 0xe2, 0xdc, 0xe5, 0xb2,
    0x4e, 0xc7, 0x6d, 0xe9, 0x27, 0x40, 0xd8, 0x37, 0x92, 0x8f, 0x01, 0x1d, 0x53, 0x3e, 0x59, 0xc1,
    0x4f, 0x32, 0x16, 0xfa, 0x74, 0xfb, 0x63, 0x9f, 0x34, 0x1a, 0x2a, 0x5a, 0x8d, 0xc9, 0xcf, 0xf6,
    0x90, 0x28, 0x88, 0x9b, 0x31, 0x0e, 0xbd, 0x4a, 0xe8, 0x96, 0xa6, 0x0c, 0xc8, 0x79, 0xbc, 0xbe,
    0xef, 0x6e, 0x46, 0x97, 0x5b, 0xed, 0x19, 0xd9, 0xac, 0x99, 0xa8, 0x29, 0x64, 0x1f, 0xad, 0x55,
    0x13, 0xbb, 0xf7, 0x6f, 0xb9, 0x47, 0x2f, 0xee, 0xb8, 0x7b, 0x89, 0x30, 0xd3, 0x7f, 0x76, 0x82,
};

// First row of the circulant diffusion matrix.
constexpr std::array<std::uint8_t, 8> kMatrixRow = {1, 1, 3, 1, 5, 8, 9, 5};
constexpr int kRounds = 10;

// Multiplication in GF(2^8), done by shift-and-add over the bits of b. The shifted value is
// reduced by 0x11D whenever it reaches bit 8. Example: gfMul(x, 1) returns x.
constexpr std::uint8_t gfMul(std::uint8_t a, std::uint8_t b) {
    unsigned product = 0;
    unsigned x = a;
    for (unsigned y = b; y != 0; y >>= 1) {
        if ((y & 1u) != 0) {
            product ^= x;
        }
        x <<= 1;
        if ((x & 0x100u) != 0) {
            x ^= 0x11Du;
        }
    }
    return static_cast<std::uint8_t>(product);
}

// A row of the state is a 64-bit word, its column 0 in the most significant byte.
// kTable[k][x]: what S(x) in column k of a row adds to that row after the diffusion
// (row times circulant matrix: column j gets S(x) * c[(j - k) mod 8]).
using Tables = std::array<std::array<std::uint64_t, 256>, 8>;

// Built at compile time: 8 × 256 words. Each word holds one S-box output multiplied by all eight
// matrix coefficients, placed for one source column.
constexpr Tables makeTables() {
    Tables t{};
    for (unsigned k = 0; k < 8; ++k) {
        for (unsigned x = 0; x < 256; ++x) {
            std::uint64_t word = 0;
            for (unsigned j = 0; j < 8; ++j) {
                // (j - k) & 7 takes the index modulo 8 in unsigned arithmetic. For k = 1, column 0
                // uses kMatrixRow[7].
                const std::uint8_t v = gfMul(kSBox[x], kMatrixRow[(j - k) & 7u]);
                word |= static_cast<std::uint64_t>(v) << (56 - 8 * j);
            }
            t[k][x] = word;
        }
    }
    return t;
}

constexpr Tables kTable = makeTables();

using State = std::array<std::uint64_t, 8>;

constexpr std::uint8_t byteAt(std::uint64_t row, unsigned column) {
    return static_cast<std::uint8_t>(row >> (56 - 8 * column));
}

// Substitution, the cyclic shift of column k down by k rows, and the diffusion.
State roundFunction(const State& in) {
    State out{};
    for (unsigned i = 0; i < 8; ++i) {
        std::uint64_t row = 0;
        for (unsigned k = 0; k < 8; ++k) {
            // Row i takes column k from row i - k (mod 8), which is the downward shift of column
            // k. XORing the eight table words completes the diffusion.
            row ^= kTable[k][byteAt(in[(i - k) & 7u], k)];
        }
        out[i] = row;
    }
    return out;
}

// Round r's constant packs S-box entries 8r to 8r+7, with the first entry in the top byte.
constexpr std::array<std::uint64_t, kRounds> makeRoundConstants() {
    std::array<std::uint64_t, kRounds> rc{};
    for (unsigned r = 0; r < kRounds; ++r) {
        std::uint64_t word = 0;
        for (unsigned j = 0; j < 8; ++j) {
            word |= static_cast<std::uint64_t>(kSBox[8 * r + j]) << (56 - 8 * j);
        }
        rc[r] = word;
    }
    return rc;
}

constexpr auto kRoundConstants = makeRoundConstants();

State load(const std::uint8_t* block) {
    State s{};
    for (unsigned i = 0; i < 8; ++i) {
        std::uint64_t row = 0;
        for (unsigned j = 0; j < 8; ++j) {
            // Big-endian: the first byte of each 8-byte group becomes the top byte of its row.
            row = (row << 8) | block[8 * i + j];
        }
        s[i] = row;
    }
    return s;
}

// Miyaguchi-Preneel over one 64-byte block.
void compress(State& hash, const std::uint8_t* block) {
    const State message = load(block);
    State key = hash;
    State state{};
    for (unsigned i = 0; i < 8; ++i) {
        state[i] = message[i] ^ key[i];
    }
    // The key and data paths advance in lockstep: each round's key is derived first, then XORed
    // into that round's state.
    for (const std::uint64_t constant : kRoundConstants) {
        key = roundFunction(key);
        key[0] ^= constant;
        state = roundFunction(state);
        for (unsigned i = 0; i < 8; ++i) {
            state[i] ^= key[i];
        }
    }
    // The feed-forward XORs the cipher output, the message block and the previous hash.
    for (unsigned i = 0; i < 8; ++i) {
        hash[i] ^= state[i] ^ message[i];
    }
}

}  // namespace

Whirlpool0Digest Whirlpool0(std::span<const std::uint8_t> data) {
    State hash{};
    // Whole blocks are compressed straight from the input; only the remainder is copied into tail.
    const std::size_t whole = data.size() / 64;
    for (std::size_t b = 0; b < whole; ++b) {
        compress(hash, data.data() + 64 * b);
    }
    // The rest, 0x80, zeros up to 32 bytes before a block's end, and the length in bits as a
    // 256-bit big-endian number.
    std::vector<std::uint8_t> tail(data.begin() + static_cast<std::ptrdiff_t>(64 * whole),
                                   data.end());
    tail.push_back(0x80);
    // Example: 100 bytes leave 36 in tail; with 0x80 that is 37, zeros fill it to 96, and 32
    // length bytes make 128, which is two blocks. Empty input gives one block: 0x80, 31 zeros and
    // 32 length bytes.
    while (tail.size() % 64 != 32) {
        tail.push_back(0);
    }
    const std::uint64_t bits = static_cast<std::uint64_t>(data.size()) * 8;
    // The 256-bit length is 24 zero bytes followed by the 64-bit bit count, high byte first.
    tail.resize(tail.size() + 24, 0);
    for (int shift = 56; shift >= 0; shift -= 8) {
        tail.push_back(static_cast<std::uint8_t>(bits >> shift));
    }
    for (std::size_t off = 0; off < tail.size(); off += 64) {
        compress(hash, tail.data() + off);
    }
    Whirlpool0Digest digest{};
    // Rows are written out big-endian, mirroring load.
    for (unsigned i = 0; i < 8; ++i) {
        for (unsigned j = 0; j < 8; ++j) {
            digest[8 * i + j] = byteAt(hash[i], j);
        }
    }
    return digest;
}

Whirlpool0Digest Whirlpool0(std::string_view data) {
    // The text's bytes are hashed exactly as they are, with no encoding change.
    return Whirlpool0(std::span(reinterpret_cast<const std::uint8_t*>(data.data()), data.size()));
}

}  // namespace ov
