// Preloaded into test runs together with no_pidfd.c: no thread can be started detached, as when
// the process is out of threads or memory for stacks at the moment a run wants a thread to wait for
// its child. Threads that are joined later (the runtime's, the tests' own) still start.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <pthread.h>

int pthread_create(pthread_t* thread, const pthread_attr_t* attr, void* (*start)(void*), void* arg) {
  int detached = PTHREAD_CREATE_JOINABLE;
  if (attr != NULL && pthread_attr_getdetachstate(attr, &detached) == 0 && detached == PTHREAD_CREATE_DETACHED)
    return EAGAIN;
  static int (*next)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  if (next == NULL) next = (int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*))dlsym(RTLD_NEXT, "pthread_create");
  return next(thread, attr, start, arg);
}
