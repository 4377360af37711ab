/*
 * Runs a table of policy values through ep::refusal and compares the whole refusal text, or its
 * absence. Each policy is a pair, the machine's value (HKLM) first and the user's (HKCU) second,
 * and the user's counts only while the machine's is unset. RemoteDebuggingAllowed refuses at 0 and
 * DeveloperToolsAvailability at 2; when both refuse, the first is the one named.
 */
#include "core/edge_policy.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

namespace ep = glow::edge_policy;
using std::nullopt;

TEST(EdgePolicy, OnlyPoliciesThatShutThePipeRefuseAndTheMachinesWins) {
    struct Case {
        ep::Policies policies;
        std::optional<std::string> refusal;
    };
    // The shared end starts right after the hive's name, so each refusing row also pins which hive
    // decided.
    const std::string tail =
        "\\SOFTWARE\\Policies\\Microsoft\\Edge): Edge refuses the DevTools pipe the player "
        "drives it through; set it to 1 or remove it for this device";
    const Case cases[] = {
        {{}, nullopt},
        {{{1, nullopt}, {1, nullopt}}, nullopt},
        {{{nullopt, 1}, {0, nullopt}}, nullopt},  // 0: developer tools allowed except for extensions
        {{{0, nullopt}, {}}, "Microsoft Edge's policy RemoteDebuggingAllowed is 0 (HKLM" + tail},
        {{{nullopt, 0}, {}}, "Microsoft Edge's policy RemoteDebuggingAllowed is 0 (HKCU" + tail},
        {{{1, 0}, {}}, nullopt},  // the machine allows it: the user's setting does not count
        {{{0, 1}, {}}, "Microsoft Edge's policy RemoteDebuggingAllowed is 0 (HKLM" + tail},
        {{{}, {2, nullopt}}, "Microsoft Edge's policy DeveloperToolsAvailability is 2 (HKLM" + tail},
        {{{}, {nullopt, 2}}, "Microsoft Edge's policy DeveloperToolsAvailability is 2 (HKCU" + tail},
        {{{}, {1, 2}}, nullopt},
        {{{0, nullopt}, {2, nullopt}}, "Microsoft Edge's policy RemoteDebuggingAllowed is 0 (HKLM" + tail},
        {{{7, nullopt}, {3, nullopt}}, nullopt},  // values Edge does not define shut nothing
    };
    for (const auto& c : cases) EXPECT_EQ(ep::refusal(c.policies), c.refusal);
}

}  // namespace
