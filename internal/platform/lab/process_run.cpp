#include "internal/platform/lab/process_run.h"

#include "internal/base/format.h"

#ifndef _WIN32
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#endif

namespace orlix::lab {

#ifdef _WIN32

Status runHostTool(const std::vector<std::string>& argv) {
    return fail(errorf("run %s: starting host tools is not supported by this build", argv.empty() ? "" : argv[0]));
}

#else

Status runHostTool(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(Error::make("run: no program"));
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return fail(errorf("run %s: pipe: %s", argv[0], std::strerror(errno)));
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = ::fork();
    if (pid < 0) {
        int code = errno;
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        return fail(errorf("run %s: fork: %s", argv[0], std::strerror(code)));
    }
    if (pid == 0) {
        ::dup2(pipeFds[1], STDERR_FILENO);
        ::dup2(pipeFds[1], STDOUT_FILENO);
        ::close(pipeFds[0]);
        ::close(pipeFds[1]);
        ::execvp(args[0], args.data());
        const char msg[] = "cannot start program\n";
        (void)!::write(STDERR_FILENO, msg, sizeof msg - 1);
        ::_exit(127);
    }
    ::close(pipeFds[1]);
    std::string output;
    char buf[4096];
    for (;;) {
        ssize_t n = ::read(pipeFds[0], buf, sizeof buf);
        if (n > 0) {
            if (output.size() < 16384) output.append(buf, static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
    }
    ::close(pipeFds[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(errorf("run %s: wait: %s", argv[0], std::strerror(errno)));
    }
    while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return ok();
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return fail(errorf("run %s: exit status %d: %s", argv[0], code, output));
}

#endif

}  // namespace orlix::lab
