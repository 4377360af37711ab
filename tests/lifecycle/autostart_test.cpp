// Login autostart against the real store: the registry of the build tree's private Wine prefix,
// or a desktop entry in a temporary XDG config home. Never the user's own settings.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "platform/autostart.hpp"
#include "support/run_process.hpp"
#include "support/temp_dir.hpp"

#ifdef _WIN32
#include <windows.h>

#include "platform/win32/text.hpp"
#else
#include <sys/stat.h>
#endif

namespace {

using glow::platform::AutostartEntry;

// The size is compared first because the subtraction is unsigned and would wrap round for a text
// shorter than the tail.
bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

#ifdef _WIN32

const wchar_t* const kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* const kApprovedKey =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run";
const wchar_t* const kName = L"Glowmere Player";

struct Value {
    LSTATUS status = ERROR_FILE_NOT_FOUND;
    DWORD type = REG_NONE;
    std::vector<unsigned char> bytes;
};

// Asks twice: the first call, without a buffer, gives the size, the second fetches the data.
// RRF_NOEXPAND leaves the variables in a REG_EXPAND_SZ value unexpanded, so the tests see the
// stored bytes. If the value is missing, the status says so and bytes stays empty.
Value read(const wchar_t* key, const wchar_t* name) {
    Value value;
    DWORD size = 0;
    value.status =
        RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type, nullptr, &size);
    if (value.status != ERROR_SUCCESS) return value;
    value.bytes.resize(size);
    value.status = RegGetValueW(HKEY_CURRENT_USER, key, name, RRF_RT_ANY | RRF_NOEXPAND, &value.type,
                                value.bytes.data(), &size);
    // The second call reports how many bytes it really stored, which may be fewer than the size
    // first announced.
    value.bytes.resize(size);
    return value;
}

// A failed ASSERT leaves only this helper; the calling test records the failure but runs on.
void write(const wchar_t* key, const wchar_t* name, DWORD type, const std::vector<unsigned char>& bytes) {
    ASSERT_EQ(
        RegSetKeyValueW(HKEY_CURRENT_USER, key, name, type, bytes.data(), static_cast<DWORD>(bytes.size())),
        ERROR_SUCCESS);
}

// Any failure to open the key counts as absent, not only a missing key.
bool key_exists(const wchar_t* key) {
    HKEY handle = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
    RegCloseKey(handle);
    return true;
}

// The + 1 takes in the terminating null, which c_str() guarantees to be there. With two-byte
// wchar_t, a text of 2 characters gives 6 bytes.
std::vector<unsigned char> utf16_bytes_with_null(const std::wstring& text) {
    const auto* begin = reinterpret_cast<const unsigned char*>(text.c_str());
    return {begin, begin + (text.size() + 1) * sizeof(wchar_t)};
}

// Reads the value through the system's own tool, a check that does not depend on read() above. The
// output is also printed, so it can be seen in the test log.
std::string reg_query(const std::string& key) {
    const auto outcome = glow::test::run_process("C:\\windows\\system32\\reg.exe",
                                                 {"query", "HKCU\\" + key, "/v", "Glowmere Player"});
    std::cout << "reg query HKCU\\" << key << " /v \"Glowmere Player\":" << outcome.out << std::flush;
    return outcome.out;
}

// Each test starts without our Run value, and with or without the approval key.
class Autostart : public testing::TestWithParam<bool> {
protected:
    // The results of the two deletions are ignored because there may be nothing to delete.
    // Removing the whole approval key also drops any record left by an earlier test.
    void SetUp() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kName);
        RegDeleteKeyW(HKEY_CURRENT_USER, kApprovedKey);
        if (approval_key()) {
            HKEY key = nullptr;
            ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApprovedKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                      &key, nullptr),
                      ERROR_SUCCESS);
            RegCloseKey(key);
        }
    }
    void TearDown() override {
        RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kName);
        RegDeleteKeyW(HKEY_CURRENT_USER, kApprovedKey);
    }
    bool approval_key() const { return GetParam(); }

    // What the user's "switch off" in the startup apps list writes.
    static void switch_off() {
        // Twelve bytes, so the record is long enough to be evaluated. The 0x9d at index 4 is what
        // the disable test looks for afterwards.
        write(kApprovedKey, kName, REG_BINARY,
              {0x03, 0, 0, 0, 0x9d, 0x3c, 0x51, 0x2b, 0x7f, 0x4e, 0xda, 0x01});
    }

    // The path contains spaces, so the expected values show whether it gets quoted.
    AutostartEntry entry{"Glowmere Player", "C:\\Program Files\\Glowmere Player\\glowmere-player.exe", {}};
};

TEST_P(Autostart, EnableWritesTheExactRunValueAndTheApprovalOnlyWhereItsKeyExists) {
    ASSERT_TRUE(glow::platform::enable_autostart(entry)) << "enable failed";

    const Value run = read(kRunKey, kName);
    ASSERT_EQ(run.status, ERROR_SUCCESS);
    EXPECT_EQ(run.type, static_cast<DWORD>(REG_SZ));
    // The space after the closing quote is part of the expected value, and the comparison covers
    // the terminating null as well.
    EXPECT_EQ(run.bytes,
              utf16_bytes_with_null(L"\"C:\\Program Files\\Glowmere Player\\glowmere-player.exe\" "));

    const Value approval = read(kApprovedKey, kName);
    if (approval_key()) {
        ASSERT_EQ(approval.status, ERROR_SUCCESS);
        EXPECT_EQ(approval.type, static_cast<DWORD>(REG_BINARY));
        EXPECT_EQ(approval.bytes, (std::vector<unsigned char>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    } else {
        EXPECT_FALSE(key_exists(kApprovedKey)) << "enable must never create the approval key";
    }
    EXPECT_TRUE(glow::platform::autostart_enabled(entry).value());

    // What an administrator sees.
    const std::string run_listing = reg_query("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run");
    // The \r\n right after the space pins the end of the line, so any text following the path
    // would be noticed.
    EXPECT_NE(run_listing.find("REG_SZ    \"C:\\Program Files\\Glowmere Player\\glowmere-player.exe\" \r\n"),
              std::string::npos);
    if (approval_key()) {
        const std::string approval_listing =
            reg_query("SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\StartupApproved\\Run");
        EXPECT_NE(approval_listing.find("REG_BINARY    020000000000000000000000"), std::string::npos);
    }
}

TEST_P(Autostart, DisableRemovesOnlyTheRunValue) {
    ASSERT_TRUE(glow::platform::enable_autostart(entry));
    if (approval_key()) switch_off();
    ASSERT_TRUE(glow::platform::disable_autostart(entry));
    EXPECT_EQ(read(kRunKey, kName).status, ERROR_FILE_NOT_FOUND);
    if (approval_key()) {
        // enable_autostart() writes 0 at this index, so 0x9d proves that the record from
        // switch_off() survived. If the record were gone, at() would throw and fail the test
        // instead of reading past the end.
        EXPECT_EQ(read(kApprovedKey, kName).bytes.at(4), 0x9d) << "the approval record keeps what it held";
    }
    EXPECT_FALSE(glow::platform::autostart_enabled(entry).value());
}

TEST_P(Autostart, ApprovalRecordDecidesTheQuery) {
    ASSERT_TRUE(glow::platform::enable_autostart(entry));
    // Without the key, enabling leaves no record, so only the Run value can decide and the rest of
    // the test does not apply.
    if (!approval_key()) {
        EXPECT_TRUE(glow::platform::autostart_enabled(entry).value())
            << "no record: undetermined, counts as on";
        return;
    }
    switch_off();
    EXPECT_FALSE(glow::platform::autostart_enabled(entry).value());
    // A start switches it back on.
    ASSERT_TRUE(glow::platform::enable_autostart(entry));
    // The whole record is replaced, not just its first byte: nothing of what switch_off() wrote
    // remains.
    EXPECT_EQ(read(kApprovedKey, kName).bytes,
              (std::vector<unsigned char>{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(glow::platform::autostart_enabled(entry).value());
    // Shorter than eight bytes: undetermined, which counts as on.
    write(kApprovedKey, kName, REG_BINARY, {0xFF, 0xFF, 0xFF, 0xFF});
    EXPECT_TRUE(glow::platform::autostart_enabled(entry).value());
}

// The second value names a different program than the entry does and still counts, so the query
// goes by the value's name and type, not by its command.
TEST_P(Autostart, OnlyATextValueCountsAsRegistered) {
    write(kRunKey, kName, REG_DWORD, {1, 0, 0, 0});
    EXPECT_FALSE(glow::platform::autostart_enabled(entry).value());
    write(kRunKey, kName, REG_EXPAND_SZ, utf16_bytes_with_null(L"%ProgramFiles%\\x.exe"));
    EXPECT_TRUE(glow::platform::autostart_enabled(entry).value());
}

// Runs every Autostart test twice, first with approval_key() false and then with it true.
INSTANTIATE_TEST_SUITE_P(ApprovalKey, Autostart, testing::Bool(),
                         [](const testing::TestParamInfo<bool>& param_info) {
                             return param_info.param ? "present" : "absent";
                         });

// The value is deleted first, so the failure does not depend on what ran before. The full text is
// compared with os_error_text() because the system words its messages itself; only the code at the
// end is fixed.
TEST(AutostartErrors, DisableOfAnAbsentValueFailsWithCode2) {
    const AutostartEntry entry{"Glowmere Player", "C:\\x.exe", {}};
    RegDeleteKeyValueW(HKEY_CURRENT_USER, kRunKey, kName);
    const auto status = glow::platform::disable_autostart(entry);
    ASSERT_FALSE(status);
    EXPECT_TRUE(ends_with(status.error_text(), " (os error 2)")) << status.error_text();
    EXPECT_EQ(status.error_text(), glow::win32::os_error_text(ERROR_FILE_NOT_FOUND));
}

#else  // Linux

// Points XDG_CONFIG_HOME into a temporary directory for the length of each test. The variable
// belongs to the whole process, so TearDown() has to put it back for whatever runs next.
class Autostart : public testing::Test {
protected:
    void SetUp() override {
        // The value is copied because setenv() may invalidate the pointer that getenv() gave. An
        // empty optional means the variable was not set, so TearDown() removes it rather than
        // leaving it empty.
        previous_ = std::getenv("XDG_CONFIG_HOME") != nullptr
                        ? std::optional<std::string>(std::getenv("XDG_CONFIG_HOME"))
                        : std::nullopt;
        ASSERT_EQ(setenv("XDG_CONFIG_HOME", config_home().c_str(), 1), 0);
    }
    void TearDown() override {
        if (previous_)
            setenv("XDG_CONFIG_HOME", previous_->c_str(), 1);
        else
            unsetenv("XDG_CONFIG_HOME");
    }
    // The fixture only names this directory and does not create it, so enable_autostart() has to
    // make it. The space in the name is there to be coped with as well.
    std::filesystem::path config_home() const { return dir_ / "config home"; }
    std::filesystem::path entry_file() const {
        return config_home() / "autostart" / "com.glowmere.player.desktop";
    }

    // What GNOME's startup settings write when the user switches the entry off.
    void switch_off(const std::string& line) {
        // The file is read in full before write_file() is called, so it can be written back to the
        // same path. The entry has a single group, so a line added at the end still belongs to it.
        glow::test::write_file(entry_file(), glow::test::read_file(entry_file()) + line + "\n");
    }

    AutostartEntry entry{"Glowmere Player", "/opt/Glowmere Player/glowmere-player", {}};

private:
    glow::test::TempDir dir_{"glowmere-autostart"};
    std::optional<std::string> previous_;
};

TEST_F(Autostart, EnableWritesAQuotedEntryInTheConfigHome) {
    EXPECT_FALSE(glow::platform::autostart_enabled(entry).value()) << "nothing registered yet";
    ASSERT_TRUE(glow::platform::enable_autostart(entry));
    EXPECT_EQ(
        glow::test::read_file(entry_file()),
        "[Desktop Entry]\nType=Application\nName=Glowmere Player\n"
        "Exec=\"/opt/Glowmere Player/glowmere-player\"\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
    struct stat info {};
    ASSERT_EQ(stat(entry_file().c_str(), &info), 0);
    // The mask removes the file type bits, leaving the permissions: the owner may write, everyone
    // may read, and nobody may execute.
    EXPECT_EQ(info.st_mode & 0777, 0644U);
    EXPECT_TRUE(glow::platform::autostart_enabled(entry).value());
    // Nothing but the entry is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry_file().parent_path()),
                            std::filesystem::directory_iterator()),
              1);
}

TEST_F(Autostart, TheDesktopsOffSwitchCountsAsOffAndEnableSwitchesBackOn) {
    // In the second round the file holds both enabled=true, from enabling, and the added
    // enabled=false; the query must answer off all the same.
    for (const std::string off : {"Hidden=true", "X-GNOME-Autostart-enabled=false"}) {
        ASSERT_TRUE(glow::platform::enable_autostart(entry));
        switch_off(off);
        EXPECT_FALSE(glow::platform::autostart_enabled(entry).value()) << off;
        ASSERT_TRUE(glow::platform::enable_autostart(entry));
        EXPECT_TRUE(glow::platform::autostart_enabled(entry).value()) << off;
    }
}

TEST_F(Autostart, DisableRemovesTheEntryAndFailsWithCode2WhenItIsAbsent) {
    ASSERT_TRUE(glow::platform::enable_autostart(entry));
    ASSERT_TRUE(glow::platform::disable_autostart(entry));
    EXPECT_FALSE(std::filesystem::exists(entry_file()));
    EXPECT_FALSE(glow::platform::autostart_enabled(entry).value());
    // The file is already gone, so this second call meets ENOENT, which is code 2 on Linux.
    const auto again = glow::platform::disable_autostart(entry);
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error_text(), "No such file or directory (os error 2)");
}

TEST_F(Autostart, AnUnwritableConfigHomeIsAnErrorText) {
    // The config home is a file: neither a directory can be made nor an entry read below it.
    glow::test::write_file(config_home(), "not a directory");
    const auto status = glow::platform::enable_autostart(entry);
    ASSERT_FALSE(status);
    // 17 is EEXIST, from making a directory where the file stands, and 20 is ENOTDIR, from a path
    // that leads through the file. Which one is reported depends on the step that fails first, so
    // both are accepted.
    EXPECT_TRUE(ends_with(status.error_text(), " (os error 17)") ||
                ends_with(status.error_text(), " (os error 20)"))
        << status.error_text();
    // The query does not pass the failure on: an entry that cannot be reached counts as off, and
    // value() still holds an answer.
    EXPECT_FALSE(glow::platform::autostart_enabled(entry).value());
}

#endif

}  // namespace
