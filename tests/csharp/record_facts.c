/* The records as the C header lays them out, and a frame as its helpers read
 * it, for the C# records test (RecordsTest.cs) to compare with Marshal's view.
 *   record_facts layout   sizes and offsets, "name value" lines
 *   record_facts decode   408 frame bytes on standard input, each field as
 *                         the header reads it (floats as their bits)
 *   record_facts state    a state record's 232 bytes on standard input, each field */
#include <zumavo_ws_sdk.h>

#include <stdio.h>
#include <string.h>

/* Shows how the C compiler sees the header's records, so that another language's view can be
   checked against it. main picks one mode from its single argument: layout prints constants and
   reads nothing, while decode and state read raw bytes straight into a struct and print its
   fields. The modes share no data. The exit status is 0 on success, 2 for a wrong argument or
   short input, and 1 when a joint cannot be read. FIELD builds its label from the type and field
   names, and its null pointer is never followed, since sizeof does not evaluate it. */
#define FIELD(type, name) printf(#type "." #name " %zu %zu\n", offsetof(type, name), sizeof(((type*)0)->name))

/* Copies the bits instead of casting the pointer, which the aliasing rules forbid. Hex bits
   compare exactly, with no decimal rounding: 1.0f gives 3f800000, and -0.0f gives 80000000 where
   0.0f gives 00000000. */
static unsigned bits_of(float f) {
    unsigned u;
    memcpy(&u, &f, sizeof u);
    return u;
}

static int layout(void) {
    printf("QuatMsg %zu\n", sizeof(QuatMsg));
    FIELD(QuatMsg, trans);
    FIELD(QuatMsg, root_quat_xyzw);
    FIELD(QuatMsg, pose_data);
    FIELD(QuatMsg, timestamp_ms);
    printf("Vec3f %zu\n", sizeof(Vec3f));
    printf("ZumavoWsSdkState %zu\n", sizeof(ZumavoWsSdkState));
    FIELD(ZumavoWsSdkState, size);
    FIELD(ZumavoWsSdkState, connection);
    FIELD(ZumavoWsSdkState, frames);
    FIELD(ZumavoWsSdkState, malformed_messages);
    FIELD(ZumavoWsSdkState, reconnections);
    FIELD(ZumavoWsSdkState, last_frame_steady_ns);
    FIELD(ZumavoWsSdkState, now_steady_ns);
    FIELD(ZumavoWsSdkState, end_status);
    FIELD(ZumavoWsSdkState, end_close_code);
    FIELD(ZumavoWsSdkState, end_reason);
    FIELD(ZumavoWsSdkState, reconnect_attempts);
    FIELD(ZumavoWsSdkState, last_attempt_status);
    FIELD(ZumavoWsSdkState, next_attempt_steady_ns);
    FIELD(ZumavoWsSdkState, round_trip_ns);
    FIELD(ZumavoWsSdkState, service_clock_offset_ns);
    FIELD(ZumavoWsSdkState, clock_uncertainty_ns);
    FIELD(ZumavoWsSdkState, clock_ready);
    FIELD(ZumavoWsSdkState, reserved);
    return 0;
}

static int decode(void) {
    QuatMsg msg;
    /* With an item size of 1, fread returns the number of bytes, so input that ends early is
       noticed. Bytes after the record are not read. */
    if (fread(&msg, 1, sizeof msg, stdin) != sizeof msg) {
        fprintf(stderr, "record_facts decode: wants %zu bytes on standard input\n", sizeof msg);
        return 2;
    }
    for (int i = 0; i < 3; ++i) printf("trans %d %08x\n", i, bits_of(msg.trans[i]));
    for (int i = 0; i < 4; ++i) printf("root %d %08x\n", i, bits_of(msg.root_quat_xyzw[i]));
    for (unsigned j = 0; j < ZUMAVO_WS_SDK_JOINT_QUATERNION_COUNT; ++j) {
        float xyzw[4];
        /* The joints lie in pose_data as raw bytes, so the header's helper takes them out, which
           puts the helper itself under test too. */
        if (zumavo_ws_sdk_frame_joint_quat(&msg, j, xyzw) != 0) return 1;
        for (int i = 0; i < 4; ++i) printf("joint %u %d %08x\n", j, i, bits_of(xyzw[i]));
    }
    printf("sequence %u\n", zumavo_ws_sdk_frame_sequence(&msg));
    /* The cast makes the argument match %llu on platforms where the 64-bit type is unsigned long. */
    printf("timestamp_ms %llu\n", (unsigned long long)msg.timestamp_ms);
    return 0;
}

static int state(void) {
    ZumavoWsSdkState s;
    if (fread(&s, 1, sizeof s, stdin) != sizeof s) {
        fprintf(stderr, "record_facts state: wants %zu bytes on standard input\n", sizeof s);
        return 2;
    }
    /* Input bytes need not hold a terminator, and %s would then run past the array. A reason that
       fills the whole array loses its last character. */
    s.end_reason[sizeof s.end_reason - 1] = 0;
    printf("size %u\n", s.size);
    printf("connection %d\n", s.connection);
    printf("frames %llu\n", (unsigned long long)s.frames);
    printf("malformed_messages %llu\n", (unsigned long long)s.malformed_messages);
    printf("reconnections %llu\n", (unsigned long long)s.reconnections);
    printf("last_frame_steady_ns %llu\n", (unsigned long long)s.last_frame_steady_ns);
    printf("now_steady_ns %llu\n", (unsigned long long)s.now_steady_ns);
    printf("end_status %d\n", s.end_status);
    printf("end_close_code %u\n", s.end_close_code);
    printf("end_reason %s\n", s.end_reason);
    printf("reconnect_attempts %u\n", s.reconnect_attempts);
    printf("last_attempt_status %d\n", s.last_attempt_status);
    printf("next_attempt_steady_ns %llu\n", (unsigned long long)s.next_attempt_steady_ns);
    printf("round_trip_ns %lld\n", (long long)s.round_trip_ns);
    printf("service_clock_offset_ns %lld\n", (long long)s.service_clock_offset_ns);
    printf("clock_uncertainty_ns %lld\n", (long long)s.clock_uncertainty_ns);
    printf("clock_ready %u\n", s.clock_ready);
    return 0;
}

int main(int argc, char** argv) {
    /* The count is tested first, so strcmp never gets a missing argument. */
    if (argc == 2 && strcmp(argv[1], "layout") == 0) return layout();
    if (argc == 2 && strcmp(argv[1], "decode") == 0) return decode();
    if (argc == 2 && strcmp(argv[1], "state") == 0) return state();
    fprintf(stderr, "usage: record_facts layout|decode|state\n");
    return 2;
}
