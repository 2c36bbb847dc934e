// Lets a Linux build load on glibc older than the one it was built with.
//
// GCC 12's headers read glibc 2.32's __libc_single_threaded to skip atomic
// reference counts in single-threaded processes. Defined here, hidden and
// always 0 ("maybe threaded"), the add-on never asks glibc for it: the
// counts are always atomic, which is what a process with a thread pool
// needs anyway, and the binary keeps to glibc 2.28.
#include <cstddef>  // defines __GLIBC__ on glibc

#if defined(__linux__) && defined(__GLIBC__)
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
#endif
