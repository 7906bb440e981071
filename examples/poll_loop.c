/*
 * A program built on the installed library alone, as a user would write it:
 * checks that the library is the header's version, connects to host:port,
 * waits for a few frames through the callback, reads the handle's state as a
 * polling loop would, closes, reads it again, releases. Exit 0 when all of
 * that worked; 1 with a message otherwise.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <zumavo_ws_sdk.h>

#include <stdatomic.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
static void sleep_10ms(void) { Sleep(10); }
#else
#include <time.h>
static void sleep_10ms(void) {
    const struct timespec ten_ms = {0, 10 * 1000 * 1000};
    nanosleep(&ten_ms, NULL);
}
#endif

enum { FRAMES_WANTED = 5, WAIT_LIMIT_MS = 10000 };

static atomic_int frames_received;
static atomic_int frames_without_timestamp;

static void on_pose(const QuatMsg* msg, void* user) {
    (void)user;
    if (msg->timestamp_ms == 0) atomic_fetch_add(&frames_without_timestamp, 1);
    atomic_fetch_add(&frames_received, 1);
}

static void on_unexpected_close(void* user) { (void)user; }

/* The size first, as the record may grow in later versions. */
static int read_state(void* handle, ZumavoWsSdkState* state) {
    memset(state, 0, sizeof *state);
    state->size = sizeof *state;
    return zumavo_ws_sdk_get_state(handle, state);
}

/* The library loaded at run time is the version this program was compiled against. */
static int check_version(void) {
    char header_version[32];
    snprintf(header_version, sizeof header_version, "%d.%d.%d", ZUMAVO_WS_SDK_VERSION_MAJOR,
             ZUMAVO_WS_SDK_VERSION_MINOR, ZUMAVO_WS_SDK_VERSION_PATCH);
    const char* library_version = zumavo_ws_sdk_version();
    printf("library version: %s\n", library_version);
    if (strcmp(library_version, header_version) != 0 || strcmp(library_version, ZUMAVO_WS_SDK_VERSION_TEXT) != 0) {
        fprintf(stderr, "failed: the library is version %s, the header %s (%s)\n", library_version,
                header_version, ZUMAVO_WS_SDK_VERSION_TEXT);
        return 1;
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: %s HOST PORT\n", argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const uint32_t port = (uint32_t)strtoul(argv[2], NULL, 10);
    const char app_name[] = "package consumer";
    if (check_version() != 0) return 1;

    void* handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, false);
    if (handle == NULL) {
        fprintf(stderr, "zumavo_ws_sdk_new failed\n");
        return 1;
    }
    zumavo_ws_sdk_set_pose_msg_callback(handle, NULL, on_pose);
    zumavo_ws_sdk_set_exception_close_callback(handle, NULL, on_unexpected_close);

    const int opened = zumavo_ws_sdk_open_with_host(handle, host, port, app_name, strlen(app_name), 7);
    if (opened != ZUMAVO_WS_SDK_OK) {
        fprintf(stderr, "open failed: %d (%s)\n", opened, zumavo_ws_sdk_status_text(opened));
        zumavo_ws_sdk_release(handle);
        return 1;
    }
    for (int waited_ms = 0; atomic_load(&frames_received) < FRAMES_WANTED && waited_ms < WAIT_LIMIT_MS;
         waited_ms += 10) {
        sleep_10ms();
    }
    QuatMsg last;
    const int last_status = zumavo_ws_sdk_get_last_msg(handle, &last);
    ZumavoWsSdkState open_state;
    const int open_state_status = read_state(handle, &open_state);
    const int closed = zumavo_ws_sdk_close(handle);
    ZumavoWsSdkState closed_state;
    const int closed_state_status = read_state(handle, &closed_state);
    zumavo_ws_sdk_release(handle);

    const int received = atomic_load(&frames_received);
    printf("frames received: %d\n", received);
    printf("status 0: %s\n", zumavo_ws_sdk_status_text(ZUMAVO_WS_SDK_OK));
    if (received < FRAMES_WANTED || atomic_load(&frames_without_timestamp) != 0 ||
        last_status != ZUMAVO_WS_SDK_OK || closed != ZUMAVO_WS_SDK_OK) {
        fprintf(stderr, "failed: %d frames (%d without timestamp), get_last_msg %d, close %d\n",
                received, atomic_load(&frames_without_timestamp), last_status, closed);
        return 1;
    }

    /* While open: the frames counted, the last one's time, no end yet. After
     * close: closed, and close() is an end of status 0. (%u: the counts are
     * small here, and MinGW's printf may not know %llu.) */
    const unsigned last_sequence = (unsigned)zumavo_ws_sdk_frame_sequence(&last);
    printf("state while open: connection %d, %u frames, last frame sequence %u\n", (int)open_state.connection,
           (unsigned)open_state.frames, last_sequence);
    if (open_state_status != ZUMAVO_WS_SDK_OK || open_state.connection != ZUMAVO_WS_SDK_OPEN ||
        open_state.frames < FRAMES_WANTED || last_sequence < FRAMES_WANTED ||
        open_state.last_frame_steady_ns == 0 || open_state.now_steady_ns < open_state.last_frame_steady_ns ||
        open_state.end_status != 0 || closed_state_status != ZUMAVO_WS_SDK_OK ||
        closed_state.connection != ZUMAVO_WS_SDK_CLOSED || closed_state.end_status != ZUMAVO_WS_SDK_OK ||
        closed_state.frames < open_state.frames) {
        fprintf(stderr, "failed: get_state %d (connection %d, %u frames, end %d) while open, "
                "%d (connection %d, %u frames, end %d) after close\n",
                open_state_status, (int)open_state.connection, (unsigned)open_state.frames,
                (int)open_state.end_status, closed_state_status, (int)closed_state.connection,
                (unsigned)closed_state.frames, (int)closed_state.end_status);
        return 1;
    }
    return 0;
}
