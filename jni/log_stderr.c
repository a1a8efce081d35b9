/* stderr stand-in for the Android log on targets without one. Lines look
 * like the host liblog's: "TAG P MM-DD HH:MM:SS PID TID message". */
#define _GNU_SOURCE  // NOLINT(bugprone-reserved-identifier): glibc's feature macro
#include <android/log.h>

#include <stdarg.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

static char priority_letter(int prio) {
    static const char letters[] = "??VDIWEFS";
    return (prio >= 0 && prio < (int)(sizeof letters - 1)) ? letters[prio] : '?';
}

int __android_log_print(int prio, const char* tag, const char* fmt, ...) {
    char message[1024];
    va_list args;
    va_start(args, fmt);
    vsnprintf(message, sizeof message, fmt, args);
    va_end(args);

    char stamp[32] = "";
    struct tm local;
    const time_t now = time(NULL);
    if (localtime_r(&now, &local)) strftime(stamp, sizeof stamp, "%m-%d %H:%M:%S", &local);

    /* One fprintf per line, so lines from different threads do not mix. */
    return fprintf(stderr, "%s %c %s %d %ld %s\n", tag ? tag : "", priority_letter(prio), stamp,
                   (int)getpid(), (long)syscall(SYS_gettid), message);
}
