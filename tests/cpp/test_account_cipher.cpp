// The account store's cipher: what encrypt writes reads back under its key only, and every
// stored text that is not what it wrote is refused before anything is decrypted.
#include <gtest/gtest.h>
#include <pybind11/embed.h>

#include <set>
#include <string>

#include "tolcore/api/cipher.hpp"

namespace py = pybind11;
using namespace tolcore::api;

namespace {

const std::string kKey = "a key of forty-four characters, for the test";

// The Python error a call raises, by its type name; empty when it raised none.
template <class F>
std::string raised(F&& call) {
    try {
        call();
    } catch (py::error_already_set& e) {
        return py::cast<std::string>(py::type::of(e.value()).attr("__name__"));
    }
    return {};
}

TEST(AccountCipher, ReadsBackUnderItsKeyAtTheLengthOfItsBlocks) {
    for (auto [size, stored] : {std::pair{0, 64}, {15, 64}, {16, 80}, {33, 96}}) {
        std::string plain(std::size_t(size), 'x');
        std::string sealed = cipher::encrypt(plain, kKey);
        EXPECT_EQ(sealed.size(), std::size_t(stored)) << size;
        EXPECT_EQ(cipher::decrypt(sealed, kKey), plain);
        // A new salt each time.
        EXPECT_NE(cipher::encrypt(plain, kKey), sealed);
    }
}

TEST(AccountCipher, RefusesWhatItDidNotWrite) {
    std::string sealed = cipher::encrypt("secret password", kKey);
    std::string tampered = sealed;
    tampered.back() ^= 1;
    for (const std::string& bad :
         {std::string(), sealed.substr(0, 47), sealed.substr(0, sealed.size() - 1),
          sealed + std::string(1, 'x'), tampered}) {
        EXPECT_EQ(raised([&] { cipher::decrypt(bad, kKey); }), "ValueError") << bad.size();
    }
    EXPECT_EQ(raised([&] { cipher::decrypt(sealed, kKey + "!"); }), "ValueError");
}

TEST(AccountCipher, KeyedDigestsAndRandomDraws) {
    // RFC 4231, test case 2.
    std::string digest = cipher::keyed_digest("Jefe", "what do ya want for nothing?", 32);
    EXPECT_EQ(py::cast<std::string>(py::bytes(digest).attr("hex")()),
              "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    EXPECT_EQ(cipher::keyed_digest("Jefe", "x", 6).size(), 6u);
    std::set<unsigned> seen;
    for (int i = 0; i < 2000; ++i) seen.insert(cipher::random_below(62));
    EXPECT_EQ(seen.size(), 62u);
    EXPECT_EQ(*seen.rbegin(), 61u);
    EXPECT_EQ(cipher::random_bytes(16).size(), 16u);
}

}  // namespace
