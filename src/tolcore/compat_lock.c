/* The interpreter lock's waiters (compat.hpp, `wake_lock_waiters`): the one piece of the
   interpreter's private state the engine reaches. In C, because the interpreter's internal
   headers are C; CPython 3.11 keeps the lock in the runtime state, guarded by its mutex, and a
   waiter's request to let the lock go in the interpreter's evaluation state. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>
#include <internal/pycore_runtime.h>
#include <pthread.h>

/* The interpreter's own reckoning of whether its evaluation loop must look aside (ceval.c):
   what remains once the request to let the lock go is withdrawn. */
static void compute_eval_breaker(PyInterpreterState *interp)
{
    struct _ceval_runtime_state *ceval = &_PyRuntime.ceval;
    struct _ceval_state *ceval2 = &interp->ceval;
    _Py_atomic_store_relaxed(&ceval2->eval_breaker,
                             _Py_atomic_load_relaxed(&ceval2->gil_drop_request) |
                                 (_Py_atomic_load_relaxed(&ceval->signals_pending) &&
                                  _Py_ThreadCanHandleSignals(interp)) |
                                 (_Py_atomic_load_relaxed(&ceval2->pending.calls_to_do) &&
                                  _Py_ThreadCanHandlePendingCalls()) |
                                 ceval2->pending.async_exc);
}

int tolcore_compat_wake_lock_waiters(unsigned long interval)
{
    struct _gil_runtime_state *gil = &_PyRuntime.ceval.gil;
    PyThreadState *tstate = PyThreadState_Get();
    /* What holds while the caller has the lock and has just set the interval: a runtime laid
       out otherwise (another patch release) is left alone. */
    if (_Py_atomic_load_relaxed(&gil->locked) != 1 || gil->interval != interval ||
        (PyThreadState *)_Py_atomic_load_relaxed(&gil->last_holder) != tstate)
        return 0;
    /* Each waiter wakes, finds the lock still taken and waits anew, for the interval now. A
       wait that ended meanwhile, its waiter not yet back under the mutex, counts as cut short
       by a hand-over (the switch count moved), so it asks for nothing; and what a waiter asked
       for at the end of an earlier wait is withdrawn, since it waits anew. */
    pthread_mutex_lock(&gil->mutex);
    ++gil->switch_number;
    _Py_atomic_store_relaxed(&tstate->interp->ceval.gil_drop_request, 0);
    compute_eval_breaker(tstate->interp);
    pthread_cond_broadcast(&gil->cond);
    pthread_mutex_unlock(&gil->mutex);
    return 1;
}
