// Lets a Linux build load on glibc and libstdc++ older than the ones it was
// built with.
//
// GCC 12's headers read glibc 2.32's __libc_single_threaded to skip atomic
// reference counts in single-threaded processes. Defined here, hidden and
// always 0 ("maybe threaded"), the add-on never asks glibc for it: the
// counts are always atomic, which is what a process with a thread pool
// needs anyway, and the binary keeps to glibc 2.28.
//
// GCC 11's allocator throws through std::__throw_bad_array_new_length
// (GLIBCXX_3.4.29) where a count of elements overflows, in every copy of a
// vector and every hash table. Defined here, hidden, as libstdc++ defines
// it, the binary keeps to GCC 8's libstdc++ (3.4.25).
#include <cstddef>  // defines __GLIBC__ on glibc
#include <new>

#if defined(__linux__) && defined(__GLIBC__)
extern "C" {
__attribute__((visibility("hidden"))) char __libc_single_threaded = 0;
}
#endif

#if defined(__GLIBCXX__) && defined(_GLIBCXX_RELEASE) && _GLIBCXX_RELEASE >= 11
namespace std {
__attribute__((visibility("hidden"))) void __throw_bad_array_new_length() {
  throw bad_array_new_length();
}
}  // namespace std
#endif
