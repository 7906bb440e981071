/*
 * zumavo_ws_sdk: the C interface of the motion-capture service client library.
 *
 * One handle is one connection to the pose service. Frames and unexpected
 * closes are delivered through the callbacks on a thread owned by the library.
 *
 * Threads: all handles of a process share the library's I/O threads, at most
 * one per core (the environment variable ZUMAVO_WS_SDK_IO_THREADS, read once,
 * caps them) and never more than there are open handles, plus one for name
 * lookups while one runs. They start with the first open handle and end when
 * none is open. A handle's callbacks run on one of them, one at a time and in
 * order; a callback that stalls delays the other handles served by its thread.
 * The same header serves the library's own build (ZUMAVO_WS_SDK_BUILDING
 * defined) and its users.
 */
#ifndef ZUMAVO_WS_SDK_H
#define ZUMAVO_WS_SDK_H

#include <stddef.h>
#include <stdint.h>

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

/* Called once per frame on the library's I/O thread; msg is valid until it returns. */
typedef void (*PoseMsgFn)(const QuatMsg* msg, void* user);
/* Called once each time the connection ends without close or release asking for it. */
typedef void (*ExceptionCloseFn)(void* user);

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
    X(E_NOT_SUPPORTED, -9, "open from one of the handle's own callbacks")                          \
    X(E_FOOT_POINTS, -10, "too few foot points to find the sole")                                  \
    X(E_COORDINATE_TEXT, -11, "the coordinate text is not a signed permutation of x, y, z")        \
    X(E_SEND, -12, "sending to the service failed or took longer than the send timeout")           \
    X(E_INTERNAL, -13, "an unexpected failure inside the library (e.g. out of memory)")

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
 * What a status means, as one line of text in static storage (never null):
 * the meaning from the table above, with the library's bound in seconds
 * after the two that name a timeout, or "not a status of this library".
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
 * Registers the callbacks, normally before open; a later call takes effect
 * from the next event. 0, or ZUMAVO_WS_SDK_E_ARGUMENT for a null handle.
 */
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_pose_msg_callback(void* handle, void* user, PoseMsgFn callback);
ZUMAVO_WS_SDK_API int zumavo_ws_sdk_set_exception_close_callback(void* handle, void* user,
                                                                  ExceptionCloseFn callback);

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
 * Computes (fill_vertices 1) or takes as given (fill_vertices 0) the avatar's
 * 12 foot vertices, left foot then right, and registers them with the service.
 * Each point list comes as pointer and count; an empty list may be null, 0.
 * skeleton_joints holds 24 points; foot_vertices is a buffer of 12 points.
 * Statuses, in the order they are checked: ZUMAVO_WS_SDK_E_ARGUMENT (null
 * handle or a null pointer where points are needed), E_COORDINATE_TEXT,
 * E_FOOT_POINTS, then E_NOT_OPEN, E_SEND, or 0.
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
 * ZUMAVO_WS_SDK_E_NOT_OPEN. A handle that is reconnecting
 * counts as open. From a callback it starts the close and returns at once.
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
