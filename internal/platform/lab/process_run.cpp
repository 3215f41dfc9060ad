/*
 * Starts a host program, gathers what it prints and turns the way it ended into a result.
 * runHostToolAnyExit spawns the child with two pipes, drain empties both while the child runs, and
 * waitpid then gives the status. The other functions are built on it: runHostToolOutput gives the
 * output only for exit code 0 and otherwise hands the run to toolFailure for the message, and
 * runHostTool drops that output.
 */
#include "internal/platform/lab/process_run.h"

#include "internal/base/format.h"

#ifndef _WIN32
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <poll.h>

#include <cerrno>
#include <cstring>
#endif

namespace orlix::lab {

#ifdef _WIN32

Result<HostToolRun> runHostToolAnyExit(const std::vector<std::string>& argv) {
    // The functions after the #endif are compiled in both builds, so here they pass this error on
    // to their callers.
    return fail(errorf("run %s: starting host tools is not supported by this build", argv.empty() ? "" : argv[0]));
}

#else

namespace {

// Reads both pipes until both are closed; `out` is capped so a runaway tool
// cannot exhaust memory, `err` keeps its last 16 KiB for the message.
void drain(int outFd, int errFd, std::string& out, std::string& err) {
    pollfd fds[2] = {{outFd, POLLIN, 0}, {errFd, POLLIN, 0}};
    // After a hang-up a pipe can still hold data, so an entry is closed only when read gives 0 or
    // a real error, not on POLLHUP itself.
    char buf[65536];
    int open = 2;
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
            if (errno == EINTR) continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
            ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                // poll skips an entry whose descriptor is negative; the caller still owns the real
                // descriptor and closes it.
                fds[i].fd = -1;
                --open;
                continue;
            }
            std::string& into = i == 0 ? out : err;
            // Past 256 MiB the bytes are still read but dropped: if reading stopped, the tool
            // would block on a full pipe and never exit.
            if (i == 0 && out.size() >= (256u << 20)) continue;
            into.append(buf, static_cast<size_t>(n));
            // Cutting to 16 KiB only above 32 KiB avoids moving the text on every read: 40000
            // bytes lose their first 23616 and keep 16384.
            if (i == 1 && err.size() > 32768) err.erase(0, err.size() - 16384);
        }
    }
}

}  // namespace

Result<HostToolRun> runHostToolAnyExit(const std::vector<std::string>& argv) {
    if (argv.empty()) return fail(Error::make("run: no program"));
    int outPipe[2], errPipe[2];
    if (::pipe(outPipe) != 0) return fail(errorf("run %s: pipe: %s", argv[0], std::strerror(errno)));
    if (::pipe(errPipe) != 0) {
        // The close calls may overwrite errno, so it is saved for the message.
        int code = errno;
        ::close(outPipe[0]);
        ::close(outPipe[1]);
        return fail(errorf("run %s: pipe: %s", argv[0], std::strerror(code)));
    }
    std::vector<char*> args;
    // These pointers borrow the strings of `argv`, which must stay unchanged until the spawn
    // returns.
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    // posix_spawn, not fork: a fork copies the page tables of this process,
    // which under the sanitizers map terabytes of shadow memory.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, outPipe[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, errPipe[1], STDERR_FILENO);
    // The actions run in the child in the order added, so the pipe ends are closed only after they
    // were duplicated onto standard output and error.
    for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    pid_t pid = 0;
    const int spawned = ::posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        for (int fd : {outPipe[0], outPipe[1], errPipe[0], errPipe[1]}) ::close(fd);
        // As a shell reports a program it cannot start.
        return HostToolRun{.exitCode = 127, .output = {}, .errors = "cannot start program\n"};
    }
    ::close(outPipe[1]);
    ::close(errPipe[1]);
    std::string output, errors;
    // The parent's write ends must be closed by now, or the reads would never see the end. Waiting
    // for the child first could hang, as it may be blocked on a full pipe.
    drain(outPipe[0], errPipe[0], output, errors);
    ::close(outPipe[0]);
    ::close(errPipe[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return fail(errorf("run %s: wait: %s", argv[0], std::strerror(errno)));
    }
    HostToolRun run;
    // A tool killed by signal 9 gives 128 + 9 = 137.
    run.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    run.output = std::move(output);
    run.errors = std::move(errors);
    return run;
}

#endif

Result<std::string> runHostToolOutput(const std::vector<std::string>& argv) {
    HostToolRun run = TRY(runHostToolAnyExit(argv));
    if (run.exitCode == 0) return std::move(run.output);
    return fail(toolFailure(argv, run));
}

Error toolFailure(const std::vector<std::string>& argv, const HostToolRun& run) {
    // Some tools say why on standard output only.
    const std::string& text = run.errors.empty() ? run.output : run.errors;
    // Only the last 16384 bytes are kept, as standard output can be far longer; line ends are
    // trimmed because the text closes the message.
    std::string why = text.substr(text.size() > 16384 ? text.size() - 16384 : 0);
    while (!why.empty() && (why.back() == '\n' || why.back() == '\r')) why.pop_back();
    return errorf("run %s: exit status %d: %s", argv.empty() ? "" : argv[0], run.exitCode, why);
}

Status runHostTool(const std::vector<std::string>& argv) {
    TRY(runHostToolOutput(argv));
    return ok();
}

}  // namespace orlix::lab
