/* Measures one program on the Wayland compositor named by WAYLAND_DISPLAY:
 *
 *   measure IDLE_SECONDS COMMAND [ARGUMENT...]
 *
 * It starts the command with NELK_WAYLAND_TRACE naming a fresh file, into which the kit's
 * Wayland display (and the floor client) append "committed NS" once their first commit with
 * a buffer is flushed and "frame NS" once its first frame callback is done (CLOCK_MONOTONIC).
 * It prints one line of figures:
 *   commit_ms frame_ms rss_kb pss_kb cpu_ms switches exit_ms status
 * commit_ms, frame_ms: from just before fork and exec to those two moments;
 * rss_kb, pss_kb: resident and proportional memory 2 s after the frame (smaps_rollup);
 * cpu_ms, switches: CPU time and context switches of all its threads over IDLE_SECONDS;
 * exit_ms: from SIGTERM to the process being reaped; status: its exit status, or 128 + the
 * signal that ended it. A program that had ended by itself before the SIGTERM (a crash while
 * idle, say) has -1 as its exit_ms and its status marked "early-", as in early-139: what it
 * ended with says nothing of how it ends on SIGTERM. */
#define _GNU_SOURCE
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static long Field(const char* path, const char* key)
{
    FILE* file = fopen(path, "r");
    char line[256];
    long value = -1;
    size_t length = strlen(key);
    while (file && fgets(line, sizeof line, file))
        if (strncmp(line, key, length) == 0)
            value = strtol(line + length, NULL, 10);
    if (file)
        fclose(file);
    return value;
}

static void Usage(pid_t pid, long* switches, long* ticks)
{
    char path[128];
    *switches = 0;
    snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* tasks = opendir(path);
    struct dirent* entry;
    while (tasks && (entry = readdir(tasks))) {
        if (entry->d_name[0] == '.')
            continue;
        char status[192];
        snprintf(status, sizeof status, "%s/%s/status", path, entry->d_name);
        *switches += Field(status, "voluntary_ctxt_switches:")
            + Field(status, "nonvoluntary_ctxt_switches:");
    }
    if (tasks)
        closedir(tasks);
    snprintf(path, sizeof path, "/proc/%d/stat", pid);
    FILE* stat = fopen(path, "r");
    char text[1024] = "";
    if (stat) {
        if (!fgets(text, sizeof text, stat))
            text[0] = 0;
        fclose(stat);
    }
    char* after = strrchr(text, ')');
    unsigned long user = 0, system = 0;
    if (after)
        sscanf(after + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &user, &system);
    *ticks = (long)(user + system);
}

static void Pause(double ms)
{
    struct timespec pause
        = { (time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6) };
    while (nanosleep(&pause, &pause) != 0)
        ;
}

/* The time in the trace after the word, in ms of CLOCK_MONOTONIC; -1 while it is not there. */
static double Traced(const char* path, const char* word)
{
    FILE* file = fopen(path, "r");
    char line[128];
    double at = -1;
    size_t length = strlen(word);
    while (file && fgets(line, sizeof line, file))
        if (strncmp(line, word, length) == 0 && line[length] == ' ')
            at = strtoll(line + length + 1, NULL, 10) / 1e6;
    if (file)
        fclose(file);
    return at;
}

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: measure IDLE_SECONDS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    double idle_seconds = atof(argv[1]);
    char folder[] = "/tmp/measure-XXXXXX";
    if (!mkdtemp(folder))
        return 2;
    char trace[64];
    snprintf(trace, sizeof trace, "%s/trace", folder);
    int watch = inotify_init1(IN_CLOEXEC);
    inotify_add_watch(watch, folder, IN_CLOSE_WRITE);
    setenv("NELK_WAYLAND_TRACE", trace, 1);

    double started = Now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    double committed = -1, framed = -1;
    while (framed < 0 && Now() - started < 10000) {
        struct pollfd fd = { watch, POLLIN, 0 };
        if (poll(&fd, 1, 100) > 0) {
            char events[4096];
            if (read(watch, events, sizeof events) < 0)
                break;
        }
        committed = Traced(trace, "committed");
        framed = Traced(trace, "frame");
    }
    double commit_ms = committed < 0 ? -1 : committed - started;
    double frame_ms = framed < 0 ? -1 : framed - started;

    char path[128];
    Pause(2000);
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    long rss = Field(path, "Rss:"), pss = Field(path, "Pss:");

    long switches_before, ticks_before, switches_after, ticks_after;
    Usage(pid, &switches_before, &ticks_before);
    Pause(idle_seconds * 1000);
    Usage(pid, &switches_after, &ticks_after);
    double cpu_ms = (ticks_after - ticks_before) * 1000.0 / sysconf(_SC_CLK_TCK);

    int status = 0;
    int early = waitpid(pid, &status, WNOHANG) == pid;
    double terminated = Now();
    if (!early) {
        kill(pid, SIGTERM);
        waitpid(pid, &status, 0);
    }
    double exit_ms = early ? -1 : Now() - terminated;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    printf("%.2f %.2f %ld %ld %.0f %ld %.2f %s%d\n", commit_ms, frame_ms, rss, pss, cpu_ms,
        switches_after - switches_before, exit_ms, early ? "early-" : "", code);
    unlink(trace);
    rmdir(folder);
    return 0;
}
