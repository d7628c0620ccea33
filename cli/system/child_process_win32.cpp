#include <windows.h>

#include <atomic>

#include "cli/system/child_process.h"
#include "platform/win32/system_message.h"

struct ChildProcess::Native {
    HANDLE process = nullptr;
    HANDLE output = nullptr;
};

namespace {

// One argument as the C runtime splits a command line: quotes around it, and
// backslashes doubled where a quote follows them.
void AppendQuoted(std::string& line, const std::string& word) {
    line.push_back('"');
    std::size_t backslashes = 0;
    for (const char c : word) {
        if (c == '\\') {
            ++backslashes;
            continue;
        }
        if (c == '"') {
            line.append(backslashes * 2 + 1, '\\');
        } else {
            line.append(backslashes, '\\');
        }
        backslashes = 0;
        line.push_back(c);
    }
    line.append(backslashes * 2, '\\');
    line.push_back('"');
}

// Every program this one starts runs in one job that ends them all when its
// last handle closes: when this program ends, however it ends (killed from
// the task manager, crashed), the system closes the handle. Where the system
// refuses (Windows before 8, when this program runs in a job already), a
// program runs outside it, as it would without: able to outlive this one.
HANDLE ChildrenJob() {
    static const HANDLE job = [] {
        HANDLE made = CreateJobObjectA(nullptr, nullptr);
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (made != nullptr && !SetInformationJobObject(made, JobObjectExtendedLimitInformation,
                                                        &limits, sizeof limits)) {
            CloseHandle(made);
            made = nullptr;
        }
        return made;
    }();
    return job;
}

}  // namespace

ChildProcess::ChildProcess(std::unique_ptr<Native> native) : m_native(std::move(native)) {}

std::unique_ptr<ChildProcess> ChildProcess::Start(const std::string& program,
                                                  const std::vector<std::string>& args,
                                                  std::string& problem) {
    SECURITY_ATTRIBUTES inheritable{};
    inheritable.nLength = sizeof inheritable;
    inheritable.bInheritHandle = TRUE;
    HANDLE readEnd = nullptr;
    HANDLE writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &inheritable, 0)) {
        problem = SystemMessageText(GetLastError());
        return nullptr;
    }
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    HANDLE nothing =
        CreateFileA("NUL", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                    &inheritable, OPEN_EXISTING, 0, nullptr);

    std::string commandLine;
    AppendQuoted(commandLine, program);
    for (const std::string& arg : args) {
        commandLine.push_back(' ');
        AppendQuoted(commandLine, arg);
    }
    // Only these handles reach the child, not those of the units started before it.
    HANDLE inherited[] = {writeEnd, nothing};
    SIZE_T listSize = 0;
    InitializeProcThreadAttributeList(nullptr, 1, 0, &listSize);
    std::vector<char> listBytes(listSize);
    auto* list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(listBytes.data());
    InitializeProcThreadAttributeList(list, 1, 0, &listSize);
    UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                              sizeof inherited, nullptr, nullptr);
    STARTUPINFOEXA startup{};
    startup.StartupInfo.cb = sizeof startup;
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = nothing;
    startup.StartupInfo.hStdOutput = writeEnd;
    startup.StartupInfo.hStdError = nothing;
    startup.lpAttributeList = list;
    PROCESS_INFORMATION started{};
    // Suspended until it is in the job, so that nothing it starts escapes it.
    const BOOL ok = CreateProcessA(program.c_str(), commandLine.data(), nullptr, nullptr, TRUE,
                                   EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED, nullptr,
                                   nullptr, &startup.StartupInfo, &started);
    const DWORD error = GetLastError();
    DeleteProcThreadAttributeList(list);
    CloseHandle(writeEnd);
    if (nothing != INVALID_HANDLE_VALUE) {
        CloseHandle(nothing);
    }
    if (!ok) {
        CloseHandle(readEnd);
        problem = SystemMessageText(error);
        return nullptr;
    }
    if (ChildrenJob() != nullptr) {
        AssignProcessToJobObject(ChildrenJob(), started.hProcess);
    }
    ResumeThread(started.hThread);
    CloseHandle(started.hThread);
    auto native = std::make_unique<Native>();
    native->process = started.hProcess;
    native->output = readEnd;
    return std::unique_ptr<ChildProcess>(new ChildProcess(std::move(native)));
}

ChildProcess::~ChildProcess() {
    if (WaitForSingleObject(m_native->process, 0) != WAIT_OBJECT_0) {
        TerminateProcess(m_native->process, kKilledStatus);
        WaitForSingleObject(m_native->process, INFINITE);
    }
    CloseHandle(m_native->process);
    CloseHandle(m_native->output);
}

std::size_t ChildProcess::ReadOutput(char* buffer, std::size_t size) {
    DWORD got = 0;
    if (!ReadFile(m_native->output, buffer, static_cast<DWORD>(size), &got, nullptr)) {
        return 0;
    }
    return got;
}

int ChildProcess::Wait() {
    WaitForSingleObject(m_native->process, INFINITE);
    DWORD status = 1;
    GetExitCodeProcess(m_native->process, &status);
    return static_cast<int>(status);
}

void ChildProcess::RequestStop() {
    // The console's Ctrl-C has reached the child already.
}

void ChildProcess::Kill() {
    TerminateProcess(m_native->process, kKilledStatus);
}

std::string OwnProgramPath() {
    char path[MAX_PATH];
    const DWORD size = GetModuleFileNameA(nullptr, path, MAX_PATH);
    return size > 0 && size < MAX_PATH ? std::string(path, size) : std::string();
}
