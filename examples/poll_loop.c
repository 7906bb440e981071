/*
 * The library in a game loop, in C: open without blocking, then once per
 * 16 ms tick read the handle's state and the newest frame, as a render loop
 * does. Nothing called in the loop waits for the network, so a tick never
 * stalls, whether the service is slow to answer, refuses, or restarts.
 *
 *   poll_loop HOST PORT [SECONDS]
 *
 * Runs for SECONDS (default 10) with reconnection on, printing each change of
 * the connection, each failed attempt to connect with its status and when the
 * next comes, and once a second the newest frame's age: since the service
 * stamped it, by the library's estimate of the service's clock, and since it
 * came. Stop and start the service meanwhile to watch it reconnect. Then
 * closes and prints the longest tick. Exit 0 when frames came, 1 when none did, 2 for bad arguments.
 */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif

#include <zumavo_ws_sdk.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#if defined(_WIN32)
#include <windows.h>
static void sleep_ms(unsigned ms) { Sleep(ms); }
static uint64_t monotonic_ns(void) {
    LARGE_INTEGER now, frequency;
    QueryPerformanceCounter(&now);
    QueryPerformanceFrequency(&frequency);
    return (uint64_t)((double)now.QuadPart * 1e9 / (double)frequency.QuadPart);
}
#else
#include <time.h>
static void sleep_ms(unsigned ms) {
    const struct timespec pause = {0, (long)ms * 1000 * 1000};
    nanosleep(&pause, NULL);
}
static uint64_t monotonic_ns(void) {
    struct timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (uint64_t)now.tv_sec * 1000000000u + (uint64_t)now.tv_nsec;
}
#endif

enum { TICK_MS = 16 };

/* The size first: the record may grow in later versions, and the library
 * fills no more than the caller's size. */
static void read_state(void* handle, ZumavoWsSdkState* state) {
    memset(state, 0, sizeof *state);
    state->size = sizeof *state;
    zumavo_ws_sdk_get_state(handle, state);
}

/* Milliseconds from the state's now to a time on the same clock (0 when past). */
static double ms_until(const ZumavoWsSdkState* state, uint64_t steady_ns) {
    return steady_ns > state->now_steady_ns ? (double)(steady_ns - state->now_steady_ns) / 1e6 : 0.0;
}

/* One line per change worth telling a player about. (%u and doubles: MinGW's
 * printf may not know %llu.) */
static void print_change(const ZumavoWsSdkState* state) {
    switch (state->connection) {
        case ZUMAVO_WS_SDK_OPENING:
            printf("opening\n");
            break;
        case ZUMAVO_WS_SDK_OPEN:
            printf("open (reconnections so far: %u)\n", (unsigned)state->reconnections);
            break;
        case ZUMAVO_WS_SDK_RECONNECTING:
            if (state->reconnect_attempts == 0) {
                printf("connection lost: %d, %s; next attempt in %.0f ms\n", (int)state->end_status,
                       state->end_reason, ms_until(state, state->next_attempt_steady_ns));
            } else {
                printf("attempt %u failed: %d, %s; next attempt in %.0f ms\n", (unsigned)state->reconnect_attempts,
                       (int)state->last_attempt_status, zumavo_ws_sdk_status_text(state->last_attempt_status),
                       ms_until(state, state->next_attempt_steady_ns));
            }
            break;
        default:
            printf("closed: %d, %s\n", (int)state->end_status, state->end_reason);
            break;
    }
}

int main(int argc, char** argv) {
    if (argc < 3 || argc > 4) {
        fprintf(stderr, "usage: %s HOST PORT [SECONDS]\n", argv[0]);
        return 2;
    }
    const char* host = argv[1];
    const uint32_t port = (uint32_t)strtoul(argv[2], NULL, 10);
    const unsigned seconds = argc == 4 ? (unsigned)strtoul(argv[3], NULL, 10) : 10u;
    const char app_name[] = "poll_loop example";

    /* The library loaded at run time should be the one this program was compiled against. */
    if (strcmp(zumavo_ws_sdk_version(), ZUMAVO_WS_SDK_VERSION_TEXT) != 0) {
        fprintf(stderr, "the library is version %s, the header %s\n", zumavo_ws_sdk_version(),
                ZUMAVO_WS_SDK_VERSION_TEXT);
        return 1;
    }
    void* handle = zumavo_ws_sdk_new(COORDINATE_SPACE_SERVICE, true); /* true: reconnect */
    if (handle == NULL) return 1;

    uint64_t worst_tick_ns = 0;
    uint64_t tick_start = monotonic_ns();
    const int opened = zumavo_ws_sdk_open_async(handle, host, port, app_name, strlen(app_name), 0);
    if (opened != ZUMAVO_WS_SDK_OK) { /* only a bad argument: the rest shows in the state */
        fprintf(stderr, "open_async: %d, %s\n", opened, zumavo_ws_sdk_status_text(opened));
        zumavo_ws_sdk_release(handle);
        return 2;
    }

    ZumavoWsSdkState shown;
    memset(&shown, 0, sizeof shown);
    shown.connection = -1;
    unsigned ticks = 0;
    const uint64_t end_ns = tick_start + (uint64_t)seconds * 1000000000u;
    uint64_t next_age_line_ns = tick_start;
    for (; tick_start < end_ns; tick_start = monotonic_ns(), ++ticks) {
        /* What a game calls per tick: both return at once. */
        ZumavoWsSdkState state;
        read_state(handle, &state);
        QuatMsg frame;
        const int have_frame = zumavo_ws_sdk_get_last_msg(handle, &frame) == ZUMAVO_WS_SDK_OK;
        const uint64_t tick_ns = monotonic_ns() - tick_start;
        if (tick_ns > worst_tick_ns) worst_tick_ns = tick_ns;

        if (state.connection != shown.connection || state.reconnect_attempts != shown.reconnect_attempts ||
            state.reconnections != shown.reconnections) {
            print_change(&state);
            shown = state;
        }
        if (have_frame && tick_start >= next_age_line_ns) {
            /* Since it came: both times are on the library's steady clock. */
            const double since_arrival_ms = (double)(state.now_steady_ns - state.last_frame_steady_ns) / 1e6;
            /* Since the service stamped it: by the library's estimate of the
             * service's clock, once it is ready (a few seconds after each
             * connection opens). */
            int64_t age_ns = 0;
            if (zumavo_ws_sdk_frame_age_ns(handle, &frame, &age_ns) == ZUMAVO_WS_SDK_OK) {
                printf("frame %u, %.1f ms old (%.1f ms since it came; the service's clock %+.1f ms from ours, "
                       "within %.1f ms), %u frames so far\n",
                       (unsigned)zumavo_ws_sdk_frame_sequence(&frame), (double)age_ns / 1e6, since_arrival_ms,
                       (double)state.service_clock_offset_ns / 1e6, (double)state.clock_uncertainty_ns / 1e6,
                       (unsigned)state.frames);
            } else {
                printf("frame %u, %.1f ms since it came, %u frames so far\n",
                       (unsigned)zumavo_ws_sdk_frame_sequence(&frame), since_arrival_ms, (unsigned)state.frames);
            }
            next_age_line_ns = tick_start + 1000000000u;
        }
        sleep_ms(TICK_MS);
    }

    /* close waits for the closing handshake (bounded): once, at the end, not in a tick. */
    const int closed = zumavo_ws_sdk_close(handle);
    ZumavoWsSdkState last;
    read_state(handle, &last);
    zumavo_ws_sdk_release(handle);
    printf("%u ticks, longest %.3f ms; %u frames; close %d\n", ticks, (double)worst_tick_ns / 1e6,
           (unsigned)last.frames, closed);
    return last.frames > 0 ? 0 : 1;
}
