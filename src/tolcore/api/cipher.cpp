/*
 * Seals text into one byte string and opens it again, with libcrypto bound at run time through a
 * table of function pointers. encrypt draws a salt, derive turns key and salt into subkeys,
 * run_cipher makes the ciphertext and hmac signs it; decrypt splits the string, derives the same
 * subkeys and compares the tag before the cipher runs. The shared state is the table behind
 * crypto(), filled on first use. Failures raise Python exceptions, so callers hold the GIL, which
 * derive gives up just around the key derivation.
 */
#include "tolcore/api/cipher.hpp"

#include "tolcore/pyutil/errors.hpp"

#include <dlfcn.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <sys/random.h>

#include <cerrno>
#include <memory>

namespace tolcore::api::cipher {

namespace {

constexpr std::size_t kKeyLength = 16;
constexpr std::size_t kBlock = 16;
constexpr std::size_t kDigest = 32;

// derive writes 48 bytes straight over this struct, so the member order is the key layout: bytes 0
// to 15 for AES, 16 to 31 for the HMAC, 32 to 47 for the IV. Reordering or resizing members would
// make stored passwords unreadable.
struct Keys {
    unsigned char aes[kKeyLength];
    unsigned char hmac[kKeyLength];
    unsigned char iv[kBlock];
};

[[noreturn]] void crypto_failed(const char* step) {
    pyutil::raise(PyExc_RuntimeError, std::string("libcrypto failed to ") + step);
}

// The functions of libcrypto that the store uses. The library is loaded on the first use: a run
// without an account never needs it, and loading it costs every start time and memory.
struct Crypto {
    // decltype takes each signature from the OpenSSL headers, so calls are type-checked without
    // the extension having to link libcrypto.
    decltype(&PKCS5_PBKDF2_HMAC) pbkdf2_hmac;
    decltype(&EVP_sha256) sha256;
    decltype(&HMAC) hmac;
    decltype(&EVP_CIPHER_CTX_new) cipher_ctx_new;
    decltype(&EVP_CIPHER_CTX_free) cipher_ctx_free;
    decltype(&EVP_CipherInit_ex) cipher_init;
    decltype(&EVP_aes_128_cbc) aes_128_cbc;
    decltype(&EVP_CipherUpdate) cipher_update;
    decltype(&EVP_CipherFinal_ex) cipher_final;
    decltype(&CRYPTO_memcmp) memcmp;
};

template <class Function>
void bind_symbol(void* library, const char* symbol, Function& slot) {
    slot = reinterpret_cast<Function>(::dlsym(library, symbol));
    if (!slot) pyutil::raise(PyExc_RuntimeError, std::string("libcrypto has no ") + symbol);
}

Crypto load_crypto() {
    // Kept for the life of the process, as a library the extension linked would be.
    void* library = ::dlopen(TOLCORE_LIBCRYPTO, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        pyutil::raise(PyExc_RuntimeError,
                      std::string("libcrypto could not be loaded: ") + ::dlerror());
    Crypto c;
    bind_symbol(library, "PKCS5_PBKDF2_HMAC", c.pbkdf2_hmac);
    bind_symbol(library, "EVP_sha256", c.sha256);
    bind_symbol(library, "HMAC", c.hmac);
    bind_symbol(library, "EVP_CIPHER_CTX_new", c.cipher_ctx_new);
    bind_symbol(library, "EVP_CIPHER_CTX_free", c.cipher_ctx_free);
    bind_symbol(library, "EVP_CipherInit_ex", c.cipher_init);
    bind_symbol(library, "EVP_aes_128_cbc", c.aes_128_cbc);
    bind_symbol(library, "EVP_CipherUpdate", c.cipher_update);
    bind_symbol(library, "EVP_CipherFinal_ex", c.cipher_final);
    bind_symbol(library, "CRYPTO_memcmp", c.memcmp);
    return c;
}

// Loaded once; a load that failed is tried again at the next use.
const Crypto& crypto() {
    // An exception in the initialiser leaves a local static uninitialised, which is what lets the
    // next call try again.
    static const Crypto loaded = load_crypto();
    return loaded;
}

Keys derive(const std::string& key, const unsigned char* salt) {
    Keys keys;
    // Fetched while the GIL is still held, since loading can raise a Python exception. The
    // released block touches no Python object, and its result is checked once the GIL is back.
    const Crypto& c = crypto();
    int ok = 0;
    {
        py::gil_scoped_release release;
        ok = c.pbkdf2_hmac(key.data(), int(key.size()), salt, int(kSaltLength), kIterations,
                           c.sha256(), int(sizeof(Keys)), reinterpret_cast<unsigned char*>(&keys));
    }
    if (ok != 1) crypto_failed("derive the keys");
    return keys;
}

std::string hmac(const unsigned char* key, std::size_t key_length, const std::string& message) {
    unsigned char out[kDigest];
    unsigned int length = 0;
    const Crypto& c = crypto();
    if (!c.hmac(c.sha256(), key, int(key_length),
                reinterpret_cast<const unsigned char*>(message.data()), message.size(), out,
                &length))
        crypto_failed("make a keyed digest");
    return std::string(reinterpret_cast<char*>(out), length);
}

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

// AES-128-CBC with PKCS#7 padding, one way or the other; false on bad padding.
bool run_cipher(const Keys& keys, const std::string& in, std::string& out, bool encrypting) {
    const Crypto& c = crypto();
    CipherContext ctx(c.cipher_ctx_new(), c.cipher_ctx_free);
    if (!ctx || c.cipher_init(ctx.get(), c.aes_128_cbc(), nullptr, keys.aes, keys.iv,
                              encrypting ? 1 : 0) != 1)
        crypto_failed("start the cipher");
    // Padding adds 1 to 16 bytes, so one extra block is room enough. Encrypting 20 bytes reserves
    // 36; the update writes 16, the final step 16 more, and the resize leaves 32.
    out.assign(in.size() + kBlock, '\0');
    auto* buffer = reinterpret_cast<unsigned char*>(out.data());
    int written = 0, last = 0;
    if (c.cipher_update(ctx.get(), buffer, &written,
                        reinterpret_cast<const unsigned char*>(in.data()), int(in.size())) != 1)
        crypto_failed("run the cipher");
    if (c.cipher_final(ctx.get(), buffer + written, &last) != 1) {
        // While encrypting, a failed final step is a library error; while decrypting it is taken
        // as bad padding and left to the caller to report.
        if (encrypting) crypto_failed("end the cipher");
        return false;
    }
    out.resize(std::size_t(written + last));
    return true;
}

}  // namespace

std::string encrypt(const std::string& plaintext, const std::string& key) {
    std::string salt = random_bytes(kSaltLength);
    Keys keys = derive(key, reinterpret_cast<const unsigned char*>(salt.data()));
    std::string ciphertext;
    // The result needs no check: with encrypting set, run_cipher returns true or throws.
    run_cipher(keys, plaintext, ciphertext, /*encrypting=*/true);
    std::string signed_part = salt + ciphertext;
    return hmac(keys.hmac, kKeyLength, signed_part) + signed_part;
}

std::string decrypt(const std::string& stored, const std::string& key) {
    // Padding gives even an empty plaintext one block, so the shortest input accepted is 32 + 16 +
    // 16 = 64 bytes. A length of 80 passes with two blocks; 70 fails, as 70 - 48 = 22 is no
    // multiple of 16.
    if (stored.size() < kTagLength + kSaltLength + kBlock ||
        (stored.size() - kTagLength - kSaltLength) % kBlock != 0)
        pyutil::raise(PyExc_ValueError, "the stored password has not the length of one");
    std::string signed_part = stored.substr(kTagLength);
    Keys keys = derive(key, reinterpret_cast<const unsigned char*>(signed_part.data()));
    std::string tag = hmac(keys.hmac, kKeyLength, signed_part);
    if (crypto().memcmp(tag.data(), stored.data(), kTagLength) != 0)
        pyutil::raise(PyExc_ValueError, "the stored password was not written under this key");
    std::string plaintext;
    if (!run_cipher(keys, signed_part.substr(kSaltLength), plaintext, /*encrypting=*/false))
        pyutil::raise(PyExc_ValueError, "the stored password has a bad padding");
    return plaintext;
}

std::string random_bytes(std::size_t count) {
    std::string out(count, '\0');
    std::size_t filled = 0;
    // getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
    // from what is filled. A count of 0 returns an empty string without a call.
    while (filled < count) {
        ssize_t n = ::getrandom(out.data() + filled, count - filled, 0);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) pyutil::raise(PyExc_OSError, "the system's random source failed");
        filled += std::size_t(n);
    }
    return out;
}

// bound must not be 0, since it divides. With bound 10 the limit is 4294967290: a draw of
// 4294967293 is thrown away, and 4294967289 gives 9.
unsigned random_below(unsigned bound) {
    // Rejection keeps every value equally likely: draws at or above the largest multiple of
    // `bound` are drawn again.
    const unsigned limit = 0xFFFFFFFFu - 0xFFFFFFFFu % bound;
    for (;;) {
        std::string raw = random_bytes(sizeof(unsigned));
        unsigned value = 0;
        for (unsigned char c : raw) value = (value << 8) | c;
        if (value < limit) return value % bound;
    }
}

std::string keyed_digest(const std::string& key, const std::string& message, std::size_t length) {
    std::string digest =
        hmac(reinterpret_cast<const unsigned char*>(key.data()), key.size(), message);
    return digest.substr(0, length);
}

}  // namespace tolcore::api::cipher
