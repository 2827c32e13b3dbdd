// The account store's cryptography, from OpenSSL's libcrypto (loaded on its first use), and the
// system's secure random source.
//
// `encrypt` gives tag ‖ salt ‖ ciphertext: a new 16-byte salt, PBKDF2-HMAC-SHA-256 of the key
// over that salt (100000 iterations, 48 bytes: the AES key, the HMAC key, the IV), AES-128-CBC
// of the plaintext with PKCS#7 padding, and HMAC-SHA-256 over salt ‖ ciphertext as the 32-byte
// tag. `decrypt` checks the layout and the tag (in constant time) before it decrypts. The key
// derivation runs without the GIL.
#pragma once

#include <pybind11/pybind11.h>

#include <cstddef>
#include <string>

namespace tolcore::api::cipher {

namespace py = pybind11;

inline constexpr std::size_t kTagLength = 32;
inline constexpr std::size_t kSaltLength = 16;
inline constexpr int kIterations = 100000;

// The stored bytes for `plaintext` under `key`.
std::string encrypt(const std::string& plaintext, const std::string& key);

// The plaintext of `stored` under `key`; ValueError when the bytes are not what encrypt wrote
// under that key (too short, not whole blocks, another tag, bad padding).
std::string decrypt(const std::string& stored, const std::string& key);

// `count` bytes from the system's secure random source (getrandom).
std::string random_bytes(std::size_t count);

// A number from 0 to bound - 1, each equally likely, from the secure random source.
unsigned random_below(unsigned bound);

// HMAC-SHA-256 of `message` under `key`, its first `length` bytes (at most 32).
std::string keyed_digest(const std::string& key, const std::string& message, std::size_t length);

}  // namespace tolcore::api::cipher
