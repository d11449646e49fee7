// harbord: detaches from the starting process and serves until shut down.
#include "harbord/harbord.h"

#include <cstdlib>
#include <sys/stat.h>
#include <unistd.h>

int main()
{
    pid_t pid = fork();
    if (pid < 0)
        return -1;
    if (pid > 0)
        return 0;
    setsid();
    if (chdir("/") != 0)
        return 1;
    // Group members may file and log beside us; nobody else may write.
    umask(002);
    while (NRLSS_StorScpProcess() == 1) {
    }
    exit(1);
}
