// Another node's program holding a lock on a BBS file: takes an open-file-
// description lock over a region, says "locked" on standard output, holds it for
// the seconds given (or until it is killed when none are), then ends.
//
//   nodes_lock_holder FILE OFFSET LENGTH [SECONDS]
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>

int main(int argc, char** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: %s FILE OFFSET LENGTH [SECONDS]\n", argv[0]);
        return 1;
    }
    int fd = open(argv[1], O_RDWR);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    struct flock region {};
    region.l_type = F_WRLCK;
    region.l_whence = SEEK_SET;
    region.l_start = std::atol(argv[2]);
    region.l_len = std::atol(argv[3]);
    if (fcntl(fd, F_OFD_SETLKW, &region) != 0) {
        std::perror("lock");
        return 1;
    }
    std::printf("locked\n");
    std::fflush(stdout);
    if (argc > 4) {
        double seconds = std::atof(argv[4]);
        timespec held{static_cast<time_t>(seconds), static_cast<long>((seconds - static_cast<time_t>(seconds)) * 1e9)};
        nanosleep(&held, nullptr);
    } else {
        for (;;) pause();
    }
    return 0;
}
