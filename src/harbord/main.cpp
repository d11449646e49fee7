// harbord: starts the daemon and ends once it serves, or with status 1 when
// it could not start (the reason on standard error).
#include "harbord/harbord.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int main()
{
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0)
        return 1;
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0) {
        // The daemon writes one byte once it serves and has let go of our
        // standard streams; an end of file means it gave up.
        close(ready[1]);
        char c = 0;
        ssize_t n;
        do
            n = read(ready[0], &c, 1);
        while (n < 0 && errno == EINTR);
        if (n == 1 && c == 'R')
            return 0;
        waitpid(pid, nullptr, 0);
        return 1;
    }
    close(ready[0]);
    setsid();
    if (chdir("/") != 0)
        return 1;
    // Group members may file and log beside us; nobody else reads anything.
    umask(007);
    NRLSS_SetStartupPipe(ready[1]);
    while (NRLSS_StorScpProcess() == 1) {
    }
    NRLSS_End(1);
}
