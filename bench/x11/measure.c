/* The start-up benchmark's launcher: starts programs on the X display named by DISPLAY, round
 * by round, and reports how each compares with the first of them, the floor.
 *
 *   measure ROUNDS IDLE_ROUNDS IDLE_SECONDS TARGETS [RAW]
 *
 * TARGETS has one program a line, its fields separated by tabs:
 *   name  label  base  input  picture  program  [argument...]
 * base names another target that this one is compared with ("-" for none); input is one
 * line written to the program's standard input, which stays open until the program has been
 * reaped ("-" for /dev/null); picture is the colour of the program's text, as RRGGBB, when
 * its first complete picture is to be timed ("-" for the map alone). The first target is the
 * floor; the first one with a picture is the text floor.
 *
 * A warm-up round, not counted, runs every program once; then come ROUNDS rounds, each of
 * which runs every program once in an order shuffled anew. One run: the launcher holds a
 * connection that selects the root window's substructure notices, takes the time, forks and
 * execs the program directly, and takes the time again at the first MapNotify: that is the
 * start-up time, fork and exec included (the same for every program). For a program with a
 * picture it then reads the mapped window's pixels back (GetImage, at the size the window
 * has, about every 0.2 ms) and counts those of exactly its text colour, until that count is
 * above 0 and has not changed for 100 ms: the first complete picture is the reply that
 * first showed that count (a run without text after 5 s has no figure, and ends the bench).
 * Then it waits a moment (50 ms), sends SIGTERM and times the exit until the program is
 * reaped, with its status. The first IDLE_ROUNDS rounds are idle rounds: after the map they
 * wait a settling second, read the resident and proportional memory (smaps_rollup), then
 * count every thread's context switches and CPU time (schedstat, in ns) over IDLE_SECONDS.
 *
 * The report, per program: the median start-up time, its ratio to the floor's median, the
 * median of the per-round differences to the floor with a 95 % interval (percentile bootstrap
 * over rounds, 2000 resamples), memory, idle figures and exit; then the first complete
 * pictures beside the text floor's in the same way. Then, for every program with a base, the
 * median per-round difference to its base with its interval, of the map and of the picture.
 * RAW, if given, gets every run as a line: round name map_ms picture_ms exit_ms status
 * rss_kb pss_kb switches cpu_us (picture_ms -1 without a picture; the last four -1 outside
 * idle rounds). All times are CLOCK_MONOTONIC. */
#define _GNU_SOURCE
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <xcb/xcb.h>

#define MAX_TARGETS 32
#define MAX_ARGUMENTS 32
#define RESAMPLES 2000

struct Target {
    char* name;
    char* label;
    int base; /* index of the target compared with, or -1 */
    char* input;
    int has_picture;
    uint32_t text_colour; /* 0xRRGGBB */
    char* argv[MAX_ARGUMENTS + 1];
    double* map_ms; /* per round */
    double* picture_ms;
    double* exit_ms;
    int* status;
    double *rss_kb, *pss_kb, *switches, *cpu_us; /* per idle round */
};

static struct Target targets[MAX_TARGETS];
static int target_count;
static xcb_connection_t* connection;

static double Now(void)
{
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return now.tv_sec * 1e3 + now.tv_nsec / 1e6;
}

static void Pause(double ms)
{
    struct timespec pause
        = { (time_t)(ms / 1000), (long)((ms - (time_t)(ms / 1000) * 1000) * 1e6) };
    while (nanosleep(&pause, &pause) != 0)
        ;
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

/* Context switches and time on a CPU (ns) of every live thread of pid. */
static void Usage(pid_t pid, double* switches, double* cpu_ns)
{
    char path[128];
    *switches = 0;
    *cpu_ns = 0;
    snprintf(path, sizeof path, "/proc/%d/task", pid);
    DIR* tasks = opendir(path);
    struct dirent* entry;
    while (tasks && (entry = readdir(tasks))) {
        if (entry->d_name[0] == '.')
            continue;
        char file[512];
        snprintf(file, sizeof file, "%s/%s/status", path, entry->d_name);
        *switches
            += Field(file, "voluntary_ctxt_switches:") + Field(file, "nonvoluntary_ctxt_switches:");
        snprintf(file, sizeof file, "%s/%s/schedstat", path, entry->d_name);
        FILE* stat = fopen(file, "r");
        unsigned long long on_cpu = 0;
        if (stat) {
            if (fscanf(stat, "%llu", &on_cpu) != 1)
                on_cpu = 0;
            fclose(stat);
        }
        *cpu_ns += (double)on_cpu;
    }
    if (tasks)
        closedir(tasks);
}

/* The pixels of exactly this colour in the window, or -1 when the window cannot be read. */
static long CountColour(xcb_window_t window, uint16_t width, uint16_t height, uint32_t colour)
{
    xcb_get_image_reply_t* image = xcb_get_image_reply(connection,
        xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0, width, height, ~0u),
        NULL);
    if (!image)
        return -1;
    long count = -1;
    int length = xcb_get_image_data_length(image);
    /* 32-bit pixels, with alpha (depth 32) or without (24), as Xvfb's visuals have them. */
    if ((image->depth == 24 || image->depth == 32) && length >= width * height * 4) {
        const uint32_t* pixels = (const uint32_t*)xcb_get_image_data(image);
        count = 0;
        for (long i = 0; i < (long)width * height; i++)
            count += (pixels[i] & 0xffffff) == colour;
    }
    free(image);
    return count;
}

/* Follows the window's size from the notices, then reads it until the count of its text
 * colour has held still for quiet_ms: the time of the first reply with that count, or -1. */
static double FirstCompletePicture(xcb_window_t window, uint32_t colour, double limit)
{
    const double quiet_ms = 100;
    uint16_t width = 1, height = 1;
    xcb_get_geometry_reply_t* geometry
        = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), NULL);
    if (geometry) {
        width = geometry->width;
        height = geometry->height;
        free(geometry);
    }
    long last = -1;
    double changed = -1;
    while (Now() < limit) {
        xcb_generic_event_t* event;
        while ((event = xcb_poll_for_event(connection))) {
            if ((event->response_type & 0x7f) == XCB_CONFIGURE_NOTIFY) {
                xcb_configure_notify_event_t* configure = (xcb_configure_notify_event_t*)event;
                if (configure->window == window) {
                    width = configure->width;
                    height = configure->height;
                }
            }
            free(event);
        }
        long count = CountColour(window, width, height, colour);
        double seen = Now();
        if (count >= 0 && count != last) {
            last = count;
            changed = seen;
        }
        if (last > 0 && seen - changed >= quiet_ms)
            return changed;
        Pause(0.2);
    }
    return -1;
}

static void DrainEvents(void)
{
    xcb_generic_event_t* event;
    while ((event = xcb_poll_for_event(connection)))
        free(event);
}

/* One run of target t in round r (r < 0: the warm-up). */
static void RunOnce(int t, int r, int idle, double idle_seconds)
{
    struct Target* target = &targets[t];
    /* Whatever the last program left (its unmap, its destroy) is read before the clock starts. */
    free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), NULL));
    DrainEvents();

    int input[2] = { -1, -1 };
    if (strcmp(target->input, "-") != 0) {
        if (pipe2(input, O_CLOEXEC) != 0) {
            perror("measure: pipe");
            exit(2);
        }
        dprintf(input[1], "%s\n", target->input);
    }

    double started = Now();
    pid_t pid = fork();
    if (pid == 0) {
        /* The connection's socket closes on exec; disconnecting here would end it for the
         * parent as well. */
        int in = input[0] >= 0 ? input[0] : open("/dev/null", O_RDONLY);
        dup2(in, 0);
        execv(target->argv[0], target->argv);
        _exit(127);
    }
    if (input[0] >= 0)
        close(input[0]);

    double mapped = -1;
    xcb_window_t mapped_window = XCB_NONE;
    while (mapped < 0 && Now() - started < 10000) {
        xcb_generic_event_t* event = xcb_poll_for_event(connection);
        if (!event) {
            if (xcb_connection_has_error(connection)) {
                fprintf(stderr, "measure: the X connection broke\n");
                exit(2);
            }
            struct pollfd fd = { xcb_get_file_descriptor(connection), POLLIN, 0 };
            poll(&fd, 1, 100);
            if (waitpid(pid, NULL, WNOHANG) == pid) {
                fprintf(stderr, "measure: %s ended before it mapped a window\n", target->name);
                exit(2);
            }
            continue;
        }
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY) {
            mapped = Now();
            mapped_window = ((xcb_map_notify_event_t*)event)->window;
        }
        free(event);
    }
    if (mapped < 0) {
        /* A run that never maps has no figure: counting it would make a broken build look
         * fast. */
        fprintf(stderr, "measure: %s mapped no window within 10 s\n", target->name);
        kill(pid, SIGKILL);
        waitpid(pid, NULL, 0);
        exit(2);
    }

    double pictured = -1;
    if (target->has_picture) {
        pictured = FirstCompletePicture(mapped_window, target->text_colour, mapped + 5000);
        if (pictured < 0) {
            fprintf(stderr, "measure: %s showed no text of its colour within 5 s\n", target->name);
            kill(pid, SIGKILL);
            waitpid(pid, NULL, 0);
            exit(2);
        }
    }

    double rss = -1, pss = -1, switches = -1, cpu_us = -1;
    if (idle) {
        char path[128];
        Pause(1000);
        snprintf(path, sizeof path, "/proc/%d/smaps_rollup", pid);
        rss = (double)Field(path, "Rss:");
        pss = (double)Field(path, "Pss:");
        double switches_before, cpu_before, switches_after, cpu_after;
        Usage(pid, &switches_before, &cpu_before);
        Pause(idle_seconds * 1000);
        Usage(pid, &switches_after, &cpu_after);
        switches = switches_after - switches_before;
        cpu_us = (cpu_after - cpu_before) / 1000;
    } else {
        Pause(50);
    }

    double terminated = Now();
    kill(pid, SIGTERM);
    int status = 0;
    /* A program that does not end within 10 s of SIGTERM is killed, and its status says so. */
    struct pollfd ended = { (int)syscall(SYS_pidfd_open, pid, 0), POLLIN, 0 };
    if (ended.fd >= 0 && poll(&ended, 1, 10000) == 0)
        kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    double exit_ms = Now() - terminated;
    if (ended.fd >= 0)
        close(ended.fd);
    if (input[1] >= 0)
        close(input[1]);
    if (r < 0)
        return;
    target->map_ms[r] = mapped - started;
    target->picture_ms[r] = pictured < 0 ? -1 : pictured - started;
    target->exit_ms[r] = exit_ms;
    target->status[r] = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    if (idle) {
        target->rss_kb[r] = rss;
        target->pss_kb[r] = pss;
        target->switches[r] = switches;
        target->cpu_us[r] = cpu_us;
    }
}

static int Compare(const void* a, const void* b)
{
    double x = *(const double*)a, y = *(const double*)b;
    return x < y ? -1 : x > y;
}

/* The median of count values (sorts a copy). */
static double Median(const double* values, int count)
{
    if (count == 0)
        return -1;
    double* sorted = malloc(sizeof(double) * count);
    memcpy(sorted, values, sizeof(double) * count);
    qsort(sorted, count, sizeof(double), Compare);
    double median = count % 2 ? sorted[count / 2] : (sorted[count / 2 - 1] + sorted[count / 2]) / 2;
    free(sorted);
    return median;
}

static double Max(const double* values, int count)
{
    double most = count ? values[0] : -1;
    for (int i = 1; i < count; i++)
        if (values[i] > most)
            most = values[i];
    return most;
}

/* The median of the per-round differences a - b, with a 95 % percentile bootstrap interval. */
static void Difference(
    const double* a, const double* b, int rounds, double* median, double* low, double* high)
{
    double* differences = malloc(sizeof(double) * rounds);
    double* sample = malloc(sizeof(double) * rounds);
    double* medians = malloc(sizeof(double) * RESAMPLES);
    for (int r = 0; r < rounds; r++)
        differences[r] = a[r] - b[r];
    *median = Median(differences, rounds);
    unsigned seed = 12345;
    for (int i = 0; i < RESAMPLES; i++) {
        for (int r = 0; r < rounds; r++)
            sample[r] = differences[rand_r(&seed) % rounds];
        medians[i] = Median(sample, rounds);
    }
    qsort(medians, RESAMPLES, sizeof(double), Compare);
    *low = medians[(int)(RESAMPLES * 0.025)];
    *high = medians[(int)(RESAMPLES * 0.975) - 1];
    free(differences);
    free(sample);
    free(medians);
}

static void ReadTargets(const char* path, int rounds)
{
    FILE* file = fopen(path, "r");
    if (!file) {
        perror("measure: targets");
        exit(2);
    }
    char line[4096];
    char* bases[MAX_TARGETS];
    while (fgets(line, sizeof line, file)) {
        line[strcspn(line, "\n")] = 0;
        if (!line[0])
            continue;
        if (target_count == MAX_TARGETS) {
            fprintf(stderr, "measure: at most %d targets\n", MAX_TARGETS);
            exit(2);
        }
        struct Target* target = &targets[target_count];
        char* fields[MAX_ARGUMENTS + 5];
        int count = 0;
        for (char *rest = line, *field; count < MAX_ARGUMENTS + 5 && (field = strsep(&rest, "\t"));)
            fields[count++] = strdup(field);
        if (count < 6) {
            fprintf(
                stderr, "measure: a target needs name, label, base, input, picture and program\n");
            exit(2);
        }
        target->name = fields[0];
        target->label = fields[1];
        bases[target_count] = fields[2];
        target->input = fields[3];
        target->has_picture = strcmp(fields[4], "-") != 0;
        if (target->has_picture) {
            char* end;
            target->text_colour = (uint32_t)strtoul(fields[4], &end, 16) & 0xffffff;
            if (*end || strlen(fields[4]) != 6) {
                fprintf(stderr, "measure: %s: the picture's colour is RRGGBB\n", fields[0]);
                exit(2);
            }
        }
        for (int i = 5; i < count; i++)
            target->argv[i - 5] = fields[i];
        target->argv[count - 5] = NULL;
        target->map_ms = calloc(rounds, sizeof(double));
        target->picture_ms = calloc(rounds, sizeof(double));
        target->exit_ms = calloc(rounds, sizeof(double));
        target->status = calloc(rounds, sizeof(int));
        target->rss_kb = calloc(rounds, sizeof(double));
        target->pss_kb = calloc(rounds, sizeof(double));
        target->switches = calloc(rounds, sizeof(double));
        target->cpu_us = calloc(rounds, sizeof(double));
        target_count++;
    }
    fclose(file);
    for (int t = 0; t < target_count; t++) {
        targets[t].base = -1;
        for (int u = 0; u < target_count; u++)
            if (strcmp(bases[t], targets[u].name) == 0)
                targets[t].base = u;
        if (strcmp(bases[t], "-") != 0 && targets[t].base < 0) {
            fprintf(stderr, "measure: %s is compared with %s, which is no target\n",
                targets[t].name, bases[t]);
            exit(2);
        }
    }
}

static void Report(int rounds, int idle_rounds, double idle_seconds)
{
    struct Target* floor = &targets[0];
    double floor_median = Median(floor->map_ms, rounds);
    printf("\n%-30s %7s %7s %22s %6s %6s %6s %7s %6s %6s\n", "program", "map ms", "x floor",
        "- floor ms [95 %]", "RSS MB", "PSS MB", "idle", "idle", "exit", "status");
    printf("%-30s %7s %7s %22s %6s %6s %6s %7s %6s\n", "", "", "", "", "", "", "wakeup", "CPU us",
        "ms");
    for (int t = 0; t < target_count; t++) {
        struct Target* target = &targets[t];
        double median = Median(target->map_ms, rounds);
        char difference[64] = "";
        if (t > 0) {
            double d, low, high;
            Difference(target->map_ms, floor->map_ms, rounds, &d, &low, &high);
            snprintf(difference, sizeof difference, "%+.3f [%+.3f, %+.3f]", d, low, high);
        }
        char statuses[64] = "";
        for (int r = 0; r < rounds; r++) {
            char one[16];
            snprintf(one, sizeof one, "%d", target->status[r]);
            char* found = strstr(statuses, one);
            size_t length = strlen(one);
            int seen = found && (found == statuses || found[-1] == ',')
                && (found[length] == 0 || found[length] == ',');
            if (!seen && strlen(statuses) + length + 2 < sizeof statuses) {
                if (statuses[0])
                    strcat(statuses, ",");
                strcat(statuses, one);
            }
        }
        char idle[64] = "     -      -      -       -";
        if (idle_rounds > 0)
            snprintf(idle, sizeof idle, "%6.2f %6.2f %6.0f %7.0f",
                Median(target->rss_kb, idle_rounds) / 1024,
                Median(target->pss_kb, idle_rounds) / 1024, Max(target->switches, idle_rounds),
                Median(target->cpu_us, idle_rounds));
        printf("%-30s %7.3f %7.2f %22s %s %6.2f %6s\n", target->label, median,
            median / floor_median, difference, idle, Median(target->exit_ms, rounds), statuses);
    }
    struct Target* text_floor = NULL;
    for (int t = 0; t < target_count && !text_floor; t++)
        if (targets[t].has_picture)
            text_floor = &targets[t];
    if (text_floor) {
        double text_floor_median = Median(text_floor->picture_ms, rounds);
        printf("\n%-30s %10s %12s %22s %10s\n", "first complete picture", "picture ms",
            "x text floor", "- text floor ms [95 %]", "- map ms");
        for (int t = 0; t < target_count; t++) {
            struct Target* target = &targets[t];
            if (!target->has_picture)
                continue;
            double median = Median(target->picture_ms, rounds);
            char difference[64] = "";
            if (target != text_floor) {
                double d, low, high;
                Difference(target->picture_ms, text_floor->picture_ms, rounds, &d, &low, &high);
                snprintf(difference, sizeof difference, "%+.3f [%+.3f, %+.3f]", d, low, high);
            }
            double d, low, high;
            Difference(target->picture_ms, target->map_ms, rounds, &d, &low, &high);
            printf("%-30s %10.3f %12.2f %22s %10.3f\n", target->label, median,
                median / text_floor_median, difference, d);
        }
    }
    int compared = 0;
    for (int t = 0; t < target_count; t++) {
        struct Target* target = &targets[t];
        if (target->base < 0)
            continue;
        if (!compared++)
            printf("\nper-round difference to the base, median [95 %%]:\n");
        struct Target* base = &targets[target->base];
        double d, low, high;
        Difference(target->map_ms, base->map_ms, rounds, &d, &low, &high);
        printf("  %-30s - %-30s map %+.3f ms [%+.3f, %+.3f]\n", target->label, base->label, d, low,
            high);
        if (target->has_picture && base->has_picture) {
            Difference(target->picture_ms, base->picture_ms, rounds, &d, &low, &high);
            printf("  %-30s   %-30s picture %+.3f ms [%+.3f, %+.3f]\n", "", "", d, low, high);
        }
    }
    printf("\n%d rounds, shuffled; map and picture: medians over them; memory: medians, idle "
           "wake-ups: the most\ncontext switches of all threads, idle CPU: medians, over %d idle "
           "rounds of %.0f s; exit: from\nSIGTERM to reaped, medians; status: every exit status "
           "seen (143: ended by SIGTERM).\n",
        rounds, idle_rounds, idle_seconds);
}

int main(int argc, char** argv)
{
    if (argc < 5) {
        fprintf(stderr, "usage: measure ROUNDS IDLE_ROUNDS IDLE_SECONDS TARGETS [RAW]\n");
        return 2;
    }
    int rounds = atoi(argv[1]);
    int idle_rounds = atoi(argv[2]);
    double idle_seconds = atof(argv[3]);
    if (rounds < 1 || idle_rounds < 0 || idle_seconds < 0) {
        fprintf(stderr, "measure: ROUNDS must be at least 1\n");
        return 2;
    }
    if (idle_rounds > rounds)
        idle_rounds = rounds;
    ReadTargets(argv[4], rounds);
    FILE* raw = argc > 5 ? fopen(argv[5], "w") : NULL;

    connection = xcb_connect(NULL, NULL);
    if (xcb_connection_has_error(connection)) {
        fprintf(stderr, "measure: no X display\n");
        return 2;
    }
    xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, root, XCB_CW_EVENT_MASK, &mask);

    for (int t = 0; t < target_count; t++)
        RunOnce(t, -1, 0, 0);
    int order[MAX_TARGETS];
    for (int t = 0; t < target_count; t++)
        order[t] = t;
    unsigned seed = (unsigned)getpid();
    for (int r = 0; r < rounds; r++) {
        for (int t = target_count - 1; t > 0; t--) {
            int other = rand_r(&seed) % (t + 1);
            int swap = order[t];
            order[t] = order[other];
            order[other] = swap;
        }
        int idle = r < idle_rounds;
        for (int i = 0; i < target_count; i++)
            RunOnce(order[i], r, idle, idle_seconds);
        if ((r + 1) % 50 == 0 || r + 1 == rounds || idle)
            fprintf(stderr, "round %d of %d done\n", r + 1, rounds);
    }
    for (int r = 0; raw && r < rounds; r++)
        for (int t = 0; t < target_count; t++) {
            struct Target* target = &targets[t];
            int idle = r < idle_rounds;
            fprintf(raw, "%d %s %.4f %.4f %.4f %d %.0f %.0f %.0f %.0f\n", r, target->name,
                target->map_ms[r], target->picture_ms[r], target->exit_ms[r], target->status[r],
                idle ? target->rss_kb[r] : -1, idle ? target->pss_kb[r] : -1,
                idle ? target->switches[r] : -1, idle ? target->cpu_us[r] : -1);
        }
    if (raw)
        fclose(raw);
    Report(rounds, idle_rounds, idle_seconds);
    xcb_disconnect(connection);
    return 0;
}
