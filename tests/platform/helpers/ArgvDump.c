/* A program for the tests of starting files: appends one record with its
 * argument vector to the file named by VNX_ARGV_DUMP_FILE. A record is
 * "ARGV <count> FDS <open descriptors above 2>" and then every argument, each
 * ended by a NUL byte. */
#include <dirent.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

static int writeAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n <= 0)
            return 0;
        data += n;
        size -= (size_t)n;
    }
    return 1;
}

/* Descriptors the program was started with, beyond standard input, output and error. */
static int inheritedDescriptors(void)
{
    DIR* dir = opendir("/proc/self/fd");
    if (dir == NULL)
        return -1;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != NULL) {
        if (entry->d_name[0] == '.')
            continue;
        int fd = atoi(entry->d_name);
        if (fd > 2 && fd != dirfd(dir))
            ++count;
    }
    closedir(dir);
    return count;
}

int main(int argc, char** argv)
{
    int descriptors = inheritedDescriptors();
    const char* path = getenv("VNX_ARGV_DUMP_FILE");
    if (path == NULL || *path == '\0')
        return 2;
    /* Build the record first, so that one write appends it whole. */
    size_t size = 64;
    for (int i = 0; i < argc; ++i)
        size += strlen(argv[i]) + 1;
    char* record = malloc(size);
    if (record == NULL)
        return 3;
    int used = snprintf(record, size, "ARGV %d FDS %d", argc, descriptors);
    size_t at = (size_t)used + 1;
    for (int i = 0; i < argc; ++i) {
        size_t n = strlen(argv[i]) + 1;
        memcpy(record + at, argv[i], n);
        at += n;
    }
    int fd = open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) {
        free(record);
        return 4;
    }
    int ok = writeAll(fd, record, at);
    close(fd);
    free(record);
    return ok ? 0 : 5;
}
