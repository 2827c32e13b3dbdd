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

/* A quickening (`quicken_lock`): the interval it lowered the lock's to, while it lasts, and the
   one it found; suspended while the engine's own switch-interval spans are alive, which set
   the interval themselves from the program's. Guarded by the lock's mutex. */
static unsigned long quickened_to = 0;
static unsigned long quickened_from = 0;
static int suspended = 0;
static int engine_spans = 0;

static int lock_exists(struct _gil_runtime_state *gil)
{
    return _Py_atomic_load_relaxed(&gil->locked) >= 0;
}

/* Each waiter waits anew, for the interval now. */
static void set_interval_locked(struct _gil_runtime_state *gil, unsigned long interval)
{
    gil->interval = interval;
    pthread_cond_broadcast(&gil->cond);
}

/* Lowers the interval for the quickening, from the one in force now; under the mutex. */
static void lower_locked(struct _gil_runtime_state *gil)
{
    suspended = 0;
    if (gil->interval <= quickened_to) {
        quickened_to = 0; /* as short already: nothing to put back */
        return;
    }
    quickened_from = gil->interval;
    set_interval_locked(gil, quickened_to);
}

/* Puts back the interval the quickening found, unless another was set since; under the
   mutex. */
static void restore_locked(struct _gil_runtime_state *gil)
{
    if (quickened_to != 0 && !suspended && gil->interval == quickened_to)
        set_interval_locked(gil, quickened_from);
}

/* A process forked during a quickening has no thread to end it: its child begins with the
   interval the quickening found. */
static void end_quickening_in_child(void)
{
    struct _gil_runtime_state *gil = &_PyRuntime.ceval.gil;
    restore_locked(gil);
    quickened_to = 0;
    suspended = 0;
}

static pthread_once_t child_handler_once = PTHREAD_ONCE_INIT;

static void register_child_handler(void)
{
    pthread_atfork(NULL, NULL, end_quickening_in_child);
}

int tolcore_compat_quicken_lock(unsigned long interval)
{
    struct _gil_runtime_state *gil = &_PyRuntime.ceval.gil;
    if (!lock_exists(gil))
        return 0;
    pthread_once(&child_handler_once, register_child_handler);
    int begun = 0;
    pthread_mutex_lock(&gil->mutex);
    if (quickened_to == 0) {
        quickened_to = interval;
        begun = 1;
        if (engine_spans)
            suspended = 1;
        else
            lower_locked(gil);
    }
    pthread_mutex_unlock(&gil->mutex);
    return begun;
}

void tolcore_compat_end_quickening(void)
{
    struct _gil_runtime_state *gil = &_PyRuntime.ceval.gil;
    if (!lock_exists(gil))
        return;
    pthread_mutex_lock(&gil->mutex);
    restore_locked(gil);
    quickened_to = 0;
    suspended = 0;
    pthread_mutex_unlock(&gil->mutex);
}

void tolcore_compat_engine_spans(int alive)
{
    struct _gil_runtime_state *gil = &_PyRuntime.ceval.gil;
    if (!lock_exists(gil))
        return;
    pthread_mutex_lock(&gil->mutex);
    engine_spans = alive;
    if (quickened_to != 0) {
        if (alive) {
            restore_locked(gil);
            suspended = 1;
        } else if (suspended) {
            lower_locked(gil);
        }
    }
    pthread_mutex_unlock(&gil->mutex);
}
