/*
 * Runs a child process with its output and error redirected into two pipes, and gathers both
 * streams and the exit code in one coroutine. The Windows handles start out in RAII owners, pass
 * to asio objects once the child runs, and are then awaited together. The parent has to close its
 * copies of the write ends before draining, or the pipes would never report their end.
 */
#include "platform/process_runner.hpp"

#include <asio/experimental/awaitable_operators.hpp>
#include <asio/redirect_error.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <asio/windows/stream_handle.hpp>
#include <atomic>
#include <system_error>

#include "core/windows_command_line.hpp"
#include "platform/pipe_drain.hpp"
#include "platform/win32/handle.hpp"
#include "platform/win32/text.hpp"

namespace glow::platform {
namespace {

using namespace asio::experimental::awaitable_operators;

// An output pipe whose read end can be awaited: anonymous pipes have no overlapped I/O, so this
// is a named pipe with a name no one else uses. Only the write end is inheritable.
struct OutputPipe {
    win32::Handle read;
    win32::Handle write;
};

Result<OutputPipe> make_output_pipe() {
    static std::atomic<unsigned long> counter{0};
    const std::wstring name = L"\\\\.\\pipe\\glowmere-tool-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                              std::to_wstring(counter.fetch_add(1)) + L"-" +
                              std::to_wstring(GetTickCount64());
    OutputPipe pipe;
    // FILE_FLAG_FIRST_PIPE_INSTANCE makes creation fail if the name is already in use, and the
    // limit of one instance keeps a second server end from being added. Without security
    // attributes the read end is not inheritable.
    pipe.read.reset(CreateNamedPipeW(
        name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
        PIPE_TYPE_BYTE | PIPE_WAIT, 1, 0, 64 * 1024, 0, nullptr));
    if (!pipe.read) return make_error(win32::last_os_error_text());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    // Opening the name connects the write end at once. It is opened without FILE_FLAG_OVERLAPPED,
    // so the child gets an ordinary synchronous handle.
    pipe.write.reset(CreateFileW(name.c_str(), GENERIC_WRITE, 0, &inheritable, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!pipe.write) return make_error(win32::last_os_error_text());
    return pipe;
}

// The attribute list that names the only handles the child may inherit.
class InheritList {
public:
    explicit InheritList(std::vector<HANDLE> handles) : handles_(std::move(handles)) {
        SIZE_T size = 0;
        InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
        storage_.resize(size);
        list_ = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(storage_.data());
        ok_ = InitializeProcThreadAttributeList(list_, 1, 0, &size) != FALSE;
        if (ok_) {
            // Kept apart from ok_: if the update below fails, ok_ turns false but the initialised
            // list must still be deleted.
            initialised_ = true;
            ok_ = UpdateProcThreadAttribute(list_, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, handles_.data(),
                                            handles_.size() * sizeof(HANDLE), nullptr, nullptr) != FALSE;
        }
    }
    ~InheritList() {
        if (initialised_) DeleteProcThreadAttributeList(list_);
    }
    InheritList(const InheritList&) = delete;
    InheritList& operator=(const InheritList&) = delete;
    [[nodiscard]] bool ok() const { return ok_; }
    [[nodiscard]] LPPROC_THREAD_ATTRIBUTE_LIST get() const { return list_; }

private:
    // The attribute list keeps a pointer to this array rather than a copy, so it must stay alive
    // and unchanged until the list is deleted.
    std::vector<HANDLE> handles_;
    std::vector<unsigned char> storage_;
    LPPROC_THREAD_ATTRIBUTE_LIST list_ = nullptr;
    bool ok_ = false;
    bool initialised_ = false;
};

// Returns a failed wait as a value. An exception would make the && in run_tool cancel the two
// drains.
asio::awaitable<std::error_code> await_exit(asio::windows::object_handle& process) {
    std::error_code ec;
    co_await process.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    co_return ec;
}

std::string error_code_text(const std::error_code& ec) {
    return win32::os_error_text(static_cast<DWORD>(ec.value()));
}

}  // namespace

asio::awaitable<Result<ToolOutcome>> run_tool(std::string program, std::vector<std::string> args) {
    auto executor = co_await asio::this_coro::executor;

    auto out = make_output_pipe();
    if (!out) co_return out.error();
    auto err = make_output_pipe();
    if (!err) co_return err.error();

    // Standard input is passed on as it is, when there is one to pass.
    HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
    DWORD input_flags = 0;
    // Every handle in the inherit list must be inheritable or CreateProcessW fails, so an input
    // handle that is missing, stale or not inheritable is left out and the child gets none.
    const bool pass_input = input != nullptr && input != INVALID_HANDLE_VALUE &&
                            GetHandleInformation(input, &input_flags) != FALSE &&
                            (input_flags & HANDLE_FLAG_INHERIT) != 0;
    std::vector<HANDLE> inherited{out->write.get(), err->write.get()};
    if (pass_input) inherited.push_back(input);
    // Only these handles reach the child, even when another thread starts a child of its own
    // with inheritable pipe ends at the same moment.
    InheritList inherit(inherited);
    if (!inherit.ok()) co_return make_error(win32::last_os_error_text());

    STARTUPINFOEXW startup{};
    // The size of the extended structure, as EXTENDED_STARTUPINFO_PRESENT requires; with it
    // CreateProcessW reads lpAttributeList.
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = pass_input ? input : nullptr;
    startup.StartupInfo.hStdOutput = out->write.get();
    startup.StartupInfo.hStdError = err->write.get();
    startup.lpAttributeList = inherit.get();

    std::vector<std::wstring> wide_args;
    wide_args.reserve(args.size());
    for (const auto& arg : args) wide_args.push_back(win32::widen(arg));
    // No application name: the program is found by CreateProcess's own search (the application's
    // folder, the current folder, the system folders, PATH; ".exe" appended).
    std::wstring command_line = build_command_line(win32::widen(program), wide_args);

    PROCESS_INFORMATION info{};
    // CreateProcessW may write into the command line, hence the mutable buffer. Handle inheritance
    // must be TRUE for the handle list to apply; the list then narrows it.
    if (!CreateProcessW(nullptr, command_line.data(), nullptr, nullptr, TRUE,
                        CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT, nullptr, nullptr,
                        &startup.StartupInfo, &info)) {
        co_return make_error(win32::last_os_error_text());
    }
    win32::Handle process(info.hProcess);
    win32::Handle thread(info.hThread);
    thread.reset();
    // The child holds its own copies now. A pipe ends only when its last writer closes, so keeping
    // these open would leave both drains waiting forever.
    out->write.reset();
    err->write.reset();

    std::error_code failure;
    asio::windows::stream_handle out_pipe(executor);
    asio::windows::stream_handle err_pipe(executor);
    asio::windows::object_handle exit_watch(executor);
    // Each step runs only if the ones before it succeeded, and an owner releases its handle only
    // after asio has taken it. If the second assign fails, out_pipe closes the first read end and
    // err->read still closes the second.
    if (!failure) out_pipe.assign(out->read.get(), failure);
    if (!failure) out->read.release();
    if (!failure) err_pipe.assign(err->read.get(), failure);
    if (!failure) err->read.release();
    if (!failure) exit_watch.assign(process.get(), failure);
    if (!failure) process.release();
    if (failure) co_return make_error(error_code_text(failure));

    // All three waits run together. A tool that writes far more than the 64 KiB pipe buffer blocks
    // until someone reads, so waiting for its exit first, or draining one pipe after the other,
    // could hang.
    auto [out_data, err_data, exit_error] =
        co_await (drain(out_pipe) && drain(err_pipe) && await_exit(exit_watch));
    // All three have finished by now; the first error in the order output, error, exit is the one
    // reported.
    failure = out_data.error ? out_data.error : err_data.error ? err_data.error : exit_error;
    if (failure) co_return make_error(error_code_text(failure));
    DWORD code = 0;
    // exit_watch owns the process handle since the release above, so the code is read through it.
    if (!GetExitCodeProcess(exit_watch.native_handle(), &code))
        co_return make_error(win32::last_os_error_text());
    // The unsigned code is widened, so it stays positive: 0xC0000005 becomes 3221225477.
    co_return ToolOutcome{static_cast<long long>(code), std::move(out_data.bytes), std::move(err_data.bytes)};
}

}  // namespace glow::platform
