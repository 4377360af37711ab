// The pure rules of the lifecycle: the restart decision, the supervisor launch texts and the
// autostart records.
#include <gtest/gtest.h>

#include <array>
#include <string>
#include <vector>

#include "core/autostart_record.hpp"
#include "core/daily_restart.hpp"
#include "core/supervisor_launch.hpp"

namespace {

using namespace std::chrono_literals;
namespace dr = glow::daily_restart;

// Gives seconds since local midnight, the form in which decide takes the local time: at(14, 1, 0)
// is 14 * 3600 + 1 * 60 = 50460.
constexpr int at(int hour, int minute, int second) {
    return hour * 3600 + minute * 60 + second;
}

// The restart window is half open, from 50460 (14:01:00) up to but not including 50520 (14:02:00),
// and both of its edges are in the table. Hour and minute have to match together, hence the rows
// at 13:01, 15:01 and 02:01.
TEST(DailyRestartDecision, OnlyTheMinute1401WithEnoughUptimeRestarts) {
    struct Case {
        std::int64_t uptime;
        int local;
        dr::Decision expected;
    };
    // Uptime outranks the time of day: 119 s at 09:00 gives too_young, not keep_running, although
    // no restart would be due then anyway. The limit itself is inclusive, so 120 s is old enough.
    const Case cases[] = {
        {3600, at(14, 0, 59), dr::Decision::keep_running},
        {3600, at(14, 1, 0), dr::Decision::restart},
        {3600, at(14, 1, 30), dr::Decision::restart},
        {3600, at(14, 1, 59), dr::Decision::restart},
        {3600, at(14, 2, 0), dr::Decision::keep_running},
        {3600, at(13, 1, 0), dr::Decision::keep_running},  // the minute alone is not enough
        {3600, at(15, 1, 0), dr::Decision::keep_running},
        {3600, at(2, 1, 0), dr::Decision::keep_running},
        {3600, at(0, 0, 0), dr::Decision::keep_running},
        {3600, at(23, 59, 59), dr::Decision::keep_running},
        {120, at(14, 1, 0), dr::Decision::restart},  // exactly the minimum runs the time test
        {119, at(14, 1, 0), dr::Decision::too_young},
        {0, at(14, 1, 0), dr::Decision::too_young},
        {119, at(9, 0, 0), dr::Decision::too_young},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(dr::decide(c.uptime, c.local), c.expected) << "uptime " << c.uptime << " local " << c.local;
    }
}

// decide takes whole seconds, so the rounding direction matters at the limit. 119.9 s has to
// become 119, which is still too young; rounding up would give 120 and permit a restart early.
TEST(DailyRestartDecision, UptimeDropsFractionsAndNeverGoesNegative) {
    EXPECT_EQ(dr::uptime_seconds(119900ms), 119);
    EXPECT_EQ(dr::uptime_seconds(120s), 120);
    EXPECT_EQ(dr::uptime_seconds(999ms), 0);
    // A start instant later than the present reading counts as no uptime at all, so decide answers
    // too_young instead of working with a negative number.
    EXPECT_EQ(dr::uptime_seconds(-5s), 0);
    EXPECT_EQ(dr::skip_line(119), "Skipping restart check - app just started (uptime: 119s)\n");
    EXPECT_EQ(dr::skip_line(0), "Skipping restart check - app just started (uptime: 0s)\n");
}

namespace sl = glow::supervisor_launch;

// The match is on a whole argument, byte for byte: other case, a missing dash, an extra character
// or a surrounding space all leave the supervisor launch in place. An empty argument list is valid
// input and gives false.
TEST(SupervisorLaunchSwitch, OnlyTheExactSwitchInAnyPositionSkips) {
    struct Case {
        std::vector<std::string> arguments;
        bool skip;
    };
    const Case cases[] = {
        {{"player", "--no-watchdog"}, true},
        {{"player", "a", "--no-watchdog", "b"}, true},
        {{"--no-watchdog"}, true},  // the program name counts too
        {{"player"}, false},
        {{}, false},
        {{"player", "--No-Watchdog"}, false},
        {{"player", "--no-watchdogx"}, false},
        {{"player", "--no-watchdog="}, false},
        {{"player", "-no-watchdog"}, false},
        {{"player", " --no-watchdog"}, false},
        {{"player", "--no-watchdog "}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sl::started_by_supervisor(c.arguments), c.skip) << testing::PrintToString(c.arguments);
    }
}

TEST(SupervisorLaunchLines, ExactTextsWithInvalidPathBytesReplaced) {
    // The path goes into the line as it is, without quotes, even when it contains a space.
    EXPECT_EQ(sl::spawning_line(4242, "/opt/glowmere player/watchdog"),
              "Spawning watchdog to monitor PID 4242: /opt/glowmere player/watchdog\n");
    // The largest 32-bit process id must print as an unsigned number; passing through a signed
    // 32-bit type would turn it into -1.
    EXPECT_EQ(sl::spawning_line(4294967295U, "w"), "Spawning watchdog to monitor PID 4294967295: w\n");
    EXPECT_EQ(sl::not_found_line("/opt/x/watchdog"),
              "Warning: Watchdog binary not found at /opt/x/watchdog\n");
    EXPECT_EQ(sl::failed_line("Permission denied (os error 13)"),
              "Failed to spawn watchdog: Permission denied (os error 13)\n");
    // The byte FF can't occur in UTF-8, so it is written as EF BF BD, the encoding of U+FFFD, and
    // the rest of the path stays readable.
    EXPECT_EQ(sl::not_found_line("/opt/\xff/w"),
              "Warning: Watchdog binary not found at /opt/\xEF\xBF\xBD/w\n");
}

// The number of replacements depends on where a sequence stops being possible. E2 82 is a valid
// beginning cut short, so both bytes share one mark. ED can't be followed by A0, so ED, A0 and 80
// are each replaced, giving three.
TEST(SupervisorLaunchLines, LossyUtf8ReplacesEachMaximalInvalidSequence) {
    // Some literals are split before "b" because a hex escape takes every hex digit that follows:
    // "\x80b" would be read as one escape, not as the byte 80 and a letter.
    const std::pair<std::string, std::string> cases[] = {
        {"plain ascii", "plain ascii"},
        {"gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80",
         "gr\xC3\xBC\xC3\x9F \xE2\x82\xAC \xF0\x9F\x98\x80"},
        {"a\x80"
         "b",
         "a\xEF\xBF\xBD"
         "b"},  // lone continuation byte
        {"a\xC0\xAF"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},  // overlong form: two invalid bytes
        {"a\xED\xA0\x80"
         "b",
         "a\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"
         "b"},  // UTF-16 surrogate
        {"a\xE2\x82"
         "b",
         "a\xEF\xBF\xBD"
         "b"},                                   // truncated sequence: one replacement
        {"end\xF0\x9F\x98", "end\xEF\xBF\xBD"},  // truncated at the end
        {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // above U+10FFFF
        {"\xFF", "\xEF\xBF\xBD"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(sl::lossy_utf8(input), expected) << testing::PrintToString(input);
    }
}

namespace as = glow::autostart;

// The space after the closing quote stays even when there are no arguments. Only the path is
// quoted; the arguments are joined with single spaces.
TEST(AutostartRunValue, QuotedPathThenOneSpaceThenArguments) {
    EXPECT_EQ(as::run_command_line(L"C:\\Program Files\\Glowmere Player\\glowmere-player.exe", {}),
              L"\"C:\\Program Files\\Glowmere Player\\glowmere-player.exe\" ");
    const std::vector<std::wstring> arguments{L"--a", L"b"};
    EXPECT_EQ(as::run_command_line(L"C:\\p.exe", arguments), L"\"C:\\p.exe\" --a b");
}

TEST(AutostartRegistrationOnly, TheExactSwitchAfterTheProgramName) {
    struct Case {
        std::vector<std::string> arguments;
        bool only;
    };
    const Case cases[] = {
        {{"player", "--enable-autostart"}, true},
        {{"player", "--no-watchdog", "--enable-autostart"}, true},
        {{"--enable-autostart"}, false},  // a program of that name is started normally
        {{"player"}, false},
        {{}, false},
        {{"player", "--Enable-Autostart"}, false},
        {{"player", "--enable-autostart=1"}, false},
        {{"player", "-enable-autostart"}, false},
        {{"player", "--enable-autostart "}, false},
        {{"player", "--no-watchdog"}, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(as::registration_only(c.arguments), c.only) << testing::PrintToString(c.arguments);
    }
}

TEST(AutostartApproval, LastEightBytesDecide) {
    using B = std::vector<unsigned char>;
    // The leading bytes and the last eight are varied separately, to show that the first byte has
    // no say: 02 with a nonzero tail is off, 03 with a zero tail is on. Seven bytes are
    // undetermined whatever they hold, since the length has to suffice first.
    const std::pair<B, as::Approval> cases[] = {
        {B(as::kApprovedOn.begin(), as::kApprovedOn.end()), as::Approval::on},
        {B{0x03, 0, 0, 0, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77, 0x01},
         as::Approval::off},  // switched off
        {B{0x02, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, as::Approval::off},
        {B{0x03, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}, as::Approval::on},  // only the tail counts
        {B{1, 0, 0, 0, 0, 0, 0, 0}, as::Approval::off},  // eight bytes: all of them are the tail
        {B{0, 0, 0, 0, 0, 0, 0, 0}, as::Approval::on},
        {B{0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, as::Approval::undetermined},  // too short
        {B{}, as::Approval::undetermined},
    };
    for (const auto& [bytes, expected] : cases) {
        EXPECT_EQ(as::approval_from_bytes(bytes), expected) << testing::PrintToString(bytes);
    }
    EXPECT_TRUE(as::enabled(true, as::Approval::on));
    // Without a readable approval record the registration alone decides; only an explicit off
    // overrules it.
    EXPECT_TRUE(as::enabled(true, as::Approval::undetermined));
    EXPECT_FALSE(as::enabled(true, as::Approval::off));
    EXPECT_FALSE(as::enabled(false, as::Approval::on));
    EXPECT_FALSE(as::enabled(false, as::Approval::undetermined));
}

// Undoes the two layers of a desktop entry's Exec value (string escapes, then the quoting), as a
// desktop session does before it starts the program.
std::vector<std::string> split_exec(const std::string& value) {
    std::string unescaped;
    for (std::size_t i = 0; i < value.size(); ++i) {
        // This pass must finish before quotes are looked at. A backslash in a path is stored as
        // four: this pass leaves two, and the quoting pass below leaves one. A backslash at the
        // very end has nothing to escape and is kept.
        if (value[i] == '\\' && i + 1 < value.size()) {
            const char next = value[++i];
            unescaped += next == 'n'   ? '\n'
                         : next == 't' ? '\t'
                         : next == 'r' ? '\r'
                         : next == 's' ? ' '
                                       : next;
        } else {
            unescaped += value[i];
        }
    }
    std::vector<std::string> arguments;
    std::string current;
    bool quoted = false;
    // Tells an empty quoted argument from no argument: "" sets it and yields an empty string,
    // while repeated spaces yield nothing.
    bool any = false;
    for (std::size_t i = 0; i < unescaped.size(); ++i) {
        const char c = unescaped[i];
        // Tested before the quote character, so that an escaped quote is taken as text and doesn't
        // end the quoted part.
        if (quoted && c == '\\' && i + 1 < unescaped.size()) {
            current += unescaped[++i];
        } else if (c == '"') {
            quoted = !quoted;
            // %% stands for one percent sign, inside quotes as well as outside, because a single %
            // introduces a field code in Exec.
            any = true;
        } else if (c == '%' && i + 1 < unescaped.size() && unescaped[i + 1] == '%') {
            current += '%';
            ++i;
        } else if (c == ' ' && !quoted) {
            if (any) arguments.push_back(current);
            current.clear();
            any = false;
        } else {
            current += c;
            any = true;
        }
    }
    if (any) arguments.push_back(current);
    return arguments;
}

// Expects an Exec line that isn't the first line of the entry, as the search includes the newline
// before it. The 6 is the length of that newline plus "Exec=".
std::string exec_value(const std::string& entry) {
    const auto start = entry.find("\nExec=");
    const auto end = entry.find('\n', start + 1);
    return entry.substr(start + 6, end - start - 6);
}

TEST(AutostartDesktopEntry, ExecSurvivesSpacesAndSpecialCharacters) {
    // Between them the paths need both layers: quoting for spaces, $, backticks, quotes and
    // backslashes, string escapes for newline and tab, and doubling for the percent sign.
    const std::vector<std::string> paths{
        "/usr/bin/glowmere-player",
        "/opt/Glowmere Player/glowmere-player",
        "/home/u/$HOME `id` \"q\" back\\slash 100%/glowmere-player",
        "/tmp/line\nbreak\ttab/glowmere-player",
    };
    for (const auto& path : paths) {
        const std::string entry = as::desktop_entry("Glowmere Player", path, {});
        // A raw newline in the value would make exec_value stop early, so this comparison fails on
        // a missing escape as well as on wrong quoting.
        EXPECT_EQ(split_exec(exec_value(entry)), std::vector<std::string>{path}) << entry;
        EXPECT_EQ(exec_value(entry).find('\n'), std::string::npos);
    }
    const std::vector<std::string> arguments{"--flag", "two words"};
    EXPECT_EQ(split_exec(exec_value(as::desktop_entry("n", "/p", arguments))),
              (std::vector<std::string>{"/p", "--flag", "two words"}));
    EXPECT_EQ(
        as::desktop_entry("Glowmere Player", "/opt/Glowmere Player/glowmere-player", {}),
        "[Desktop Entry]\nType=Application\nName=Glowmere Player\n"
        "Exec=\"/opt/Glowmere Player/glowmere-player\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    EXPECT_EQ(as::desktop_file_name("com.glowmere.player"), "com.glowmere.player.desktop");
}

// The two results are independent: an entry with Hidden=true still counts as registered, while an
// empty Exec doesn't. Spaces around the equals sign and CRLF line ends are accepted.
TEST(AutostartDesktopEntry, OffSwitchesAndRegistrationAreRead) {
    struct Case {
        std::string text;
        bool registered;
        bool off;
    };
    // The written entry has a single group, so a line appended to it still belongs to [Desktop
    // Entry] and takes effect.
    const std::string written = as::desktop_entry("Glowmere Player", "/p", {});
    const Case cases[] = {
        {written, true, false},
        {written + "Hidden=true\n", true, true},
        {written + "Hidden = true\n", true, true},
        {written + "Hidden=false\n", true, false},
        {"[Desktop Entry]\nExec=/p\nX-GNOME-Autostart-enabled=false\n", true, true},
        {"[Desktop Entry]\r\nExec=/p\r\nHidden=true\r\n", true, true},
        {"# comment\n[Desktop Entry]\nExec=\n", false, false},
        {"[Desktop Entry]\nName=x\n", false, false},
        {"[Desktop Action x]\nExec=/p\n", false, false},  // Exec of another group does not count
        {"[Desktop Entry]\nExec=/p\n[Other]\nHidden=true\n", true, false},
        {"", false, false},
    };
    for (const auto& c : cases) {
        const auto state = as::read_desktop_entry(c.text);
        EXPECT_EQ(state.registered, c.registered) << c.text;
        EXPECT_EQ(state.switched_off, c.off) << c.text;
    }
}

}  // namespace
