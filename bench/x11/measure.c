/* Measures one program on the X display named by DISPLAY, as a person would see it start:
 *
 *   measure IDLE_SECONDS COMMAND [ARGUMENT...]
 *
 * It subscribes to the root window's substructure notices, then starts the command (its
 * standard input is the caller's) and prints one line of figures:
 *   map_ms rss_kb pss_kb cpu_ms switches exit_ms status
 * map_ms: from just before fork and exec to the first top-level window being mapped;
 * rss_kb, pss_kb: resident and proportional memory 2 s after the map (smaps_rollup);
 * cpu_ms, switches: CPU time and context switches of all its threads over IDLE_SECONDS;
 * exit_ms: from SIGTERM to the process being reaped; status: its exit status, or 128 + the
 * signal that ended it. All times are CLOCK_MONOTONIC. */
#define _GNU_SOURCE
#include <dirent.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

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

/* Context switches of every live thread, and CPU time in clock ticks. */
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
    /* After the name: state, then fields 4 to 13, then utime (14) and stime (15). */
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

int main(int argc, char** argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: measure IDLE_SECONDS COMMAND [ARGUMENT...]\n");
        return 2;
    }
    double idle_seconds = atof(argv[1]);
    xcb_connection_t* connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "measure: no X display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), NULL));

    double started = Now();
    pid_t pid = fork();
    if (pid == 0) {
        /* The connection's socket closes on exec; disconnecting here would end it for the
         * parent as well. */
        execvp(argv[2], argv + 2);
        _exit(127);
    }

    double mapped = -1;
    while (mapped < 0 && Now() - started < 10000) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            struct pollfd fd = { xcb_get_file_descriptor(connection), POLLIN, 0 };
            poll(&fd, 1, 100);
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            mapped = Now();
        free(event);
    }
    double map_ms = mapped < 0 ? -1 : mapped - started;

    char path[128];
    Pause(2000);
    snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
    long rss = Field(path, "Rss:"), pss = Field(path, "Pss:");

    long switches_before, ticks_before, switches_after, ticks_after;
    Usage(pid, &switches_before, &ticks_before);
    Pause(idle_seconds * 1000);
    Usage(pid, &switches_after, &ticks_after);
    double cpu_ms = (ticks_after - ticks_before) * 1000.0 / sysconf(_SC_CLK_TCK);

    double terminated = Now();
    kill(pid, SIGTERM);
    int status = 0;
    waitpid(pid, &status, 0);
    double exit_ms = Now() - terminated;
    int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);

    printf("%.2f %ld %ld %.0f %ld %.2f %d\n", map_ms, rss, pss, cpu_ms,
        switches_after - switches_before, exit_ms, code);
    xcb_disconnect(connection);
    return 0;
}
