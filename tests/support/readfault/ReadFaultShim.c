/* A read error on demand, for tests: preloaded into a program under test, it makes every
 * read of one named file that touches a chosen byte range fail with EIO, as a bad sector
 * would. The program itself is unchanged; only the C library's read calls are wrapped.
 *
 *   KELDOR_FAULT_FILE=/path/to/archive.zip  KELDOR_FAULT_RANGE=OFFSET:LENGTH
 *
 * The file is matched by device and inode, so a copy written elsewhere reads cleanly. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/uio.h>
#include <unistd.h>

typedef ssize_t (*pread_fn)(int, void*, size_t, off_t);
typedef ssize_t (*read_fn)(int, void*, size_t);
typedef ssize_t (*preadv_fn)(int, const struct iovec*, int, off_t);
typedef ssize_t (*copy_fn)(int, off_t*, int, off_t*, size_t, unsigned int);

static void* next(const char* name)
{
    return dlsym(RTLD_NEXT, name);
}

/* Whether reading size bytes of fd at offset touches the faulty range of the named file. */
static int faulty(int fd, uint64_t offset, uint64_t size)
{
    const char* file = getenv("KELDOR_FAULT_FILE");
    const char* range = getenv("KELDOR_FAULT_RANGE");
    if (!file || !range || size == 0)
        return 0;
    char* rest = NULL;
    const uint64_t start = strtoull(range, &rest, 10);
    if (!rest || *rest != ':')
        return 0;
    const uint64_t length = strtoull(rest + 1, NULL, 10);
    struct stat want, have;
    if (stat(file, &want) != 0 || fstat(fd, &have) != 0)
        return 0;
    if (want.st_dev != have.st_dev || want.st_ino != have.st_ino)
        return 0;
    return offset < start + length && start < offset + size;
}

ssize_t pread(int fd, void* buf, size_t n, off_t offset)
{
    static pread_fn real;
    if (!real)
        real = (pread_fn)next("pread");
    if (faulty(fd, (uint64_t)offset, n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, offset);
}

ssize_t pread64(int fd, void* buf, size_t n, off_t offset)
{
    static pread_fn real;
    if (!real)
        real = (pread_fn)next("pread64");
    if (faulty(fd, (uint64_t)offset, n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n, offset);
}

ssize_t read(int fd, void* buf, size_t n)
{
    static read_fn real;
    if (!real)
        real = (read_fn)next("read");
    const off_t at = lseek(fd, 0, SEEK_CUR);
    if (at >= 0 && faulty(fd, (uint64_t)at, n)) {
        errno = EIO;
        return -1;
    }
    return real(fd, buf, n);
}

ssize_t preadv(int fd, const struct iovec* iov, int count, off_t offset)
{
    static preadv_fn real;
    if (!real)
        real = (preadv_fn)next("preadv");
    uint64_t total = 0;
    for (int i = 0; i < count; ++i)
        total += iov[i].iov_len;
    if (faulty(fd, (uint64_t)offset, total)) {
        errno = EIO;
        return -1;
    }
    return real(fd, iov, count, offset);
}

/* A raw copy inside the kernel reads the source too. */
ssize_t copy_file_range(int in, off_t* inAt, int out, off_t* outAt, size_t n, unsigned int flags)
{
    static copy_fn real;
    if (!real)
        real = (copy_fn)next("copy_file_range");
    const off_t at = inAt ? *inAt : lseek(in, 0, SEEK_CUR);
    if (at >= 0 && faulty(in, (uint64_t)at, n)) {
        errno = EIO;
        return -1;
    }
    return real(in, inAt, out, outAt, n, flags);
}
