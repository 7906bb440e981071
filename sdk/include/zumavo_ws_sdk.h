/*
 * zumavo_ws_sdk: the C interface of the motion-capture service client library.
 *
 * One handle is one connection to the pose service. Frames and unexpected
 * closes are delivered through the callbacks on a thread owned by the library.
 *
 * Threads: all handles of a process share the library's I/O threads, at most
 * one per two of the cores the process may run on, at least one (the environment variable
 * ZUMAVO_WS_SDK_IO_THREADS, read once, sets that cap instead) and never more than there are open handles, plus one for name
 * lookups while one runs. They start with the first open handle and end when
 * none is open; past the first, one starts only when those running are busy.
 * A handle's callbacks run on one of them, one at a time and in
 * order; a callback that stalls delays the other handles served by its thread.
 * The same header serves the library's own build (ZUMAVO_WS_SDK_BUILDING
 * defined) and its users.
 *
 * Words, one name for each thing, here and in the library's source:
 * - handle: what zumavo_ws_sdk_new returns; one connection to the service at
 *   a time (its state is ZumavoWsSdkConnection).
 * - I/O thread: one of the library's threads; each serves many handles.
 * - attempts: what one open starts: the first attempt to connect and, with
 *   reconnect on, the attempts after each unexpected close (and, for an
 *   asynchronous open, after a failed first attempt), until close.
 * - link: one open WebSocket over one TCP socket; a reconnection makes a new one.
 * - ended: a link, or a handle's attempts, has stopped all its I/O and calls
 *   nothing more. A handle itself is closed, lost (without reconnect) or
 *   released.
 * - lost: a link ended without close: the service closed it, the socket
 *   failed, the service broke the protocol or fell silent (statuses -14 to
 *   -17). The exception_close callback (ExceptionCloseFn) reports it; Python
 *   raises ConnectionLost.
 * - reconnect: the flag given to zumavo_ws_sdk_new (the C++ wrapper's
 *   creation_flag): after a loss, the attempts go on with backoff instead of
 *   ending.
 *
 * Threads and lifetime: a handle's callbacks run on its I/O thread, one at a
 * time and in order, never on the caller's thread. The other functions may
 * be called from any thread, one call at a time per handle (get_last_msg,
 * get_state and the set_*_callback functions at any time). Once close or
 * release has returned, no callback of the handle runs, unless they are
 * called from inside it: then they wait for nothing and return at once. From
 * inside a callback open_with_host returns ZUMAVO_WS_SDK_E_NOT_SUPPORTED,
 * since it would wait for an I/O thread; open_async waits for nothing and may
 * be called there. release is the last use of a handle; the
 * library frees it once its attempts have ended, which may be later.
 */
#ifndef ZUMAVO_WS_SDK_H
#define ZUMAVO_WS_SDK_H

#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "zumavo_ws_sdk_version.h"

#ifndef __cplusplus
#include <stdbool.h>
#endif

#if defined(_WIN32)
#if defined(ZUMAVO_WS_SDK_BUILDING)
#define ZUMAVO_WS_SDK_API __declspec(dllexport)
#else
#define ZUMAVO_WS_SDK_API __declspec(dllimport)
#endif
#else
#define ZUMAVO_WS_SDK_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
#define ZUMAVO_WS_SDK_STATIC_ASSERT(cond, msg) static_assert(cond, msg)
extern "C" {
#else
#define ZUMAVO_WS_SDK_STATIC_ASSERT(cond, msg) _Static_assert(cond, msg)
#endif

/* The counts the interface is built on. */
#define ZUMAVO_WS_SDK_FOOT_VERTEX_COUNT 12      /* six per foot, left foot first */
#define ZUMAVO_WS_SDK_SKELETON_JOINT_COUNT 24   /* points of an avatar's skeleton */
#define ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT 23 /* joint rotations in a pose frame */

/* The TCP port the service listens on unless told otherwise. */
#define ZUMAVO_WS_SDK_DEFAULT_PORT 7690

/* A point: three consecutive 32-bit IEEE floats, no padding. */
typedef struct Vec3f {
    float x;
    float y;
    float z;
} Vec3f;

/* The frame in which poses are expressed. 0 is the service's own frame. */
typedef enum CoordinateSpaceType {
    COORDINATE_SPACE_SERVICE = 0,
    COORDINATE_SPACE_FORCE_32BIT = 0x7fffffff
} CoordinateSpaceType;

/* One pose frame, 408 bytes, as it travels on the wire (little-endian). */
typedef struct QuatMsg {
    float trans[3];            /* translation x, y, z (metres) */
    float root_quat_xyzw[4];   /* root rotation quaternion x, y, z, w */
    /* 23 joint quaternions (x, y, z, w), then a uint32 sequence number */
    uint8_t pose_data[ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT * 16 + 4];
    uint64_t timestamp_ms;     /* wall-clock milliseconds at which the frame was made */
} QuatMsg;

ZUMAVO_WS_SDK_STATIC_ASSERT(sizeof(Vec3f) == 12, "Vec3f must be 12 bytes");
ZUMAVO_WS_SDK_STATIC_ASSERT(sizeof(CoordinateSpaceType) == 4, "CoordinateSpaceType must be 32-bit");
ZUMAVO_WS_SDK_STATIC_ASSERT(sizeof(QuatMsg) == 408, "QuatMsg must be 408 bytes");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(QuatMsg, trans) == 0, "translation at byte 0");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(QuatMsg, root_quat_xyzw) == 12, "root quaternion at byte 12");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(QuatMsg, timestamp_ms) == 400, "timestamp at byte 400");

/*
 * Statuses: 0 is success, every failure is negative. One row per status,
 * X(NAME, value, meaning): the constants ZUMAVO_WS_SDK_<NAME> below, the
 * texts of zumavo_ws_sdk_status_text and the library's log all come from
 * this table. A caller may expand it too, e.g. for a table of names.
 */
#define ZUMAVO_WS_SDK_STATUS_TABLE(X)                                                              \
    X(OK, 0, "success")                                                                            \
    X(E_ARGUMENT, -1, "a bad argument: null handle, bad host, port 0 or above 65535, null pointer") \
    X(E_RESOLVE, -2, "the host name was not resolved")                                             \
    X(E_CONNECT, -3, "no TCP connection: refused or unreachable")                                  \
    X(E_HANDSHAKE, -4, "the service did not accept the WebSocket upgrade")                         \
    X(E_TIMEOUT, -5, "lookup, connect and handshake took longer than the open timeout")            \
    X(E_ALREADY_OPEN, -6, "open on a handle that is already open")                                 \
    X(E_NOT_OPEN, -7, "the handle has no open connection")                                         \
    X(E_NO_FRAME, -8, "no frame since open")                                                       \
    X(E_NOT_SUPPORTED, -9, "a blocking open from inside a callback")                               \
    X(E_FOOT_POINTS, -10, "too few foot points to find the sole")                                  \
    X(E_COORDINATE_TEXT, -11, "the coordinate text is not a signed permutation of x, y, z")        \
    X(E_SEND, -12, "sending to the service failed or took longer than the send timeout")           \
    X(E_INTERNAL, -13, "an unexpected failure inside the library (e.g. out of memory)")          \
    X(E_SERVICE_CLOSED, -14, "the service closed the connection")                                 \
    X(E_CONNECTION_LOST, -15, "the connection was lost: the socket failed or the service went away") \
    X(E_PROTOCOL, -16, "the service broke the WebSocket protocol")                                \
    X(E_SILENT, -17, "nothing came from the service for the idle timeout, not even a pong")       \
    X(E_NOT_READY, -18, "the service's clock is not estimated yet on this connection")

/* The constants are plain ints in both languages, as the functions' results are. */
#ifdef __cplusplus
#define ZUMAVO_WS_SDK_STATUS_CONSTANT_(name, value, meaning) constexpr int ZUMAVO_WS_SDK_##name = value;
ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_WS_SDK_STATUS_CONSTANT_)
#else
#define ZUMAVO_WS_SDK_STATUS_CONSTANT_(name, value, meaning) ZUMAVO_WS_SDK_##name = value,
enum { ZUMAVO_WS_SDK_STATUS_TABLE(ZUMAVO_WS_SDK_STATUS_CONSTANT_) };
#endif
#undef ZUMAVO_WS_SDK_STATUS_CONSTANT_

/*
 * A frame's sequence number: it restarts at 1 with every connection the
 * service accepts. msg must not be null (the result is the number itself, so
 * there is no status to report one).
 */
static inline uint32_t zumavo_ws_sdk_frame_sequence(const QuatMsg* msg) {
    uint32_t sequence;
    memcpy(&sequence, msg->pose_data + ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT * 16, sizeof sequence);
    return sequence;
}

/*
 * A joint's rotation by index, 0 to 22, into xyzw (x, y, z, w): 0, or
 * ZUMAVO_WS_SDK_E_ARGUMENT for a null pointer or an index out of range, and
 * then xyzw is not written.
 */
static inline int zumavo_ws_sdk_frame_joint_quat(const QuatMsg* msg, uint32_t joint, float xyzw[4]) {
    if (msg == NULL || xyzw == NULL || joint >= ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT) return ZUMAVO_WS_SDK_E_ARGUMENT;
    memcpy(xyzw, msg->pose_data + joint * 16, 16);
    return 0;
}

/*
 * Where a handle's connection stands. Opening: the first attempt of an open
 * (blocking or asynchronous) is under way. Reconnecting: the handle, made with
 * reconnect, tries again with backoff, after the connection was lost or after
 * the first attempt of an asynchronous open failed.
 */
typedef enum ZumavoWsSdkConnection {
    ZUMAVO_WS_SDK_CLOSED = 0,
    ZUMAVO_WS_SDK_OPENING = 1,
    ZUMAVO_WS_SDK_OPEN = 2,
    ZUMAVO_WS_SDK_RECONNECTING = 3,
    ZUMAVO_WS_SDK_CONNECTION_FORCE_32BIT = 0x7fffffff
} ZumavoWsSdkConnection;

#define ZUMAVO_WS_SDK_END_REASON_SIZE 128

/*
 * A handle's state, for a loop that polls (zumavo_ws_sdk_get_state) and for
 * the state callback. The caller sets size to sizeof(ZumavoWsSdkState); the
 * library fills no more than that and sets size to the bytes it filled, so
 * the record may grow at its end and a caller built against a newer header
 * can tell which fields an older library filled. The counts start again at
 * every open.
 */
typedef struct ZumavoWsSdkState {
    uint32_t size;                   /* set by the caller: sizeof(ZumavoWsSdkState) */
    int32_t connection;              /* a ZumavoWsSdkConnection */
    uint64_t frames;                 /* pose frames received since open */
    uint64_t malformed_messages;     /* binary messages dropped since open: not a 408-byte frame */
    uint64_t reconnections;          /* connections made again after a loss, since open */
    uint64_t last_frame_steady_ns;   /* the steady clock when the last frame arrived; 0 before any */
    uint64_t now_steady_ns;          /* the same clock when this state was taken */
    /* Why the last connection ended (all zero while none has): ZUMAVO_WS_SDK_OK
     * for close(), the failed open's status, or E_SERVICE_CLOSED,
     * E_CONNECTION_LOST, E_PROTOCOL or E_SILENT for a loss. */
    int32_t end_status;
    uint32_t end_close_code;         /* the close code the service sent; 0 when none came */
    /* One line of UTF-8, NUL-terminated, also when size cuts it short. */
    char end_reason[ZUMAVO_WS_SDK_END_REASON_SIZE];
    /* The outage under way, all 0 while a link is open (and after close):
     * attempts that failed since the connection was lost (or since an
     * asynchronous open, before its first connection), the last one's status
     * (e.g. ZUMAVO_WS_SDK_E_CONNECT), and when the next attempt starts on
     * now_steady_ns's clock: 0 when none is planned, a time already past
     * while it is under way. */
    uint32_t reconnect_attempts;
    int32_t last_attempt_status;
    uint64_t next_attempt_steady_ns;
    /* The open connection's estimate of the service's wall clock, all 0 until
     * its first pong and frame (and again after a loss): the smallest round
     * trip of our pings over the last 30 s, the service's wall clock minus
     * ours, and how far that may be off (half the round trip and the stamp's
     * 1 ms step). clock_ready is nonzero once the connection has had three
     * pongs and a second of frames; before, the figures are not to be used.
     * zumavo_ws_sdk_frame_age_ns applies them. */
    int64_t round_trip_ns;
    int64_t service_clock_offset_ns;
    int64_t clock_uncertainty_ns;
    uint32_t clock_ready;
    uint32_t reserved;               /* 0 */
} ZumavoWsSdkState;

ZUMAVO_WS_SDK_STATIC_ASSERT(sizeof(ZumavoWsSdkConnection) == 4, "ZumavoWsSdkConnection must be 32-bit");
ZUMAVO_WS_SDK_STATIC_ASSERT(sizeof(ZumavoWsSdkState) == 232, "ZumavoWsSdkState must be 232 bytes");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, end_status) == 48, "end status at byte 48");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, end_reason) == 56, "end reason at byte 56");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, reconnect_attempts) == 184, "reconnect attempts at byte 184");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, last_attempt_status) == 188, "last attempt status at byte 188");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, next_attempt_steady_ns) == 192, "next attempt at byte 192");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, round_trip_ns) == 200, "round trip at byte 200");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, service_clock_offset_ns) == 208, "clock offset at byte 208");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, clock_uncertainty_ns) == 216, "clock uncertainty at byte 216");
ZUMAVO_WS_SDK_STATIC_ASSERT(offsetof(ZumavoWsSdkState, clock_ready) == 224, "clock ready at byte 224");

/* Called once per frame on the library's I/O thread; msg is valid until it returns. */
typedef void (*PoseMsgFn)(const QuatMsg* msg, void* user);
/* Called once each time the connection ends without close or release asking for it. */
typedef void (*ExceptionCloseFn)(void* user);
/* Called when the connection opens, is lost (with its reason), is made again,
 * when an attempt to connect fails and when an asynchronous open ends without
 * a connection; state is valid until it returns. */
typedef void (*StateFn)(const ZumavoWsSdkState* state, void* user);

/*
 * What a status means, as one line of text in static storage (never null):
 * the meaning from the table above, with the library's bound in seconds
 * after the three that name one, or "not a status of this library".
 * Safe from any thread, before any handle exists.
 */
ZUMAVO_WS_SDK_API const char* zumavo_ws_sdk_status_text(int status);

/*
 * Creates a handle. reconnect: when true, an unexpected close is followed by
 * reconnection attempts with backoff until close or release; when false the
 * handle stays closed. Returns null only when memory is exhausted.
 */
ZUMAVO_WS_SDK_API void* zumavo_ws_sdk_new(CoordinateSpaceType coordinate_space, bool reconnect);

/*
 * Registers the callbacks, normally before open; a call at any time, from any
 * thread or from a callback, takes effect from the next event. 0, or
 * ZUMAVO_WS_SDK_E_ARGUMENT for a null handle. On a loss the state callback
 * runs first, then the close callback.
 *
 * A callback should not throw. A C++ exception that escapes one is caught
 * where the library called it and logged as one error line (the handle and
 * what it said); the connection goes on.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_pose_msg_callback(void* handle, void* user, PoseMsgFn callback);
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_exception_close_callback(void* handle, void* user,
                                                                  ExceptionCloseFn callback);
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_state_callback(void* handle, void* user, StateFn callback);

/*
 * Copies the handle's state into out, whose size field the caller has set
 * (at least offsetof(ZumavoWsSdkState, end_reason)), and sets size to the
 * bytes it filled: the smaller of the caller's size and its own. From any
 * thread and from callbacks; it waits for no I/O thread and is cheap enough
 * to call every frame. 0, or ZUMAVO_WS_SDK_E_ARGUMENT for a null handle, a
 * null out or a size too small (out untouched then).
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_get_state(void* handle, ZumavoWsSdkState* out);

/*
 * A frame's age on our wall clock now, from the open connection's estimate
 * of the service's clock (the state record's clock fields): our wall clock
 * now, plus the offset, minus the frame's timestamp_ms, in nanoseconds, into
 * age_ns. Right within clock_uncertainty_ns when the fastest frames left the
 * service as soon as they were stamped and the paths both ways are equally
 * fast. 0; ZUMAVO_WS_SDK_E_NOT_READY before the estimate is ready (age_ns not
 * written); E_ARGUMENT for a null handle, frame or age_ns. From any thread
 * and from callbacks, the pose callback included; it waits for no I/O thread.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_frame_age_ns(void* handle, const QuatMsg* frame, int64_t* age_ns);

/* The library's version, "MAJOR.MINOR.PATCH", in static storage. */
ZUMAVO_WS_SDK_API const char* zumavo_ws_sdk_version(void);

/*
 * Connects to ws://host:port and completes the WebSocket handshake. host is
 * NUL-terminated; app_name is app_name_len bytes, not necessarily terminated.
 * Returns 0 when connected, otherwise one of the negative statuses above;
 * ZUMAVO_WS_SDK_E_NOT_SUPPORTED when called from a callback (of any handle),
 * which would have to wait for the library's threads, perhaps its own.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_open_with_host(void* handle, const char* host, uint32_t port,
                                                    const char* app_name, uint64_t app_name_len,
                                                    int64_t uid);

/*
 * The same open without waiting: checks the arguments as open_with_host does
 * and returns at once, 0 when the opening has started, E_ARGUMENT,
 * E_ALREADY_OPEN (also while an open is under way), or E_INTERNAL when the
 * library could not start it (out of memory, no I/O thread). Allowed from callbacks.
 * The opening goes on on an I/O thread; get_state and the state callback say
 * OPENING, then OPEN. When an attempt fails, a handle without reconnect reads
 * CLOSED with the attempt's status in end_status; one with reconnect reads
 * RECONNECTING and tries again with the backoff it uses after a loss, until it
 * connects or close is called (close then returns 0, as for an open handle).
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_open_async(void* handle, const char* host, uint32_t port,
                                                const char* app_name, uint64_t app_name_len, int64_t uid);

/*
 * Computes (fill_vertices 1) or takes as given (fill_vertices 0) the avatar's
 * 12 foot vertices, left foot then right, and registers them with the service.
 * Each point list comes as pointer and count; an empty list may be null, 0.
 * skeleton_joints holds 24 points; foot_vertices is a buffer of 12 points.
 * Statuses, in the order they are checked: ZUMAVO_WS_SDK_E_ARGUMENT (null
 * handle or a null pointer where points are needed), E_COORDINATE_TEXT,
 * E_FOOT_POINTS, E_ARGUMENT again when a vertex, given or computed, is not
 * finite (nothing is sent), then E_NOT_OPEN, E_SEND, or 0.
 * From a callback the message is handed to the connection without waiting.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_calculate_foot_vertex(
    void* handle, const Vec3f* left_foot_first, uint64_t left_foot_first_count,
    const Vec3f* right_foot_first, uint64_t right_foot_first_count, const Vec3f* left_foot_second,
    uint64_t left_foot_second_count, const Vec3f* right_foot_second,
    uint64_t right_foot_second_count, const Vec3f* skeleton_joints, const char* coordinate_text,
    Vec3f* foot_vertices, int32_t fill_vertices);

/*
 * Copies the latest frame received since the last open: 0,
 * ZUMAVO_WS_SDK_E_NO_FRAME, or ZUMAVO_WS_SDK_E_ARGUMENT. Safe while frames arrive.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_get_last_msg(void* handle, QuatMsg* msg);

/*
 * Closes the connection (a close handshake with a bounded wait): 0, or
 * ZUMAVO_WS_SDK_E_NOT_OPEN. A handle that is reconnecting, or opening
 * asynchronously, counts as open. From a callback it starts the close and returns at once.
 * No callback runs after it has returned.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_close(void* handle);

/*
 * Drops the connection without waiting for the peer and frees the handle.
 * Accepts null. No callback runs after it has returned. From a callback the
 * free waits until that callback has returned; it must be the handle's last use.
 */
ZUMAVO_WS_SDK_API void zumavo_ws_sdk_release(void* handle);

#ifdef __cplusplus
}
#endif

#endif /* ZUMAVO_WS_SDK_H */
