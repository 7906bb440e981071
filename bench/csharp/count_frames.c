/* The C side of bench/csharp's frames-per-second run: one handle whose pose
 * callback counts, for the seconds given after the first frame; prints
 * "frames N cpu_seconds S" over that window (getrusage of the process). */
#include <zumavo_ws_sdk.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <time.h>

static atomic_ulong frames;

static void on_pose(const QuatMsg* msg, void* user) {
    (void)msg;
    (void)user;
    atomic_fetch_add_explicit(&frames, 1, memory_order_relaxed);
}

static double cpu_seconds(void) {
    struct rusage u;
    getrusage(RUSAGE_SELF, &u);
    return (double)u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + (double)u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: count_frames PORT SECONDS\n");
        return 2;
    }
    void* handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, false);
    zumavo_ws_sdk_set_pose_msg_callback(handle, NULL, on_pose);
    int status = zumavo_ws_sdk_open_with_host(handle, "127.0.0.1", (uint32_t)atoi(argv[1]), NULL, 0, 0);
    if (status != 0) {
        fprintf(stderr, "count_frames: open: %s\n", zumavo_ws_sdk_status_text(status));
        return 1;
    }
    while (atomic_load(&frames) == 0) nanosleep(&(struct timespec){0, 1000000}, NULL);
    unsigned long start = atomic_load(&frames);
    double cpu = cpu_seconds();
    double seconds = atof(argv[2]);
    nanosleep(&(struct timespec){(time_t)seconds, (long)((seconds - (time_t)seconds) * 1e9)}, NULL);
    unsigned long counted = atomic_load(&frames) - start;
    cpu = cpu_seconds() - cpu;
    zumavo_ws_sdk_release(handle);
    printf("frames %lu cpu_seconds %.6f\n", counted, cpu);
    return 0;
}
