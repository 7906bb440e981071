/* An LD_PRELOAD probe for bench/python/relay_performers.py (Linux, glibc): in a running
 * pose_relay it counts each thread's heap allocations and, on the library's I/O threads
 * (named zumavo_ws_io), times each frame from the library's recv of it to the last datagram
 * sent after it (the VMC bundles, sendto/sendmsg on the same thread). SIGUSR1 writes what it
 * has to $ZUMAVO_PROBE_OUT: "threads N", then "tid allocations" per thread, "samples M", then
 * the M delays in ns as text, one a line. Written by hand: no library measures a process from
 * inside this way. Allocation-free and lock-free on the measured paths. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <signal.h>
#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

/* glibc's own entry points to its allocator. The wrappers below call them directly because looking
   up the real malloc with dlsym could itself allocate and re-enter the wrapper. */
extern void* __libc_malloc(size_t size);
extern void* __libc_calloc(size_t count, size_t size);
extern void* __libc_realloc(void* pointer, size_t size);
extern void* __libc_memalign(size_t alignment, size_t size);

enum { max_threads = 1024, max_samples = 1 << 21 };

struct thread_slot {
    _Atomic long tid;
    _Atomic unsigned long allocations;
};
static struct thread_slot slots[max_threads];
/* Keeps rising past max_threads when more threads allocate, so readers must clamp it before using
   it as a bound. */
static _Atomic int slots_used;
static int64_t samples[max_samples];
static _Atomic unsigned long samples_taken;

/* -1 until the thread's first counted allocation, then its index in slots, or max_threads when the
   table was already full. */
static __thread int slot = -1;
static __thread int io_thread = -1; /* -1: not looked at yet */
static __thread int64_t read_ns;    /* the last recv that brought bytes; 0: none */
static __thread int64_t sent_ns;    /* the last datagram after it; 0: none */

static int64_t now_ns(void) {
    struct timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* The first allocation of a thread claims the next slot, and later ones only add to it, so no lock
   is needed. Slots are not given back when a thread ends. The 1025th thread draws 1024, keeps that
   as its mark for "no room" and goes uncounted without drawing again. */
static void count_allocation(void) {
    if (slot < 0) {
        const int taken = atomic_fetch_add_explicit(&slots_used, 1, memory_order_relaxed);
        slot = taken < max_threads ? taken : max_threads;
        if (slot < max_threads) atomic_store(&slots[slot].tid, (long)syscall(SYS_gettid));
    }
    if (slot < max_threads) {
        atomic_fetch_add_explicit(&slots[slot].allocations, 1, memory_order_relaxed);
    }
}

void* malloc(size_t size) { count_allocation(); return __libc_malloc(size); }
void* calloc(size_t count, size_t size) { count_allocation(); return __libc_calloc(count, size); }
void* realloc(void* pointer, size_t size) { count_allocation(); return __libc_realloc(pointer, size); }
void* memalign(size_t alignment, size_t size) { count_allocation(); return __libc_memalign(alignment, size); }
void* aligned_alloc(size_t alignment, size_t size) { count_allocation(); return __libc_memalign(alignment, size); }
int posix_memalign(void** out, size_t alignment, size_t size) {
    count_allocation();
    void* pointer = __libc_memalign(alignment, size);
    if (pointer == NULL) return 12; /* ENOMEM */
    *out = pointer;
    return 0;
}

/* The name is looked up once per thread and the answer kept, so a thread must carry its name
   before its first recv or send here. Twelve characters are compared, which makes this a prefix
   match. */
static int on_io_thread(void) {
    if (io_thread < 0) {
        char name[17] = {0};
        prctl(PR_GET_NAME, name, 0, 0, 0);
        io_thread = strncmp(name, "zumavo_ws_io", 12) == 0;
    }
    return io_thread;
}

/* A frame's last datagram is known only when the next read arrives, so each read first closes the
   previous frame. With a read at 1000 ns, datagrams at 1400 and 1900 and the next read at 5000,
   the sample is 900. A read followed by no datagram leaves no sample. */
static void frame_read(void) {
    if (read_ns != 0 && sent_ns != 0) {
        const unsigned long k = atomic_fetch_add_explicit(&samples_taken, 1, memory_order_relaxed);
        /* Once the array is full, samples are dropped while the counter goes on. */
        if (k < max_samples) samples[k] = sent_ns - read_ns;
    }
    read_ns = now_ns();
    sent_ns = 0;
}

static void datagram_sent(void) {
    if (read_ns != 0) sent_ns = now_ns();
}

ssize_t recv(int fd, void* buffer, size_t size, int flags) {
    static ssize_t (*real)(int, void*, size_t, int);
    if (real == NULL) real = (ssize_t (*)(int, void*, size_t, int))dlsym(RTLD_NEXT, "recv");
    const ssize_t got = real(fd, buffer, size, flags);
    /* End of stream (0) and errors (-1) bring no bytes and must not start a frame. */
    if (got > 0 && on_io_thread()) frame_read();
    return got;
}

ssize_t sendto(int fd, const void* data, size_t size, int flags, const struct sockaddr* to, socklen_t length) {
    static ssize_t (*real)(int, const void*, size_t, int, const struct sockaddr*, socklen_t);
    if (real == NULL) {
        real = (ssize_t (*)(int, const void*, size_t, int, const struct sockaddr*, socklen_t))dlsym(RTLD_NEXT, "sendto");
    }
    const ssize_t sent = real(fd, data, size, flags, to, length);
    if (on_io_thread()) datagram_sent();
    return sent;
}

ssize_t sendmsg(int fd, const struct msghdr* message, int flags) {
    static ssize_t (*real)(int, const struct msghdr*, int);
    if (real == NULL) real = (ssize_t (*)(int, const struct msghdr*, int))dlsym(RTLD_NEXT, "sendmsg");
    const ssize_t sent = real(fd, message, flags);
    /* A destination address marks a datagram; a sendmsg without one, as on a connected stream, is
       not timed. */
    if (message != NULL && message->msg_name != NULL && on_io_thread()) datagram_sent();
    return sent;
}

/* Async-signal-safe output: decimal numbers into a fixed buffer, written in pieces. */
static char out[1 << 16];
static size_t out_used;
static int out_fd = -1;

/* write may take only part of the buffer, hence the loop. After an error the rest is discarded, so
   the buffer has room again in every case. */
static void flush_out(void) {
    size_t done = 0;
    while (done < out_used) {
        const ssize_t wrote = write(out_fd, out + done, out_used - done);
        if (wrote <= 0) break;
        done += (size_t)wrote;
    }
    out_used = 0;
}

static void put_text(const char* text) {
    for (; *text; ++text) {
        if (out_used == sizeof out) flush_out();
        out[out_used++] = *text;
    }
}

/* Digits come out lowest first and are then reversed: -120 is gathered as "021-" and written as
   "-120". The do-while gives 0 its one digit. */
static void put_number(int64_t value) {
    char digits[24];
    int n = 0;
    uint64_t magnitude = value < 0 ? (uint64_t)(-value) : (uint64_t)value;
    do {
        digits[n++] = (char)('0' + magnitude % 10);
        magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) digits[n++] = '-';
    char text[25];
    for (int i = 0; i < n; ++i) text[i] = digits[n - 1 - i];
    text[n] = '\0';
    put_text(text);
}

static char dump_path[4096];

/* Runs as the signal handler while other threads keep counting, so the figures are not one joint
   snapshot. Nothing is reset: a second signal overwrites the file with totals since the start. */
static void dump(int signal_number) {
    (void)signal_number;
    if (dump_path[0] == '\0') return;
    out_fd = open(dump_path, O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (out_fd < 0) return;
    int threads = atomic_load(&slots_used);
    if (threads > max_threads) threads = max_threads;
    put_text("threads ");
    put_number(threads);
    put_text("\n");
    for (int i = 0; i < threads; ++i) {
        put_number(atomic_load(&slots[i].tid));
        put_text(" ");
        put_number((int64_t)atomic_load(&slots[i].allocations));
        put_text("\n");
    }
    unsigned long taken = atomic_load(&samples_taken);
    if (taken > max_samples) taken = max_samples;
    put_text("samples ");
    put_number((int64_t)taken);
    put_text("\n");
    for (unsigned long k = 0; k < taken; ++k) {
        put_number(samples[k]);
        put_text("\n");
    }
    flush_out();
    close(out_fd);
}

/* Runs when the library is loaded and copies the path then, because getenv is not
   async-signal-safe. Without a path that fits, no handler is installed and SIGUSR1 keeps its
   previous action. */
__attribute__((constructor)) static void install(void) {
    const char* path = getenv("ZUMAVO_PROBE_OUT");
    if (path == NULL || strlen(path) >= sizeof dump_path) return;
    strcpy(dump_path, path);
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = dump;
    /* Lets many system calls interrupted by the dump resume instead of failing with EINTR in the
       measured program. */
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(SIGUSR1, &action, NULL);
}
