// What the sanitizers change about memory, for the tests of the allocator and
// of what the library gives back.
#pragma once

#include <stdlib.h>

// AddressSanitizer takes over what the allocator and the key-name system do
// with freed memory: every block goes back at once, and freed memory waits in
// its quarantine.
#if defined(__SANITIZE_ADDRESS__)
#define TEST_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEST_SANITIZED 1
#endif
#endif
#ifndef TEST_SANITIZED
#define TEST_SANITIZED 0
#endif

#if defined(__SANITIZE_THREAD__)
#define TEST_THREAD_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEST_THREAD_SANITIZED 1
#endif
#endif
#ifndef TEST_THREAD_SANITIZED
#define TEST_THREAD_SANITIZED 0
#endif

// Whether the GNU C library's own malloc serves the process, so that its
// statistics (mallinfo2), malloc_trim and the resident set tell what the
// process holds: not on Windows, and not under a sanitizer, which brings its
// own allocator.
#if defined(__GLIBC__) && !TEST_SANITIZED && !TEST_THREAD_SANITIZED
#define TEST_C_LIBRARY_MALLOC 1
#else
#define TEST_C_LIBRARY_MALLOC 0
#endif
