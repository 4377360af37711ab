/*
 * Runs base64 over pairs of plain and encoded text in both directions, then checks that decoding
 * gives an empty result for malformed or non-canonical text.
 */
#include "shell/devtools/base64.hpp"

#include <gtest/gtest.h>

#include <string>

namespace glow::devtools {
namespace {

using namespace std::string_literals;

struct Pair {
    std::string plain;
    std::string encoded;
};

class Base64Pairs : public testing::TestWithParam<Pair> {};

TEST_P(Base64Pairs, EncodeAndDecodeAreInverse) {
    EXPECT_EQ(base64_encode(GetParam().plain), GetParam().encoded);
    EXPECT_EQ(base64_decode(GetParam().encoded), GetParam().plain);
}

// The s suffix keeps the length of a literal with an embedded zero: the seventh pair's sibling
// "\0\xff\xfe"s has three bytes, where a plain literal would end at the first.
INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64Pairs,
                         testing::Values(Pair{"", ""}, Pair{"f", "Zg=="}, Pair{"fo", "Zm8="},
                                         Pair{"foo", "Zm9v"}, Pair{"foob", "Zm9vYg=="},
                                         Pair{"fooba", "Zm9vYmE="}, Pair{"foobar", "Zm9vYmFy"},
                                         Pair{"\0\xff\xfe"s, "AP/+"}, Pair{"\xfb\xef"s, "++8="}));

TEST(Base64Decode, RefusesWhatIsNotCanonical) {
    // Zh== carries the same byte as Zg==, but h is 33 (100001) and its last four bits, which
    // belong to no byte, are not zero. Zm9= fails likewise on its last two bits.
    for (const char* bad :
         {"Zg", "Zg=", "Z===", "Zh==", "Zm9=", "Zm 9v", "Zm9v\n", "Zg==Zg==", "Zm9-", "=Zm9"}) {
        EXPECT_FALSE(base64_decode(bad).has_value()) << bad;
    }
}

}  // namespace
}  // namespace glow::devtools
