/*
 * Checks the supervisor's decisions without real processes or real waiting: how it reads a pid,
 * words an exit status, quotes the restart command and runs its restart loop. Most loop tests call
 * play, which hands run a ScriptedSystem and returns what happened. The system and the instances
 * it starts append to one shared log, so comparing that log checks the order of messages, sleeps,
 * starts and releases as well as their text. Each start uses up one scripted Attempt, and a start
 * beyond the last one throws, which is how an endless loop is brought to a stop.
 */
#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "command_line.hpp"
#include "core/windows_command_line.hpp"
#include "supervisor.hpp"

namespace glow::watchdog {
namespace {

TEST(WatchdogPid, ParsesOnlyUnsigned32BitDecimal) {
    struct Case {
        std::string text;
        std::optional<std::uint32_t> pid;
    };
    // One leading plus and any number of leading zeros are accepted, so the limit is on the value
    // and not on the length: "+0004294967295" is the largest pid, and 4294967296 is one too many.
    // Blanks are refused on either side, not trimmed.
    const Case cases[] = {
        {"42", 42},
        {"+42", 42},
        {"007", 7},
        {"0", 0},
        {"4294967295", 4294967295U},
        {"+0004294967295", 4294967295U},
        {"4294967296", std::nullopt},
        {"99999999999999999999999", std::nullopt},
        {"-1", std::nullopt},
        {"+", std::nullopt},
        {"++1", std::nullopt},
        {"", std::nullopt},
        {" 1", std::nullopt},
        {"1 ", std::nullopt},
        {"1\n", std::nullopt},
        {"0x10", std::nullopt},
        {"1e3", std::nullopt},
        {"\xd9\xa1", std::nullopt},  // ARABIC-INDIC DIGIT ONE: a digit, but not an ASCII one
    };
    for (const auto& c : cases) EXPECT_EQ(parse_pid(c.text), c.pid) << '"' << c.text << '"';
}

TEST(WatchdogStatus, DecimalUnlessTheHighestBitIsSet) {
    EXPECT_EQ(exit_status_text(1), "exit code: 1");
    EXPECT_EQ(exit_status_text(143), "exit code: 143");
    // The border lies between these two values: 0x7fffffff is the last one printed in decimal and
    // 0x80000000 the first in hexadecimal, with lower-case digits.
    EXPECT_EQ(exit_status_text(0x7fffffffU), "exit code: 2147483647");
    EXPECT_EQ(exit_status_text(0x80000000U), "exit code: 0x80000000");
    EXPECT_EQ(exit_status_text(0xC0000005U), "exit code: 0xc0000005");
    EXPECT_EQ(exit_status_text(0xFFFFFFFFU), "exit code: 0xffffffff");
}

TEST(WatchdogCommandLine, TheChildSeesThePathAndOneSwitch) {
    // Each path strains the quoting in its own way: spaces, a tab, characters special to a shell,
    // letters outside ASCII. The one ending in a backslash also has spaces, so it needs quotes,
    // and a single backslash before the closing quote would escape that quote and swallow the
    // switch.
    const std::wstring paths[] = {
        L"C:\\Program Files\\Glowmere Player\\glowmere-player.exe",
        L"C:\\plain\\app.exe",
        L"relative app.exe",
        L"C:\\odd\\a&b^c%PATH%(1) ;,=.exe",
        L"C:\\tab\there\\app.exe",
        L"C:\\ends in a backslash\\",
        L"C:\\caf\u00e9 \u65e5\u672c\\app.exe",
    };
    for (const auto& path : paths) {
        // Splitting the finished line again checks what the child would receive, whatever form of
        // quoting was used to build it.
        const auto argv = glow::split_command_line(restart_command_line(path));
        EXPECT_EQ(argv, (std::vector<std::wstring>{path, L"--no-watchdog"}));
    }
}

// A system that plays a script and logs every call, so the order of lines, sleeps, starts and
// releases can be compared as one sequence.
struct Attempt {
    std::variant<Failure, std::uint32_t> start;         // a start failure, or the started id
    std::variant<Failure, std::uint32_t> end{0xdeadU};  // the wait's result, when started
};

// Thrown by ScriptedSystem::start when the script is used up. It has to pass through run uncaught,
// since play turns it into ran_out.
struct OutOfScript {};

class ScriptedSystem final : public System {
public:
    ScriptedSystem(std::optional<std::uint32_t> initial, std::deque<Attempt> attempts)
        : initial_(initial), attempts_(std::move(attempts)) {}

    std::vector<std::string> log;
    bool ending = false;  // the session's end, as the system reports it

    bool session_ending() override { return ending; }
    // The pid is only logged. The scripted answer is the initial process's exit code, or nullopt
    // when its end could not be observed.
    std::optional<std::uint32_t> wait_for_exit_code(std::uint32_t pid) override {
        log.push_back("watch " + std::to_string(pid));
        return initial_;
    }
    void sleep(std::chrono::milliseconds duration) override {
        log.push_back("sleep " + std::to_string(duration.count()));
    }
    Outcome<std::unique_ptr<Instance>> start(const std::string& path) override {
        // Logged before the script is checked, so the attempt that finds no script left still
        // shows up as the last entry.
        log.push_back("start " + path);
        if (attempts_.empty()) throw OutOfScript{};
        // Copied, because pop_front destroys the element that a reference would point to.
        const Attempt attempt = attempts_.front();
        attempts_.pop_front();
        if (const auto* failure = std::get_if<Failure>(&attempt.start)) return *failure;
        // The instance writes to this object's log through a reference, so it must be gone before
        // the system is.
        return std::make_unique<ScriptedInstance>(std::get<std::uint32_t>(attempt.start), attempt.end, log);
    }
    void write_out(std::string_view text) override { log.push_back("out " + std::string(text)); }
    void write_err(std::string_view text) override { log.push_back("err " + std::string(text)); }

private:
    class ScriptedInstance final : public Instance {
    public:
        ScriptedInstance(std::uint32_t id, std::variant<Failure, std::uint32_t> end,
                         std::vector<std::string>& log)
            : id_(id), end_(std::move(end)), log_(log) {}
        // Marks the moment run lets go of the instance, so a test can see that this comes after
        // its end is reported and before the next wait.
        ~ScriptedInstance() override { log_.push_back("release " + std::to_string(id_)); }
        // A copy would log a second release for the same id.
        ScriptedInstance(const ScriptedInstance&) = delete;
        ScriptedInstance& operator=(const ScriptedInstance&) = delete;
        [[nodiscard]] std::uint32_t id() const override { return id_; }
        Outcome<std::uint32_t> wait() override {
            log_.push_back("wait " + std::to_string(id_));
            if (const auto* failure = std::get_if<Failure>(&end_)) return *failure;
            return std::get<std::uint32_t>(end_);
        }

    private:
        std::uint32_t id_;
        std::variant<Failure, std::uint32_t> end_;
        std::vector<std::string>& log_;
    };

    std::optional<std::uint32_t> initial_;
    std::deque<Attempt> attempts_;
};

// These match the 2 and 10 seconds named in the messages. ScriptedSystem::sleep only records them,
// so the tests take no such time.
constexpr Delays kTestDelays{std::chrono::milliseconds(2000), std::chrono::milliseconds(10000)};

struct Run {
    // Stays at -1 when the script runs out, since run then never returns a value.
    int exit_code = -1;
    bool ran_out = false;
    std::vector<std::string> log;
};

// Plays one whole supervision and reports its exit code or the fact that the script ran out. The
// arguments include the program name in first place, as run expects.
Run play(std::vector<std::string> args, std::optional<std::uint32_t> initial,
         std::deque<Attempt> attempts = {}) {
    ScriptedSystem system(initial, std::move(attempts));
    Run result;
    try {
        result.exit_code = run(args, system, kTestDelays);
    } catch (const OutOfScript&) {
        result.ran_out = true;
    }
    // Read after the try block, so the log is kept on both ways out, and instances destroyed while
    // the exception passed have already logged their release.
    result.log = system.log;
    return result;
}

using Log = std::vector<std::string>;

TEST(WatchdogRun, ArgumentErrorsEndWithOneLineAndCodeOne) {
    struct Case {
        std::vector<std::string> args;
        std::string line;
    };
    // The program name counts as an argument, so two entries are still too few, and the usage line
    // says "watchdog" whatever that name is. A bad pid is echoed unchanged, blanks included. In
    // the last case the valid "0" behind it is not tried instead.
    const Case cases[] = {
        {{"watchdog"}, "err Usage: watchdog <app_executable_path> <pid>\n"},
        {{"C:\\any\\name.exe", "app"}, "err Usage: watchdog <app_executable_path> <pid>\n"},
        {{"watchdog", "app", "-1"}, "err Invalid PID: -1\n"},
        {{"watchdog", "app", ""}, "err Invalid PID: \n"},
        {{"watchdog", "app", " 12"}, "err Invalid PID:  12\n"},
        {{"watchdog", "app", "4294967296", "0"}, "err Invalid PID: 4294967296\n"},
    };
    for (const auto& c : cases) {
        const auto result = play(c.args, 0);
        EXPECT_EQ(result.exit_code, 1);
        // The error must be the entire log: nothing was watched, slept on or started.
        EXPECT_EQ(result.log, Log{c.line});
    }
}

TEST(WatchdogRun, InitialNormalEndStopsWithoutStartingAnything) {
    // "+007" is shown as the parsed number 7, and the surplus argument has no effect. This way out
    // does not print "Watchdog exiting.", unlike the one after a restarted instance ends normally.
    const auto result = play({"watchdog", "C:\\app dir\\app.exe", "+007", "ignored"}, 0);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.log, (Log{
                              "out Watchdog starting - monitoring PID 7 at: C:\\app dir\\app.exe\n",
                              "watch 7",
                              "out Initial process (PID 7) exited normally (code 0). Watchdog stopping.\n",
                          }));
}

TEST(WatchdogRun, EveryKindOfFailureCountsAndTheFourthAttemptWaitsLonger) {
    // The initial crash does not use up one of the three quick retries. The failed start, the
    // crash of 100 and the failed wait on 101 do, so the fourth attempt waits 10 seconds, and so
    // does the fifth. The same code is worded in two ways: for the initial process as a signed
    // number, 3221225477 - 4294967296 = -1073741819, and for instance 102 as 0xc0000005.
    const auto result = play({"watchdog", "app", "4242"}, 0xC0000005U,
                             {
                                 {Failure{"not there (os error 2)"}},
                                 {100U, 1U},
                                 {101U, Failure{"bad handle (os error 6)"}},
                                 {102U, 0xC0000005U},
                                 {103U, 0U},
                             });
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(
        result.log,
        (Log{
            "out Watchdog starting - monitoring PID 4242 at: app\n",
            "watch 4242",
            "out Initial process (PID 4242) crashed with exit code -1073741819. Starting restart loop...\n",
            "out retrying 1/3 - Starting application in 2 seconds..\n",
            "sleep 2000",
            "start app",
            "err Failed to start application: not there (os error 2)\n",
            "out retrying 2/3 - Starting application in 2 seconds..\n",
            "sleep 2000",
            "start app",
            "out Application started with PID: 100\n",
            "wait 100",
            "out Application crashed with status: exit code: 1\n",
            "release 100",
            "out retrying 3/3 - Starting application in 2 seconds..\n",
            "sleep 2000",
            "start app",
            "out Application started with PID: 101\n",
            "wait 101",
            "err Error waiting for process: bad handle (os error 6)\n",
            "release 101",
            "out failures detected,waiting 10 seconds before retry..\n",
            "sleep 10000",
            "start app",
            "out Application started with PID: 102\n",
            "wait 102",
            "out Application crashed with status: exit code: 0xc0000005\n",
            "release 102",
            "out failures detected,waiting 10 seconds before retry..\n",
            "sleep 10000",
            "start app",
            "out Application started with PID: 103\n",
            "wait 103",
            "out Application exited normally. Watchdog stopping.\n",
            "release 103",
            "out Watchdog exiting.\n",
        }));
}

TEST(WatchdogRun, UnobservableEndStartsTheLoopAndFailedStartsRepeatForEver) {
    // Six failures cover the three quick retries and three long ones, enough to see that the count
    // does not start over.
    std::deque<Attempt> failures(6, Attempt{Failure{"gone (os error 2)"}});
    const auto result = play({"watchdog", "missing.exe", "4294967295"}, std::nullopt, failures);
    ASSERT_TRUE(result.ran_out);  // it would go on: the script simply ended
    Log expected{
        "out Watchdog starting - monitoring PID 4294967295 at: missing.exe\n",
        "watch 4294967295",
        "out Could not determine exit status for PID 4294967295. Assuming crash. Starting restart loop...\n",
    };
    for (int n = 1; n <= 6; ++n) {
        if (n <= 3) {
            expected.push_back("out retrying " + std::to_string(n) +
                               "/3 - Starting application in 2 seconds..\n");
            expected.emplace_back("sleep 2000");
        } else {
            expected.emplace_back("out failures detected,waiting 10 seconds before retry..\n");
            expected.emplace_back("sleep 10000");
        }
        expected.emplace_back("start missing.exe");
        expected.emplace_back("err Failed to start application: gone (os error 2)\n");
    }
    // The seventh attempt gets as far as its start entry and then throws, so no failure line
    // follows it.
    expected.emplace_back("out failures detected,waiting 10 seconds before retry..\n");
    expected.emplace_back("sleep 10000");
    expected.emplace_back("start missing.exe");
    EXPECT_EQ(result.log, expected);
}

}  // namespace
}  // namespace glow::watchdog

namespace glow::watchdog {
namespace {

TEST(WatchdogRun, NothingIsStartedWhileTheSessionEnds) {
    // The script does offer an instance, so a start made by mistake would appear in the log as
    // start, wait and release. Here run is called directly because ending must be set first, which
    // play has no argument for.
    ScriptedSystem system(139U, {{100U, 0U}});
    system.ending = true;
    EXPECT_EQ(run(std::vector<std::string>{"watchdog", "app", "42"}, system, kTestDelays), 0);
    // The session's end is acted on after the sleep and before the start: the retry is still
    // announced and waited for, then supervision stops with code 0.
    EXPECT_EQ(system.log,
              (Log{
                  "out Watchdog starting - monitoring PID 42 at: app\n",
                  "watch 42",
                  "out Initial process (PID 42) crashed with exit code 139. Starting restart loop...\n",
                  "out retrying 1/3 - Starting application in 2 seconds..\n",
                  "sleep 2000",
                  "out The session is ending; not restarting. Watchdog stopping.\n",
              }));
}

}  // namespace
}  // namespace glow::watchdog
