// pending-stop SIGNAL PROGRAM [ARGUMENT]...: starts PROGRAM with SIGNAL
// already pending and blocked, as a stop that came before the program could
// take it: it is delivered once the program unblocks it or waits for it.

#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fputs("usage: pending-stop SIGNAL PROGRAM [ARGUMENT]...\n", stderr);
        return 2;
    }
    const int signal = std::atoi(argv[1]);
    sigset_t blocked;
    sigemptyset(&blocked);
    sigaddset(&blocked, signal);
    sigprocmask(SIG_BLOCK, &blocked, nullptr);
    kill(getpid(), signal);
    execv(argv[2], argv + 2);
    std::perror("pending-stop: cannot start the program");
    return 127;
}
