/* The interpreter's exit handlers (compat.hpp, `exit_callbacks`, `remove_exit_callback`,
   `replace_exit_callback`): the atexit module keeps each one with its arguments in the
   interpreter's state, and its own surface neither lists them, nor removes one registration of
   a function registered twice, nor changes one in its place. In C, because the interpreter's
   internal headers are C. A removal does what `atexit.unregister` does to each entry it
   matches. A state that does not look as the build expects (another patch release laid out
   otherwise) lists nothing, removes nothing and changes nothing. */
#define Py_BUILD_CORE_MODULE 1
#include <Python.h>
#include <internal/pycore_interp.h>
#include <internal/pycore_pystate.h>

static struct atexit_state *exit_state(void)
{
    struct atexit_state *state = &_PyInterpreterState_GET()->atexit;
    if (state->ncallbacks < 0 || state->ncallbacks > state->callback_len ||
        (state->callbacks == NULL && state->ncallbacks != 0))
        return NULL;
    return state;
}

PyObject *tolcore_compat_exit_callbacks(void)
{
    struct atexit_state *state = exit_state();
    PyObject *list = PyList_New(0);
    if (list == NULL || state == NULL)
        return list;
    for (int i = 0; i < state->ncallbacks; i++) {
        if (state->callbacks[i] == NULL)
            continue;
        /* Made first: the allocation may run a collection, and a finaliser may unregister. */
        PyObject *entry = PyTuple_New(3);
        if (entry == NULL) {
            Py_DECREF(list);
            return NULL;
        }
        if (exit_state() == NULL) {
            Py_DECREF(entry);
            break;
        }
        atexit_callback *cb = i < state->ncallbacks ? state->callbacks[i] : NULL;
        if (cb == NULL) {
            Py_DECREF(entry);
            continue;
        }
        PyTuple_SET_ITEM(entry, 0, Py_NewRef(cb->func));
        PyTuple_SET_ITEM(entry, 1, Py_NewRef(cb->args));
        PyTuple_SET_ITEM(entry, 2, Py_NewRef(cb->kwargs ? cb->kwargs : Py_None));
        int failed = PyList_Append(list, entry);
        Py_DECREF(entry);
        if (failed) {
            Py_DECREF(list);
            return NULL;
        }
    }
    return list;
}

int tolcore_compat_remove_exit_callback(PyObject *func, PyObject *args)
{
    struct atexit_state *state = exit_state();
    for (int i = 0; state != NULL && i < state->ncallbacks; i++) {
        atexit_callback *cb = state->callbacks[i];
        if (cb == NULL || cb->func != func || cb->args != args)
            continue;
        state->callbacks[i] = NULL;
        PyObject *kwargs = cb->kwargs;
        PyMem_Free(cb);
        /* Last: a finaliser that these run finds the entry gone. */
        Py_DECREF(func);
        Py_DECREF(args);
        Py_XDECREF(kwargs);
        return 1;
    }
    return 0;
}

int tolcore_compat_replace_exit_callback(PyObject *func, PyObject *args, PyObject *new_func,
                                         PyObject *new_args, PyObject *new_kwargs)
{
    struct atexit_state *state = exit_state();
    if (!PyTuple_Check(new_args) || (new_kwargs != Py_None && !PyDict_Check(new_kwargs)))
        return 0;
    for (int i = 0; state != NULL && i < state->ncallbacks; i++) {
        atexit_callback *cb = state->callbacks[i];
        if (cb == NULL || cb->func != func || cb->args != args)
            continue;
        PyObject *kwargs = cb->kwargs;
        cb->func = Py_NewRef(new_func);
        cb->args = Py_NewRef(new_args);
        cb->kwargs = new_kwargs == Py_None ? NULL : Py_NewRef(new_kwargs);
        /* Last: a finaliser that these run finds the entry changed. */
        Py_DECREF(func);
        Py_DECREF(args);
        Py_XDECREF(kwargs);
        return 1;
    }
    return 0;
}
