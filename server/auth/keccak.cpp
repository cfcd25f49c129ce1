/*
 * Computes Keccak-256 over a byte buffer with a self-contained Keccak-f[1600] permutation on a
 * 25-lane state of 64-bit words. keccak256 feeds the input through absorb_block in 136-byte blocks
 * and pads the tail into one final block. It then reads the first 32 bytes of the state back out
 * in little-endian lane order. absorb_block XORs each block into the state and then runs keccak_f,
 * which applies 24 rounds using the three constant tables.
 */
#include "auth/keccak.h"

#include <cstring>

namespace ruvo::server::auth {

namespace {
// One value per round, XORed into lane 0 at the end of that round.
constexpr std::uint64_t k_rc[24] = {
    0x0000000000000001ULL, 0x0000000000008082ULL, 0x800000000000808aULL, 0x8000000080008000ULL,
    0x000000000000808bULL, 0x0000000080000001ULL, 0x8000000080008081ULL, 0x8000000000008009ULL,
    0x000000000000008aULL, 0x0000000000000088ULL, 0x0000000080008009ULL, 0x000000008000000aULL,
    0x000000008000808bULL, 0x800000000000008bULL, 0x8000000000008089ULL, 0x8000000000008003ULL,
    0x8000000000008002ULL, 0x8000000000000080ULL, 0x000000000000800aULL, 0x800000008000000aULL,
    0x8000000080008081ULL, 0x8000000000008080ULL, 0x0000000080000001ULL, 0x8000000080008008ULL};
// Rotation amounts for the combined rotate-and-permute step, taken in the same order as k_pi.
constexpr int k_rot[24] = {1, 3, 6, 10, 15, 21, 28, 36, 45, 55, 2, 14,
                           27, 41, 56, 8, 25, 43, 62, 18, 39, 61, 20, 44};
// Destination lane for each step of that walk, which starts from lane 1.
constexpr int k_pi[24] = {10, 7, 11, 17, 18, 3, 5, 16, 8, 21, 24, 4,
                          15, 23, 19, 13, 12, 2, 20, 14, 22, 9, 6, 1};

// Only called with n from 1 to 62, so neither shift is by 64, which would be undefined.
inline std::uint64_t rotl(std::uint64_t x, int n) { return (x << n) | (x >> (64 - n)); }

void keccak_f(std::uint64_t st[25]) {
  for (int round = 0; round < 24; ++round) {
    std::uint64_t bc[5];
    for (int i = 0; i < 5; ++i) {
      // Parity of each of the five columns.
      bc[i] = st[i] ^ st[i + 5] ^ st[i + 10] ^ st[i + 15] ^ st[i + 20];
    }
    for (int i = 0; i < 5; ++i) {
      // Each lane gets the parity of the column to its left XOR the left-rotated parity of the
      // column to its right.
      std::uint64_t t = bc[(i + 4) % 5] ^ rotl(bc[(i + 1) % 5], 1);
      for (int j = 0; j < 25; j += 5) {
        st[j + i] ^= t;
      }
    }
    // Moves each lane to its k_pi position, rotated by k_rot. t carries the displaced lane to the
    // next step, so a single temporary suffices.
    std::uint64_t t = st[1];
    for (int i = 0; i < 24; ++i) {
      int j = k_pi[i];
      std::uint64_t tmp = st[j];
      st[j] = rotl(t, k_rot[i]);
      t = tmp;
    }
    // Row-wise non-linear step: the row is copied into bc first because its lanes are overwritten
    // while still being read.
    for (int j = 0; j < 25; j += 5) {
      for (int i = 0; i < 5; ++i) {
        bc[i] = st[j + i];
      }
      for (int i = 0; i < 5; ++i) {
        st[j + i] ^= (~bc[(i + 1) % 5]) & bc[(i + 2) % 5];
      }
    }
    st[0] ^= k_rc[round];
  }
}

// Lanes are little-endian; load/store bytewise so this also holds on big-endian hosts.
void absorb_block(std::uint64_t st[25], const std::uint8_t* block, size_t rate) {
  for (size_t i = 0; i < rate / 8; ++i) {
    std::uint64_t lane = 0;
    for (int b = 7; b >= 0; --b) {
      lane = (lane << 8) | block[i * 8 + b];
    }
    st[i] ^= lane;
  }
  keccak_f(st);
}
}  // namespace

std::array<std::uint8_t, 32> keccak256(const std::uint8_t* data, size_t size) {
  // 136 bytes is the 200-byte state minus a 64-byte capacity, twice the 32-byte output.
  constexpr size_t k_rate = 136;
  std::uint64_t st[25] = {};
  // Only whole blocks are absorbed here. Any remainder, including none at all, goes into the
  // padded block below.
  while (size >= k_rate) {
    absorb_block(st, data, k_rate);
    data += k_rate;
    size -= k_rate;
  }
  std::uint8_t last[k_rate] = {};
  if (size > 0) {
    std::memcpy(last, data, size);
  }
  // Pad bytes are XORed, not assigned. With 135 leftover bytes both land on the last byte, giving
  // 0x81. With 0 leftover bytes a full padding block is still absorbed.
  last[size] ^= 0x01;
  last[k_rate - 1] ^= 0x80;
  absorb_block(st, last, k_rate);
  std::array<std::uint8_t, 32> out{};
  for (size_t i = 0; i < 32; ++i) {
    // Byte i comes from lane i/8 at bit offset 8*(i%8). For example, byte 9 is the second-lowest
    // byte of lane 1.
    out[i] = static_cast<std::uint8_t>(st[i / 8] >> (8 * (i % 8)));
  }
  return out;
}

}  // namespace ruvo::server::auth
