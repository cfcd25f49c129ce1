#pragma once
// Keccak-256 as Ethereum uses it (the original Keccak padding, not SHA3-256's).
#include <array>
#include <cstdint>
#include <string_view>

namespace ruvo::server::auth {

std::array<std::uint8_t, 32> keccak256(const std::uint8_t* data, size_t size);
inline std::array<std::uint8_t, 32> keccak256(std::string_view s) {
  return keccak256(reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
}

}  // namespace ruvo::server::auth
