/* The interpreter lock's waiters (compat.hpp, `wake_lock_waiters`): the one piece of the
   interpreter's private state the engine reaches. In C, because the interpreter's internal
   headers are C; CPython 3.11 keeps the lock in the runtime state, guarded by its mutex. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_runtime.h>
#include <pthread.h>

int tolcore_compat_wake_lock_waiters(unsigned long interval)
{
    struct _gil_runtime_state *gil = &_PyRuntime.ceval.gil;
    /* What holds while the caller has the lock and has just set the interval: a runtime laid
       out otherwise (another patch release) is left alone. */
    if (_Py_atomic_load_relaxed(&gil->locked) != 1 || gil->interval != interval ||
        (PyThreadState *)_Py_atomic_load_relaxed(&gil->last_holder) != PyThreadState_Get())
        return 0;
    /* Each waiter wakes, finds the lock still taken and waits anew, for the interval now. */
    pthread_mutex_lock(&gil->mutex);
    pthread_cond_broadcast(&gil->cond);
    pthread_mutex_unlock(&gil->mutex);
    return 1;
}
