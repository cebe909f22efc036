#pragma once
// Which sanitizer a file is compiled under, the same for g++ (which defines
// __SANITIZE_*__) and clang (which answers __has_feature): code that must tell
// a sanitizer what it cannot see, or step around what it cannot model, asks here.
#if defined(__SANITIZE_ADDRESS__)
#define HALVO_SANITIZE_ADDRESS 1
#endif
#if defined(__SANITIZE_THREAD__)
#define HALVO_SANITIZE_THREAD 1
#endif
#if defined(__has_feature)
#if __has_feature(address_sanitizer) && !defined(HALVO_SANITIZE_ADDRESS)
#define HALVO_SANITIZE_ADDRESS 1
#endif
#if __has_feature(thread_sanitizer) && !defined(HALVO_SANITIZE_THREAD)
#define HALVO_SANITIZE_THREAD 1
#endif
#endif
