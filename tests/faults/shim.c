/* Fault injection for scripts/faults, loaded with LD_PRELOAD into the real
 * tool. Streams opened for writing whose path contains ONDARA_FAULT_MATCH
 * (every one when unset) are watched:
 *   ONDARA_FAULT_AFTER=N  fwrite/write to them fail once N bytes in all have
 *                         gone through: the write is cut at N, errno is
 *                         ENOSPC and the stream's error indicator is set, as
 *                         on a disk that has just filled up;
 *   ONDARA_FAULT_CLOSE=1  fclose of them closes but answers EOF/ENOSPC (data
 *                         lost at the last flush);
 *   ONDARA_FAULT_RENAME=1 rename from such a path fails with EACCES, as on a
 *                         folder whose rights changed during the write.
 * glibc only; the module and the tool see nothing but the standard calls. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#define MAX_WATCHED 64

static FILE *watched[MAX_WATCHED];
static int watchedFds[MAX_WATCHED];
static long long written;

static long long limit(void) {
    const char *s = getenv("ONDARA_FAULT_AFTER");
    return s && *s ? atoll(s) : -1;
}

static int matches(const char *path, const char *mode) {
    const char *m = getenv("ONDARA_FAULT_MATCH");
    if (!mode || (!strchr(mode, 'w') && !strchr(mode, 'a') && !strchr(mode, '+'))) return 0;
    return !m || !*m || (path && strstr(path, m));
}

static int isWatched(FILE *f) {
    for (int i = 0; i < MAX_WATCHED; ++i)
        if (f && watched[i] == f) return 1;
    return 0;
}

static int fdWatched(int fd) {
    for (int i = 0; i < MAX_WATCHED; ++i)
        if (watched[i] && watchedFds[i] == fd) return 1;
    return 0;
}

static void watch(FILE *f) {
    for (int i = 0; i < MAX_WATCHED; ++i)
        if (!watched[i]) {
            watched[i] = f;
            watchedFds[i] = fileno(f);
            return;
        }
}

static void unwatch(FILE *f) {
    for (int i = 0; i < MAX_WATCHED; ++i)
        if (watched[i] == f) watched[i] = NULL;
}

/* How many of n bytes may still go through. */
static size_t allowance(size_t n) {
    const long long l = limit();
    if (l < 0) return n;
    const long long left = l - written > 0 ? l - written : 0;
    return (long long)n < left ? n : (size_t)left;
}

FILE *fopen(const char *path, const char *mode) {
    static FILE *(*real)(const char *, const char *);
    if (!real) real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen");
    FILE *f = real(path, mode);
    if (f && matches(path, mode)) watch(f);
    return f;
}

FILE *fopen64(const char *path, const char *mode) {
    static FILE *(*real)(const char *, const char *);
    if (!real) real = (FILE * (*)(const char *, const char *)) dlsym(RTLD_NEXT, "fopen64");
    FILE *f = real(path, mode);
    if (f && matches(path, mode)) watch(f);
    return f;
}

size_t fwrite(const void *p, size_t size, size_t count, FILE *f) {
    static size_t (*real)(const void *, size_t, size_t, FILE *);
    if (!real) real = (size_t(*)(const void *, size_t, size_t, FILE *))dlsym(RTLD_NEXT, "fwrite");
    if (!isWatched(f) || size == 0) return real(p, size, count, f);
    const size_t want = size * count;
    const size_t may = allowance(want);
    size_t done = may ? real(p, 1, may, f) : 0;
    written += (long long)done;
    if (done < want) {
        f->_flags |= 0x20; /* _IO_ERR_SEEN: what a failed write leaves */
        errno = ENOSPC;
    }
    return done / size;
}

ssize_t write(int fd, const void *p, size_t n) {
    static ssize_t (*real)(int, const void *, size_t);
    if (!real) real = (ssize_t(*)(int, const void *, size_t))dlsym(RTLD_NEXT, "write");
    if (!fdWatched(fd)) return real(fd, p, n);
    const size_t may = allowance(n);
    if (may == 0 && n > 0) {
        errno = ENOSPC;
        return -1;
    }
    const ssize_t done = real(fd, p, may);
    if (done > 0) written += done;
    return done;
}

int fclose(FILE *f) {
    static int (*real)(FILE *);
    if (!real) real = (int (*)(FILE *))dlsym(RTLD_NEXT, "fclose");
    const int w = isWatched(f);
    unwatch(f);
    const int r = real(f);
    const char *c = getenv("ONDARA_FAULT_CLOSE");
    if (w && c && *c == '1') {
        errno = ENOSPC;
        return EOF;
    }
    return r;
}

int rename(const char *from, const char *to) {
    static int (*real)(const char *, const char *);
    if (!real) real = (int (*)(const char *, const char *))dlsym(RTLD_NEXT, "rename");
    const char *r = getenv("ONDARA_FAULT_RENAME");
    if (r && *r == '1' && matches(from, "w")) {
        errno = EACCES;
        return -1;
    }
    return real(from, to);
}
