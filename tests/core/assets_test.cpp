/*
 * Checks how a request path finds an embedded asset and how the stored bytes become a page. The
 * lookup cases run find() on a small table made up here, so they don't depend on what is shipped.
 * The later tests use the real embedded table through serve() and embedded(), and one hands
 * contents() bytes that cannot be decompressed.
 */
#include "core/assets.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

#include "support/temp_dir.hpp"

namespace glow::assets {
namespace {

// The lookup cases compare keys and never read content, so one empty blob serves them all. It has
// static storage because the constexpr table below holds its address.
const embedded::Blob kEmpty{nullptr, 0, 0, false};

struct LookupCase {
    std::string_view request;
    std::string_view expected_key;
};

class AssetLookup : public testing::TestWithParam<LookupCase> {
protected:
    // A richer set than the shipped one, so that every step of the rule is observable.
    static constexpr std::array kAssets{
        Asset{"/index.html", "text/html", &kEmpty},
        Asset{"/about", "text/plain", &kEmpty},
        Asset{"/help.html", "text/html", &kEmpty},
        Asset{"/docs/index.html", "text/html", &kEmpty},
    };
};

// The assertion on null comes first because the next line dereferences the result.
TEST_P(AssetLookup, FollowsTheFourStepRule) {
    const auto& [request, expected_key] = GetParam();
    const Asset* found = find(kAssets, request);
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(found->key, expected_key) << "request " << request;
}

// "/docs" shows the steps in turn: neither "/docs" nor "/docs.html" is a key, so
// "/docs/index.html" is taken. "/nothing/here" misses all three forms and ends at "/index.html".
INSTANTIATE_TEST_SUITE_P(
    Paths, AssetLookup,
    testing::Values(LookupCase{"/about", "/about"},                 // 1: the path itself
                    LookupCase{"/help", "/help.html"},              // 2: with ".html"
                    LookupCase{"/help.html", "/help.html"},         // 1 wins over 2
                    LookupCase{"/docs", "/docs/index.html"},        // 3: with "/index.html"
                    LookupCase{"/docs/", "/docs/index.html"},       // 3, trailing slash
                    LookupCase{"/", "/index.html"},                 // 3 on the root
                    LookupCase{"", "/index.html"},                  // no path at all
                    LookupCase{"/nothing/here", "/index.html"},     // 4: the fallback
                    LookupCase{"/about?x=1#top", "/about"},         // query and fragment are no part
                    LookupCase{"help", "/help.html"},               // missing leading slash
                    LookupCase{"/ABOUT", "/index.html"}));          // keys are case-sensitive

TEST(ShippedAssets, EveryPathServesTheSameStartPage) {
    std::string page = test::read_file(GLOW_TEST_DIST_INDEX);
    const std::string placeholder = "src=\"https://signage-player.glowmere-digital.example\"";
    const auto at = page.find(placeholder);
    // Without this stop, replace() would be called with npos and throw std::out_of_range instead
    // of reporting that the page lost its placeholder.
    ASSERT_NE(at, std::string::npos);
    page.replace(at, placeholder.size(), std::string("src=\"") + GLOW_TEST_PLAYER_FRAME + "\"");

    // Unknown paths such as "/favicon.ico" also yield the start page with type text/html, not an
    // error.
    for (std::string_view path : {"/", "/index.html", "/index", "/no/such/asset.js", "/favicon.ico"}) {
        auto served = serve(path);
        ASSERT_TRUE(served.ok()) << path << ": " << served.error_text();
        EXPECT_EQ(served->mime_type, "text/html") << path;
        EXPECT_EQ(served->body, page) << path;
    }
}

TEST(ShippedAssets, StartPageIsStoredCompressed) {
    // Must hold before element 0 is read; it also fails as soon as a second asset is embedded,
    // since the test looks at one blob.
    ASSERT_EQ(embedded().size(), 1U);
    const auto& blob = *embedded()[0].blob;
    EXPECT_TRUE(blob.brotli);
    EXPECT_LT(blob.size, blob.plain_size);
}

TEST(ShippedAssets, CorruptStoredBytesAreAnErrorNotAPage) {
    const unsigned char garbage[] = {0x1b, 0xff, 0x00, 0x12, 0x34};
    // Marked as Brotli, so contents() has to try to decompress the bytes. The blob is a local that
    // the asset points to, so it must outlive the call.
    const embedded::Blob corrupt{garbage, sizeof garbage, 669, true};
    const Asset asset{"/index.html", "text/html", &corrupt};
    const auto result = contents(asset);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error_text(), "embedded asset /index.html is corrupt");
}

}  // namespace
}  // namespace glow::assets
