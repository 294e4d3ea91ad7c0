#pragma once

// Whirlpool in its first published form of 2000 ("Whirlpool-0"), the hash of the Delphi
// cryptography library whose enciphered setting values the agent reads. It differs from the
// final Whirlpool (OpenSSL's) in the S-box and the diffusion matrix only, so OpenSSL's cannot
// stand in for it.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace ov {

using Whirlpool0Digest = std::array<std::uint8_t, 64>;

Whirlpool0Digest Whirlpool0(std::span<const std::uint8_t> data);
Whirlpool0Digest Whirlpool0(std::string_view data);

}  // namespace ov
