/* Setting variables of `contextvars` in a context that another thread has entered (compat.hpp,
   `set_in_thread_context`): `ContextVar.set` reaches only the calling thread's context. The
   context's variables are an immutable mapping: the new one is made in a copy of the context,
   entered on this thread for the sets, and given to the target context in one step, while this
   thread holds the interpreter lock; the owning thread's context version then moves on, so that
   the variables' caches of its last reads are read again. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_context.h>
#include <internal/pycore_pystate.h>

int tolcore_compat_set_in_thread_context(PyObject *context, unsigned long thread_id,
                                         PyObject *pairs)
{
    if (!PyContext_CheckExact(context) || !PyList_Check(pairs))
        return 0;
    PyObject *copy = PyContext_Copy(context);
    if (copy == NULL)
        return -1;
    if (PyContext_Enter(copy) < 0) {
        Py_DECREF(copy);
        return -1;
    }
    int failed = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(pairs) && !failed; i++) {
        PyObject *pair = PyList_GET_ITEM(pairs, i);
        if (!PyTuple_Check(pair) || PyTuple_GET_SIZE(pair) != 2 ||
            !PyContextVar_CheckExact(PyTuple_GET_ITEM(pair, 0)))
            continue;
        PyObject *token = PyContextVar_Set(PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1));
        if (token == NULL)
            failed = 1;
        Py_XDECREF(token);
    }
    if (PyContext_Exit(copy) < 0)
        failed = 1;
    if (!failed) {
        PyContext *target = (PyContext *)context;
        PyHamtObject *vars = ((PyContext *)copy)->ctx_vars;
        Py_INCREF(vars);
        Py_SETREF(target->ctx_vars, vars);
        for (PyThreadState *state = PyInterpreterState_ThreadHead(_PyInterpreterState_GET());
             state != NULL; state = PyThreadState_Next(state))
            if (state->thread_id == thread_id)
                state->context_ver++;
    }
    Py_DECREF(copy);
    return failed ? -1 : 1;
}
