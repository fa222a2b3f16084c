/*
 * Runs test code in forked children so that a file-size limit or a kill hits only the child. One
 * function sends the body's text back through a pipe; the other reports only how the child ended.
 * In both, exceptions are caught inside the child, so they never unwind into the parent's copied
 * stack.
 */
#include "support/FaultInjection.h"

#include <csignal>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace keldor::test {

std::string InChildWithFileSizeLimit(std::uint64_t limit, const std::function<std::string()>& body)
{
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return "<no pipe>";
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        std::signal(SIGXFSZ, SIG_IGN);
        rlimit rl{static_cast<rlim_t>(limit), static_cast<rlim_t>(limit)};
        std::string out = "<no limit>";
        if (::setrlimit(RLIMIT_FSIZE, &rl) == 0) {
            try {
                out = body();
            } catch (...) {
                out = "<threw>";
            }
        }
        std::size_t done = 0;
        // A pipe may take only part of the data at once. The file-size limit does not apply to
        // pipes, so the result gets through even after the limit was hit.
        while (done < out.size()) {
            const ssize_t w = ::write(pipeFds[1], out.data() + done, out.size() - done);
            if (w <= 0)
                break;
            done += static_cast<std::size_t>(w);
        }
        ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string result;
    char buffer[4096];
    ssize_t r;
    // Reading to the end before waiting keeps a child with a long result from blocking on a full
    // pipe.
    while ((r = ::read(pipeFds[0], buffer, sizeof buffer)) > 0)
        result.append(buffer, static_cast<std::size_t>(r));
    ::close(pipeFds[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "<died>";
    return result;
}

bool ChildKilled(const std::function<void()>& body)
{
    const pid_t child = ::fork();
    if (child == 0) {
        try {
            body();
        } catch (...) {
        }
        ::_exit(0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

} // namespace keldor::test
